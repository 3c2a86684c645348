// The provider record: its three constructors and destructor, the serial
// numbers of provider ids, the list positions the group keeps in it, leaving
// and rejected joiners, aliases, and the provider's trace forms.
#include "peergrpd/group/s_provider.h"

#include <algorithm>
#include <ostream>

#include "peergrpd/daemon/code_level.h"
#include "peergrpd/daemon/message_catalog.h"
#include "peergrpd/group/group_jobs.h"
#include "peergrpd/group/member_jobs.h"
#include "peergrpd/heartbeat/pm_ip_addr.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/supplicant.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/supp_container.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/sig_deact_child.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/member_name.h"
#include "peergrpd/values/st_supp_names.h"

namespace {
// Dissolving, expelled, leaving, cast out, node failed, rejected.
constexpr int kClientLeavesTableMask = 0x123C;

// Holds the next even serial to hand out. Seeding and stepping both keep it even, which leaves the
// low bit free to carry the client's level.
std::uint16_t providerIdSerialCounter = 0;
std::uint16_t providerIdSerialWraps = 0;

// Deep copy that passes null through, so a provider without a script or directory keeps a null
// field. The provider owns its copy and deletes it in its destructor.
STSuppNames* copyOf(const STSuppNames* n) { return n ? new STSuppNames(*n) : nullptr; }
}  // namespace

void SeedProviderIdSerialCounter(std::uint16_t seed) {
  // An odd seed is rounded up to keep the counter even: 7 becomes 8, and 0xFFFF becomes 0 through
  // the 16-bit cast.
  providerIdSerialCounter = static_cast<std::uint16_t>(seed & 1 ? seed + 1 : seed);
  providerIdSerialWraps = 0;
}
std::uint16_t ProviderIdSerialCounter() { return providerIdSerialCounter; }
std::uint16_t ProviderIdSerialWraps() { return providerIdSerialWraps; }

// Uses up one even/odd pair per call and returns one number of it. With the counter at 8, a client
// below ourSuppExpelLevel gets 8 and any other gets 9; either way the counter moves to 10, so the
// other number of the pair is skipped.
std::uint16_t GetNextProviderIdSerialNumber(std::uint16_t clientLevel) {
  std::uint16_t serial = providerIdSerialCounter;
  if (clientLevel >= ourSuppExpelLevel) ++serial;
  providerIdSerialCounter = static_cast<std::uint16_t>(providerIdSerialCounter + 2);
  // After 0xFFFE the addition wraps to 0. Restarting at 2 keeps serials 0 and 1 from being issued
  // again after a wrap; they can only come from a counter that was seeded or initialised to 0.
  if (providerIdSerialCounter == 0) {
    providerIdSerialCounter = 2;
    ++providerIdSerialWraps;
  }
  return serial;
}

const SProviderId& SProvider::gGroupServicesProviderId() {
  static const SProviderId id(gGroupServicesNode, gGroupServicesInstance, 0);
  return id;
}

// ---------------------------------------------------------------- constructors

SProvider::SProvider(int st, SMemberName* sn, NodeNum node, SSupplicant* su, ProviderInstance inst,
                     std::uint8_t clientLevel, std::uint8_t suppLevel, SSuppContainer* container,
                     SGroupAttributes* gAttributes, SGroup* sg, int conditional)
    : SVSuppMember(st, sn, node, su, gkProviderMember, sg, nullptr) {
  SET_CLASSNAME("SProvider_1");
  conditionalProvider = conditional ? gkTRUE : gkFALSE;
  clientsRecord = gkTRUE;
  // The serial's parity comes from the same clientLevel that is stored in the id, so the two
  // agree.
  providerId = SProviderId(node, inst, GetNextProviderIdSerialNumber(clientLevel), clientLevel, suppLevel);
  // The client's identity, script and directory are copied here because the supplicant pointer can
  // become null while this record lives on.
  if (su) {
    pid = su->GetPid();
    uid = su->GetUid();
    gid = su->GetGid();
    deactivate = copyOf(su->GetDeactivateScript());
    currDirectory = copyOf(su->GetCurrDirectory());
  }
  // The maker is looked up at run time and may be null. When there is one, the container is handed
  // to it; otherwise no request is built and the container is freed here.
  if (auto maker = GetGroupProtocolMakers().localJoin) {
    lastRequest = maker(this, sg, gAttributes, container);
  } else {
    GS_TRACE(TRACE_WEIRD) << "No join protocol is built; local joiner has no request." << endl;
    delete container;
  }
}

SProvider::SProvider(NodeNum node, ProviderInstance inst, std::uint16_t serial, SGroup* sg, int conditional,
                     int buildJoin, std::uint8_t clientLevel, std::uint8_t suppLevel)
    : SVSuppMember(0, nullptr, node, nullptr, gkProviderMember, sg, nullptr) {
  SET_CLASSNAME("SProvider_2");
  conditionalProvider = conditional ? gkTRUE : gkFALSE;
  providerId = SProviderId(node, inst, serial, clientLevel, suppLevel);
  // Locality is derived from the finished id. The base was given a null supplicant, so even a
  // local record made this way has no client connection attached.
  localMember = providerId.LocalNode() ? gkTRUE : gkFALSE;
  if (localMember) GS_TRACE(TRACE_DEBUG) << "Being primed with a local provider instance[" << providerId << "]" << endl;
  if (buildJoin) {
    if (auto maker = GetGroupProtocolMakers().remoteJoin)
      lastRequest = maker(this, sg, gkTRUE);
    else
      GS_TRACE(TRACE_WEIRD) << "No join protocol is built; remote joiner not handed on." << endl;
  } else if (!conditionalProvider && sg) {
    // Reached only for a non-conditional provider without a join. A conditional one built without
    // a join is not added to the group here; its creator has to place it.
    sg->AppendRealProvider(this, localMember, gkFALSE, 0);
  }
}

SProvider::SProvider(SGroup* group)
    : SVSuppMember(-1, new SMemberName(gGroupServicesName), gGroupServicesNode, nullptr, gkProviderMember, group,
                   nullptr) {
  SET_CLASSNAME("SProvider_3");
  sourceGroupDone = gkTRUE;
  // The shared constant id is used, so the group's own provider takes no serial from the counter.
  providerId = gGroupServicesProviderId();
}

// Frees what the record owns and cancels its timer jobs first, then detaches from the client.
// Group and supplicant pointers are used but not deleted.
SProvider::~SProvider() {
  verify_magic_number("~SProvider", __FILE__, __LINE__);
  // Frees the requestor array only; the providers it points to are not touched.
  SetRequestors(0, nullptr);
  delete lastVote;
  lastVote = nullptr;
  dropDeactivateChild();
  delete currDirectory;
  currDirectory = nullptr;
  delete deactivate;
  deactivate = nullptr;
  releaseTimeLimit(gkTRUE);
  delete myAlias;
  myAlias = nullptr;
  // No pending delayed vote may reach this record.
  std::vector<SDelayedVote*> pending;
  // The list is swapped out before the walk, so a job that calls ForgetDelayedVote from
  // ProviderGone edits the emptied member vector and not the one being iterated.
  pending.swap(pendingDelayedVotes);
  for (SDelayedVote* job : pending) job->ProviderGone();

  // The client's table is updated only if the supplicant is still attached and the status carries
  // one of the mask's bits. A protocol still being voted on is ended before the token is removed.
  if (localMember && supplicant && (groupStatus & kClientLeavesTableMask)) {
    if (votingProtocol) supplicant->EndActiveProtocol();
    supplicant->RemoveMember(token);
  } else if (localMember && !sGroup && groupListPosition != -1) {
    // A local record that has lost its group but still holds a group list position is
    // inconsistent, because RemoveFromGroup should have run before deletion. This is traced and
    // asserted.
    GS_TRACE(TRACE_ERROR) << " sGroup == NULL, during removal, groupListPosition [" << groupListPosition << "/"
                          << nodeListPosition << "]" << endl;
    ha_assert("(NULL == sGroup) && (-1 == groupListPosition)", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
}

void SProvider::TrackDelayedVote(SDelayedVote* job) { pendingDelayedVotes.push_back(job); }

// Does nothing if the job is not in the list, so a job may call it after the destructor has
// emptied the vector.
void SProvider::ForgetDelayedVote(SDelayedVote* job) {
  pendingDelayedVotes.erase(std::remove(pendingDelayedVotes.begin(), pendingDelayedVotes.end(), job),
                            pendingDelayedVotes.end());
}

// ---------------------------------------------------------------- time limit and script child

void SProvider::armTimeLimit(SVProtocol* protocol, unsigned int seconds, Boolean deactScript) {
  // A replaced job is cancelled: it must not vote for this provider later.
  releaseTimeLimit(gkTRUE);
  timeLimitExceededCallBack = new STimeLimitVote(this, protocol, seconds, deactScript);
}

// The field is cleared before the job is deleted, so it never points at a freed job. A popped job
// is the one now running and is only let go, not deleted; passing false for deleteJob also only
// detaches it.
void SProvider::releaseTimeLimit(Boolean deleteJob) {
  STimeLimitVote* job = timeLimitExceededCallBack;
  timeLimitExceededCallBack = nullptr;
  if (job && deleteJob && !job->popped) delete job;
}

pid_t SProvider::DeactivateChildPid() const { return deactivateChild ? deactivateChild->GetPid() : -1; }

// ---------------------------------------------------------------- positions

Boolean SProvider::SetGroupListPosition(SVSuppIndex svi) {
  groupStatus &= ~kMemberNotIn;
  groupStatus |= kMemberIn;
  // Getting a real list position ends the conditional state: the flag and the conditional position
  // are reset together, so a provider does not hold both positions.
  if (conditionalProvider) {
    conditionalProvider = gkFALSE;
    conditionalListPosition = -1;
  }
  return SVSuppMember::SetGroupListPosition(svi);
}

// Marks the provider conditional again as well as storing the slot. An earlier position is
// overwritten with no more than a trace.
Boolean SProvider::SetGroupConditionalListPosition(SVSuppIndex svi) {
  if (conditionalListPosition != -1)
    GS_TRACE(TRACE_DEBUG) << " already have conditional list position, old: " << conditionalListPosition
                          << " new: " << svi << endl;
  conditionalProvider = gkTRUE;
  conditionalListPosition = svi;
  return gkTRUE;
}

Boolean SProvider::SetLocalListPosition(SVSuppIndex svi) {
  // A remote provider is refused and its position stays unchanged; callers learn this from the
  // false result.
  if (!localMember) {
    GS_TRACE(TRACE_ERROR) << "ERROR: ";
    WriteId(_traceStream);
    _traceStream << " trying to add to local list, but not a local provider!" << endl;
    return gkFALSE;
  }
  if (localListPosition != -1)
    GS_TRACE(TRACE_DEBUG3) << " local list position reordered, from " << localListPosition << " to " << svi << endl;
  localListPosition = svi;
  return gkTRUE;
}

// Clears the positions this class keeps, then lets the base class clear its own and supply the
// result.
SVSuppIndex SProvider::RemoveFromGroup() {
  conditionalProvider = gkFALSE;
  conditionalListPosition = -1;
  localListPosition = -1;
  return SVSuppMember::RemoveFromGroup();
}

// ---------------------------------------------------------------- leaving and rejection

namespace {
// Where the provider's pending protocol of a type was found.
struct Dropped {
  enum { kNone, kSent, kUnsent } where = kNone;
  const void* at = nullptr;
};

// The provider's pending protocol of the type: sent ones are dropped from
// the sent queue, an unsent one is taken, disowned and deleted.
Dropped dropQueued(SGroup* group, SProviderId* id, int type) {
  Dropped d;
  // The sent queue is tried first, and a hit there ends the search, so at most one of the two
  // queues is changed per call.
  if (group->ClearSentProtocol(id, type)) {
    d.where = Dropped::kSent;
    return d;
  }
  SVProtocol* p =
      group->FindAndClearUnsentProtocol(id, type, SGroup::kGroupRemoveProtocol | SGroup::kGroupReturnProtocol);
  if (!p) return d;
  d.where = Dropped::kUnsent;
  // Only the address is kept, for the trace. The protocol is deleted below, so this pointer must
  // not be dereferenced.
  d.at = p;
  // The protocol was both removed from the queue and returned, so this function now has to dispose
  // of it; it is disowned before the delete.
  p->DisownProtocol();
  delete p;
  return d;
}

void traceDropped(const SProviderId& id, const Dropped& d, const char* what) {
  TraceStream& ts = GS_TRACE_STREAM(TRACE_DEBUG) << "Leaving provider (" << id;
  if (d.where == Dropped::kSent)
    ts << ") sent " << what << " protocol removed.";
  else if (d.where == Dropped::kUnsent)
    ts << ") unsent " << what << " protocol at [" << d.at << "] removed.";
  else
    ts << ") had no queued " << what << " protocol.";
  ts << endl;
}
}  // namespace

// Withdraws queued work that a departing provider makes pointless. The leaving status is set even
// without a group, since the destructor tests the status.
void SProvider::ProviderLeaving() {
  groupStatus |= kMemberLeaving;
  if (!sGroup) return;
  // The group leader cancels the failure protocol through the group, while other daemons search
  // their own queues. The responsiveness protocol is dropped from the queues in both cases.
  if (sGroup->AmIGroupLeader()) {
    sGroup->CancelFailureProtocol(&providerId, SGroup::kGroupDeleteProtocol, gkTRUE, 0);
    GS_TRACE(TRACE_DEBUG) << "As GL, (maybe) deleted failure protocol of leaving remote joiner." << endl;
  } else {
    traceDropped(providerId, dropQueued(sGroup, &providerId, SVProtocol::kProtFailureLeave), "failure");
  }
  traceDropped(providerId, dropQueued(sGroup, &providerId, SVProtocol::kProtResponsiveness), "responsiveness");
}

void SProvider::dropOwnFailureProtocol(SGroup* group, const char* local, const char* remote) {
  if (!group) return;
  if (localMember) {
    GS_TRACE(TRACE_FYI) << local << providerId << "] failed during it's join protocol!" << endl;
    dropQueued(group, &providerId, SVProtocol::kProtFailureLeave);
    return;
  }
  GS_TRACE(TRACE_FYI) << remote << providerId << "] failed during it's join protocol!" << endl;
  if (group->AmIGroupLeader()) {
    // For a remote provider the leader always cancels. Other daemons act only if its node failed
    // or it is being cast out, and otherwise leave their queues alone.
    group->CancelFailureProtocol(&providerId, SGroup::kGroupDeleteProtocol, gkTRUE, 0);
  } else if (IsMemberNodeFailed() || IsMemberBeingCastOut()) {
    if (!group->ClearSentProtocol(&providerId, SVProtocol::kProtFailureLeave))
      group->FindAndClearUnsentProtocol(&providerId, SVProtocol::kProtFailureLeave, SGroup::kGroupDeleteProtocol);
  }
}

void SProvider::JoinRejected() {
  // Set before any check, so a non-conditional provider is marked rejected too, although it is
  // then kept. For a conditional one the destructor sees this status when deciding whether to
  // detach from the client.
  groupStatus |= kMemberRejected;
  if (!conditionalProvider) {
    GS_TRACE(TRACE_ERROR) << "Rejecting the join for a non-conditional provider!" << endl;
    return;
  }
  if (IsMemberFailed() || IsMemberBeingCastOut())
    dropOwnFailureProtocol(sGroup, "Local provider [", "Remote provider [");
  // Nothing may touch the record after this, so it has to stay the last statement.
  delete this;
}

Boolean SProvider::ProviderIsAllowedToSayGoodbye() {
  return gCodeLevel.AllowFunctionWantingLevel(static_cast<CodeLevel::ECodeLevel>(ourSuppGoodbyeLevel), sGroup, CodeLevel::kMixedOK) ? gkTRUE : gkFALSE;
}

// The old array is freed before the new one is stored, so newReq must be null or a different array
// allocated with new[].
void SProvider::SetRequestors(int num, SProvider** newReq) {
  delete[] requestors;
  requestors = newReq;
  number_of_requestors = num;
}

// ---------------------------------------------------------------- aliases

void SProvider::SetAsAMHMProvider(PMIPAddr* alias) {
  amhmProvider = gkTRUE;
  delete myAlias;
  myAlias = alias;
}

int SProvider::AliasEntrySizeInBytes() const { return myAlias ? myAlias->SizeInBytes() : 0; }
int SProvider::AliasEntrySizeInWords() const { return myAlias ? myAlias->SizeInWords() : 0; }

void SProvider::FillAliasInfo(char* addr, int len) {
  // Zeroing first means a provider without an alias yields an all-zero entry, and an alias shorter
  // than len leaves no stale bytes behind it.
  std::fill(addr, addr + len, '\0');
  if (myAlias) myAlias->CopyWords(addr, len);
}

Boolean SProvider::UpdateAlias(PMIPAddr* pmIP) {
  // Aliases are compared by value, not by pointer. A null pmIP never counts as equal, so it clears
  // the alias and returns true.
  if (myAlias && pmIP && *myAlias == *pmIP) return gkFALSE;
  GS_TRACE(TRACE_DEBUG) << "Updating alias for [" << providerId << "] old alias ";
  if (myAlias) _traceStream << *myAlias;
  _traceStream << " new alias ";
  if (pmIP) _traceStream << *pmIP;
  _traceStream << endl;
  delete myAlias;
  myAlias = pmIP;
  return gkTRUE;
}

// ---------------------------------------------------------------- trace forms

TraceStream& SProvider::WriteProviderId(TraceStream& ts) { return ts << providerId; }

TraceStream& SProvider::WriteShortProviderId(TraceStream& ts) {
  return ts << "[" << providerId.GetInst() << "/" << providerId.GetNode() << "] ";
}

TraceStream& SProvider::WriteData(TraceStream& ts) {
  ts << "SProvider(" << providerId << "conditionalListPosition[" << conditionalListPosition << "]";
  SVSuppMember::WriteData(ts);
  if (lastVote) lastVote->WriteData(ts);
  ts << (votingParticipant ? " [votingParticipant]" : " [NOT votingParticipant]");
  if (reincarnatedProvider) ts << " [provider reincarnated]";
  if (amhmProvider) ts << " [AM/HM provider]";
  if (myAlias) ts << " [alias " << *myAlias << "]";
  ts << ")[end SProvider]";
  return ts;
}

// The group's own provider is tested first, then a local one with a client, a local one without,
// and last a remote one. A local record built without a supplicant therefore also prints as failed
// supplicant.
TraceStream& SProvider::WriteId(TraceStream& ts) {
  ts << "[{provider}Member token[" << token << "] ";
  if (sGroup) {
    ts << "group[" << sGroup->GetNameStr() << "] ";
  }
  if (sGroup && this == sGroup->CohortProvider())
    ts << " [cohortProvider] ";
  else if (localMember && supplicant)
    supplicant->WriteId(ts);
  else if (localMember)
    ts << " [failed supplicant] ";
  else
    ts << " [remote provider] ";
  ts << providerId << "]";
  return ts;
}

// Yes and no come from the message catalog. The first column tells whether the provider has voted,
// so needVote is inverted: a vote still owed prints no.
TraceStream& SProvider::WriteVotingData(TraceStream& ts) {
  const char* yes = getmsg_peer_grp_peergrpd(36);
  const char* no = getmsg_peer_grp_peergrpd(37);
  providerId.WriteCondensed(ts);
  ts << "\t" << (needVote ? no : yes) << "\t" << (IsMemberFailed() ? yes : no) << "\t"
     << (conditionalProvider ? yes : no);
  return ts;
}

// Same facts as WriteVotingData, but with labels and fixed English words, so the text does not
// depend on the message catalog.
TraceStream& SProvider::WriteCanonicalVotingData(TraceStream& ts) {
  ts << "ProviderId: ";
  providerId.WriteCondensed(ts);
  ts << " Voted: " << (needVote ? "no" : "yes") << " Failed: " << (IsMemberFailed() ? "yes" : "no")
     << " Conditional: " << (conditionalProvider ? "yes" : "no");
  return ts;
}

TraceStream& operator<<(TraceStream& ts, SProvider& p) { return p.WriteData(ts); }
