/*
 * Carries failed or cast-out providers out of a group, from the first report of a failure to the
 * deletion of the provider objects. Members gather in changingMembers, one by one through
 * AppendChangingMember or by merging a second protocol with BatchTogether, and the counters beside
 * the list must keep step with it. Execute and ExecutePostBroadcast drive the phases, and the
 * approved and rejected steps then remove the members from the group, notify the cast-outs and
 * delete the objects, in that order. An implicit rejection removes nobody: it builds a new
 * protocol over the same provider pointers and queues it. The Build and Fill methods turn the list
 * into daemon messages and client notices.
 */
#include "peergrpd/protocols/failure_protocol.h"

#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/protocols/notice_layout.h"
#include "peergrpd/protocols/protocol_counters.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_at_level.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/integer_count.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_enums.h"

namespace {
// The file and line handed to ha_assert are those of this helper, so the text in line is what
// tells the callers apart in the trace.
[[noreturn]] void failAssert(SVProtocol* p, const char* line, const char* assertion) {
  GS_TRACE(TRACE_ERROR) << line << endl;
  p->WriteDataLevel(_traceStream, TraceLevel(TRACE_ERROR));
  ha_assert(assertion, __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
}

// A caller that asks for another number of members than the protocol has.
[[noreturn]] void countMismatch(SVProtocol* p, int changing, int asked, const char* assertion) {
  GS_TRACE(TRACE_ERROR) << "Changing provider count == " << changing << " but input count == " << asked << endl;
  p->WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  ha_assert(assertion, __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
}
}  // namespace

// Shared by the constructors. It must run before members are appended, because
// AppendChangingMember updates the sourceGroupDone value set here.
void SFailureProtocolImpl::common(const char* className) {
  SET_CLASSNAME(className);
  ++numberOfSFailureProtocolsConstructed;
  // Only a target group has a source group to wait for. With no group, or a group that is no
  // target, the flag starts true and SourceGroupDone answers at once.
  sourceGroupDone = myGroup && myGroup->MeBeTargetGroup() ? gkFALSE : gkTRUE;
  newStateValue = gkFALSE;
  haveStateValue = gkFALSE;
  havePBM = gkFALSE;
}

// Builds a protocol for one failed member. The group may be null, in which case the one-phase
// defaults below apply.
SFailureProtocolImpl::SFailureProtocolImpl(ESuppFailureReasons why, SProvider* member, SGroup* group)
    : SFailureProtocol(kProtFailureLeave, group, member, nullptr) {
  GS_TRACE_BLOCK("SFailureProtocol::SFailureProtocol(why, member, group)");
  common("SFailureProtocol_1");
  thisPhase = 1;
  SGroupAttributes* a = group ? group->GetGroupAttributes() : nullptr;
  // A primed group must have its attributes, since phases, time limit and default vote come from
  // them. An unprimed group may lack them and takes the defaults.
  if (group && group->AreWePrimed() && !a)
    ha_assert("(myGroup->AreWePrimed() && (NULL != (myGroup->attributes))) || (!(myGroup->AreWePrimed()))", __FILE__,
              __LINE__, HA_BUILD_STAMP, nullptr);
  if (a) {
    numPhases = a->GetFailurePhases();
    timeLimit = a->GetFailureTimeLimit();
    currentDefaultVote = static_cast<SVote::ESuppVoteValue>(a->GetDefaultVote());
    batchingAllowed = a->BatchLeavesAllowed();
  } else {
    // Without attributes there are no vote settings to follow, so the removal takes a single phase
    // with no time limit. The 2 in batchingAllowed counts as allowed, because the checks here only
    // ask whether the value is zero.
    numPhases = 1;
    timeLimit = 0;
    currentDefaultVote = SVote::kSuppVoteReject;
    batchingAllowed = 2;
  }
  // Goes through the common append path so that the local, cast-out and source-group bookkeeping
  // is right from the first member on. The batching check cannot fire, as the list is still empty.
  AppendChangingMember(member, why);
  // A reason with the node-gone or source-process bit set is not reported to the group leader;
  // SendToGL then returns without sending. Other reasons are sent.
  sendToGL = (why & (kSuppFailureNodeGone | kSuppFailureSourceProcess)) ? gkFALSE : gkTRUE;
  GS_TRACE(TRACE_DEBUG) << "Constucted a failure protocol!" << endl;
  if (TRACEABLE(TRACE_DEBUG3)) WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
}

// Starts with no members; they have to be appended before the approved, rejected or continuing
// steps, which assert on a changing count of zero. The group must not be null, as it is used
// already in the initializer list.
SFailureProtocolImpl::SFailureProtocolImpl(SGroup* group)
    : SFailureProtocol(kProtFailureLeave, group, group->CohortProvider(), nullptr) {
  GS_TRACE_BLOCK("SFailureProtocol::SFailureProtocol(SGroup*)");
  common("SFailureProtocol_2");
  SGroupAttributes* a = group->GetGroupAttributes();
  if (group->AreWePrimed() && !a)
    ha_assert("(myGroup->AreWePrimed() && (NULL != (myGroup->attributes))) || (!(myGroup->AreWePrimed()))", __FILE__,
              __LINE__, HA_BUILD_STAMP, nullptr);
  batchingAllowed = a ? a->BatchLeavesAllowed() : 2;
  sendToGL = gkFALSE;
  // The new object registers itself as the executing protocol, so a caller need not do so.
  group->ProtocolManager()->SetExecutingProtocol(this);
  GS_TRACE(TRACE_DEBUG) << "Constucted an empty failure protocol!" << endl;
}

// Proposes the same failure again after an implicit rejection. The failed protocol must still hold
// its member list, because the entries are copied with their provider pointers; the providers
// themselves are not duplicated.
SFailureProtocolImpl::SFailureProtocolImpl(SFailureProtocolImpl* failed)
    : SFailureProtocol(kProtFailureLeave, failed->myGroup, failed->proposer, nullptr) {
  GS_TRACE_BLOCK("SFailureProtocol::SFailureProtocol(SFailureProtocol*)");
  common("SFailureProtocol_4");
  numPhases = failed->numPhases;
  timeLimit = failed->timeLimit;
  batchingAllowed = failed->batchingAllowed;
  thisPhase = 1;
  if (!myGroup || !myGroup->AreWePrimed() || !myGroup->GetGroupAttributes())
    ha_assert("myGroup->AreWePrimed() && (NULL != (myGroup->attributes))", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  // Phases and time limit are inherited from the failed protocol, but the default vote is read
  // afresh from the group, which is why attributes are required here.
  currentDefaultVote = static_cast<SVote::ESuppVoteValue>(myGroup->GetGroupAttributes()->GetDefaultVote());
  sendToGL = gkFALSE;
  // The counters are copied together with the list they describe. Appending the members again
  // would instead run the batching check and ask the providers anew.
  changingCount = failed->changingCount;
  localChangingCount = failed->localChangingCount;
  deconfiguredCount = failed->deconfiguredCount;
  adapterDiedCount = failed->adapterDiedCount;
  castOutCount = failed->castOutCount;
  localCastOutCount = failed->localCastOutCount;
  // Carries the length of the run of rejections from one proposal to the next: a protocol that had
  // 2 hands on 3. ExplicitRejection compares this number with its limit, which ends the cycle.
  implicitRejections = failed->implicitRejections + 1;
  changingMembers = failed->changingMembers;
  GS_TRACE(TRACE_DEBUG) << "Constucted a failure protocol from an implicitly rejected failure protocol!" << endl;
}

// Leaves the providers in changingMembers undeleted. After an implicit rejection the follow-up
// protocol points to the same objects, so deletion belongs to DeleteFailedMembers alone.
SFailureProtocolImpl::~SFailureProtocolImpl() {
  GS_TRACE_BLOCK("SFailureProtocol::~SFailureProtocol");
  ++numberOfSFailureProtocolsDestructed;
  proposer = nullptr;
}

// ---- members

void SFailureProtocolImpl::AppendChangingMember(SProvider* provider) {
  GS_TRACE_BLOCK("SFailureProtocol::AppendChangingMember(SProvider*)");
  // A member appended without a reason counts as lost with its node.
  AppendChangingMember(provider, kSuppFailureNodeGone);
}

// Adds one member and updates the counters that depend on its reason and on whether it is local.
// No check for duplicates is made here; BatchTogether is the path that matches members already
// listed.
void SFailureProtocolImpl::AppendChangingMember(SProvider* provider, ESuppFailureReasons reason) {
  GS_TRACE_BLOCK("SFailureProtocol::AppendChangingMember(SProvider*, reason)");
  // The first member is accepted in any case. From the second on the group must allow batching,
  // otherwise the daemon stops with an assertion.
  if (!changingMembers.empty() && !batchingAllowed) {
    GS_TRACE(TRACE_FYI) << "Attempting to batch failures but this group doesn't not allow it!" << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    if (provider) provider->WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("(1 == changingCount) && (batchingAllowed)", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  // Grows by kGrowth slots at a time, and WriteData prints the capacity as the number of slots.
  if (changingMembers.size() == changingMembers.capacity()) changingMembers.reserve(changingMembers.capacity() + kGrowth);
  SuppArrayEntry e;
  e.member = provider;
  e.failureReason = reason;
  e.local = provider->IsLocalMember();
  if (e.local) ++localChangingCount;
  if (reason == kSuppFailureSourceProcess) {
    ++castOutCount;
    if (e.local) ++localCastOutCount;
  }
  if (reason == kSuppFailureAdapterRemoved) ++deconfiguredCount;
  if (reason == kSuppFailureAdapterGone) ++adapterDiedCount;
  // The first member sets the protocol's flag and later ones can only clear it. With members done,
  // not done, done, the flag goes true, false, false.
  if (myGroup && myGroup->MeBeTargetGroup()) {
    e.sourceGroupDone = provider->SourceGroupDone();
    if (changingMembers.empty())
      sourceGroupDone = e.sourceGroupDone;
    else if (!e.sourceGroupDone)
      sourceGroupDone = gkFALSE;
  }
  changingMembers.push_back(e);
  changingCount = static_cast<int>(changingMembers.size());
}

// Counts from zero because BatchTogether can change the reason of an entry in place, which adding
// up the two old counts would miss.
void SFailureProtocolImpl::recountCastOuts() {
  castOutCount = localCastOutCount = 0;
  for (auto& e : changingMembers)
    if (e.failureReason == kSuppFailureSourceProcess) {
      ++castOutCount;
      if (e.local) ++localCastOutCount;
    }
}

// Merges another failure protocol into this one. With members A and B here and B and C there, B
// stays a single entry with the worse of its two reasons, C is appended and changingCount becomes
// 3. The other protocol is left empty but is not deleted here.
void SFailureProtocolImpl::BatchTogether(SFailureProtocol* otherBase) {
  GS_TRACE_BLOCK("SFailureProtocol::BatchTogether");
  auto* other = dynamic_cast<SFailureProtocolImpl*>(otherBase);
  if (!other || !batchingAllowed || !other->batchingAllowed) {
    GS_TRACE(TRACE_FYI) << "Trying to batch failure protocols but not allowed." << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    if (otherBase) otherBase->WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("(batchingAllowed) && (_failure->batchingAllowed)", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  // Remembers the length before the merge, so that the search below looks only at members this
  // protocol had already.
  std::size_t before = changingMembers.size();
  std::size_t need = before + other->changingMembers.size();
  // Makes room once for the whole merge. If one growth step does not leave a spare slot, the
  // capacity becomes the needed size plus kGrowth.
  if (need > changingMembers.capacity()) {
    std::size_t cap = changingMembers.capacity() + kGrowth;
    if (need >= cap) cap = need + kGrowth;
    changingMembers.reserve(cap);
  }
  for (auto& oe : other->changingMembers) {
    bool known = false;
    for (std::size_t i = 0; i < before; ++i) {
      SuppArrayEntry& e = changingMembers[i];
      if (e.member != oe.member) continue;
      known = true;
      // Reasons are ranked by their numeric value, the larger being the worse. An equal or smaller
      // one leaves the entry as it was.
      if (e.failureReason < oe.failureReason) {
        GS_TRACE(TRACE_DEBUG3) << "Overwriting provider failure[" << e.failureReason << "with worse failure["
                               << oe.failureReason << "]" << endl;
        e.failureReason = oe.failureReason;
      }
    }
    if (!known) {
      changingMembers.push_back(oe);
      if (oe.local) ++localChangingCount;
      // The batch runs only when every member's source group is done: a
      // member taken in whose source is not done holds the whole batch.
      if (!oe.sourceGroupDone) sourceGroupDone = gkFALSE;
    }
  }
  changingCount = static_cast<int>(changingMembers.size());
  // Runs after the loop, when both the appended entries and the changed reasons are in place.
  recountCastOuts();
  // The absorbed protocol no longer speaks for these members.
  other->changingMembers.clear();
  // The counters are cleared with the list, since a count above zero over an empty list would pass
  // the checks for changing members.
  other->changingCount = other->localChangingCount = other->castOutCount = other->localCastOutCount = 0;
  if (TRACEABLE(TRACE_DEBUG3)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG3) << "Combined failure protocols!");
}

// Takes a provider out of the failure, found by id. numLeft receives the members that remain, or
// -1 together with a null result when the id is not listed. The provider is returned, not deleted.
SProvider* SFailureProtocolImpl::CancelFailure(SProviderId* pId, int* numLeft) {
  GS_TRACE_BLOCK("SFailureProtocol::CancelFailure");
  *numLeft = -1;
  for (std::size_t i = 0; i < changingMembers.size(); ++i) {
    // A copy, because the entry is still read after erase has shifted the later ones into its
    // place.
    SuppArrayEntry e = changingMembers[i];
    if (!(*e.member->GetProviderId() == *pId)) continue;
    *numLeft = changingCount - 1;
    // The last member is returned but stays in the list, with numLeft 0. The protocol is thus
    // never left without members here, and the caller has to act on the 0.
    if (changingCount == 1) return e.member;
    changingMembers.erase(changingMembers.begin() + static_cast<std::ptrdiff_t>(i));
    if (e.local) --localChangingCount;
    if (e.failureReason == kSuppFailureSourceProcess) {
      --castOutCount;
      if (e.local) --localCastOutCount;
    }
    changingCount = static_cast<int>(changingMembers.size());
    // The proposer must be one of those still failing, so the first remaining member takes over
    // from a cancelled one.
    if (proposer == e.member) proposer = changingMembers.front().member;
    return e.member;
  }
  return nullptr;
}

// Answers whether the source group has finished for the whole batch. A true answer is kept, so
// later calls cost nothing; a false one is worked out again at the next call.
Boolean SFailureProtocolImpl::SourceGroupDone() {
  GS_TRACE_BLOCK("SFailureProtocol::SourceGroupDone");
  if (sourceGroupDone) return gkTRUE;
  sourceGroupDone = gkTRUE;
  for (auto& e : changingMembers) {
    // Stops at the first member that is not done. Members found done keep their own flag and are
    // not asked again, so repeated calls pick up where the wait is.
    if (!sourceGroupDone) break;
    if (e.sourceGroupDone) continue;
    e.sourceGroupDone = e.member->SourceGroupDone();
    sourceGroupDone = e.sourceGroupDone;
  }
  return sourceGroupDone;
}

// Compares pointers, not ids, so another object with an equal provider id does not match.
Boolean SFailureProtocolImpl::MyFailureProtocol(const SProvider* provider) const {
  GS_TRACE_BLOCK("SFailureProtocol::MyFailureProtocol");
  for (auto& e : changingMembers)
    if (e.member == provider) return gkTRUE;
  return gkFALSE;
}

// Takes the members out of the group but keeps the objects and the list, which the notices and
// DeleteFailedMembers still need. The result is that of the last removal, or 0 without a group.
int SFailureProtocolImpl::RemoveChangingMembersFromGroup() {
  GS_TRACE_BLOCK("SFailureProtocol::RemoveChangingMembersFromGroup");
  if (!myGroup) return 0;
  if (TRACEABLE(TRACE_FYI | 0x800)) {
    TraceStream& ts = GS_TRACE_STREAM(TRACE_FYI | 0x800) << "Group[" << myGroup->GetNameStr() << ",GL="
                                                  << myGroup->GetGLNodeNumber() << "] " << "#FailureRemoved="
                                                  << changingCount << ", Removed:";
    for (auto& e : changingMembers) e.member->WriteShortProviderId(ts);
    ts << endl;
  }
  int rc = 0;
  // The second argument is true for the last member only: three members give false, false, true.
  for (std::size_t i = 0; i < changingMembers.size(); ++i)
    rc = myGroup->RemoveRealProvider(changingMembers[i].member, i + 1 == changingMembers.size() ? gkTRUE : gkFALSE);
  return rc;
}

// Ends the life of the provider objects, so it has to come after the last use of the list,
// including the cast-out notices.
void SFailureProtocolImpl::DeleteFailedMembers() {
  GS_TRACE_BLOCK("SFailureProtocol::DeleteFailedMembers");
  std::vector<SuppArrayEntry> members;
  // The list is emptied before the first delete, so that code reached from a provider's destructor
  // finds no half-deleted entries in this protocol.
  members.swap(changingMembers);
  proposer = nullptr;
  for (auto& e : members) delete e.member;
}

// Sends the notice directly to local cast-out members, which are no longer in the group when its
// providers are notified. Must run before DeleteFailedMembers, while the pointers are valid.
void SFailureProtocolImpl::NotifyCastOutProviders() {
  GS_TRACE_BLOCK("SFailureProtocol::NotifyCastOutProviders");
  if (localCastOutCount == 0) {
    GS_TRACE(TRACE_DEBUG3) << "No cast-out providers to notify." << endl;
    return;
  }
  int sent = 0;
  for (auto& e : changingMembers) {
    // Stops as soon as the expected number has been served. Without a notice nothing is sent, and
    // the mismatch is traced below.
    if (sent >= localCastOutCount) break;
    if (e.local && e.failureReason == kSuppFailureSourceProcess && suppNotice) {
      e.member->SendMessage(suppNotice);
      ++sent;
    }
  }
  if (sent == localCastOutCount) {
    GS_TRACE(TRACE_DEBUG3) << "Notified[" << sent << "] cast-out providers." << endl;
  } else {
    GS_TRACE(TRACE_FYI) << "Protocol says [" << localCastOutCount << "] cast-out providers, but notified[" << sent
                        << "]." << endl;
    WriteData(_traceStream);
  }
}

void SFailureProtocolImpl::DeactivateScriptForTheFailedProviders() {
  GS_TRACE_BLOCK("SFailureProtocol::DeactivateScriptForTheFailedProviders");
  if (type != kProtFailureLeave && type != kProtCastOut) return;
  // Walks a copy, so a change to changingMembers during the calls cannot invalidate the loop.
  std::vector<SuppArrayEntry> members = changingMembers;
  for (auto& e : members)
    if (e.local) e.member->DeactivateScriptOnFailure(this);
}

// ---- the engine's steps

void SFailureProtocolImpl::SendToGL(int) {
  GS_TRACE_BLOCK("SFailureProtocol::SendToGL");
  // The constructors decide this flag: only the one taking a reason can set it, while the empty
  // and the repeated protocol stay local.
  if (!sendToGL) return;
  GS_TRACE(TRACE_DEBUG) << "Failure Protocol sending myself to the GL." << endl;
  SVProtocol::SendToGL(gkTRUE);
}

// Can be entered repeatedly, and the state bits decide what is left to do. It returns while the
// domain master's response or votes are outstanding, resumes after a broadcast, and otherwise
// starts the protocol.
void SFailureProtocolImpl::Execute() {
  GS_TRACE_BLOCK("SFailureProtocol::Execute(void)");
  if (state & kPrStatWaitingForMaster) {
    if (debugOn()) debugf("Waiting for domain master's response\n");
    return;
  }
  if (IsProtocolCompleted() || (state & kPrStatExecutingNeedsVotes)) return;
  if (state & kPrStatExecutingPostBroadcast) {
    GS_TRACE(TRACE_DEBUG3) << "In SFailureProtocol::Execute() - going to ExecutePostBroadcast()!" << endl;
    ExecutePostBroadcast();
    return;
  }
  // When the whole group is failing nobody remains to vote, so one phase is enough. With 3
  // providers and a changingCount of 3 an n-phase protocol is cut to one; with 2 changing it keeps
  // its phases.
  if (myGroup && myGroup->NumProviders() == changingCount) {
    GS_TRACE(TRACE_DEBUG) << "In failure protocol, no providers left in the group!" << endl;
    numPhases = 1;
  }
  TakeSourceState(*this);
  SVProtocol::Execute();
}

void SFailureProtocolImpl::ExecutePostBroadcast() {
  GS_TRACE_BLOCK("SFailureProtocol::ExecutePostBroadcast(void)");
  if (IsProtocolCompleted()) {
    GS_TRACE(TRACE_WEIRD) << "Protocol post-broadcast execution, but current protocol completed?" << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    return;
  }
  // Preparation is of no use once the protocol is rejected, or approved after several phases. A
  // one-phase protocol is let through even when approved, because its scripts start only in
  // ApprovedPostBroadcast.
  bool skipPrepare = IsProtocolRejected() || (numPhases != 1 && IsProtocolApproved());
  if (thisPhase == 1 && !skipPrepare) {
    for (auto& e : changingMembers) e.member->PrepareForDeactivateOnFailure(this);
    // When several local members need a deactivate script that has not been fired, one of them
    // acts for all.
    if (myGroup && myGroup->BatchingFailures() && myGroup->DeactOnFailureAllowed()) {
      std::vector<SProvider*> req;
      for (auto& e : changingMembers)
        if (e.local && e.member->DeactivateOnFailureRequired() && !e.member->WasDeactivateScriptFired())
          req.push_back(e.member);
      // A single requestor needs no proxy. With requestors P, Q and R, P receives the list of
      // three and becomes the proxy agent of all three, itself included.
      if (req.size() >= 2) {
        GS_TRACE(TRACE_FYI) << "There are multiple requestors for DeactOnFailure." << endl;
        auto* list = new SProvider*[req.size()];
        for (std::size_t i = 0; i < req.size(); ++i) list[i] = req[i];
        req.front()->SetRequestors(static_cast<int>(req.size()), list);
        for (SProvider* p : req) p->SetProxyAgent(req.front());
      }
    }
  }
  if (myGroup) proposer = myGroup->CohortProvider();
  SVProtocol::ExecutePostBroadcast();
  // Checked after the base step, which may have settled the protocol. While it is still undecided
  // the scripts run now, as their outcome is needed for the vote.
  if (numPhases != 1 && !IsProtocolApprovedOrRejected()) {
    GS_TRACE(TRACE_DEBUG) << "N-Phase failure protocol needs votes for the DeactOnFailure" << endl;
    DeactivateScriptForTheFailedProviders();
  }
}

void SFailureProtocolImpl::ApprovedPostBroadcast() {
  GS_TRACE_BLOCK("SFailureProtocol::ApprovedPostBroadcast");
  if (changingCount <= 0) failAssert(this, "In approved failure protocol with no changing members.", "0 < changingCount");
  // An n-phase protocol has started its scripts during the voting; a one-phase protocol has no
  // such point and starts them here, before the members leave the group.
  if (numPhases == 1) {
    GS_TRACE(TRACE_DEBUG) << "1-Phase failure protocol is approved." << endl;
    DeactivateScriptForTheFailedProviders();
  }
  RemoveChangingMembersFromGroup();
  SVProtocol::ApprovedPostBroadcast();
}

// The order matters: the base step finishes first, the cast-outs are then told through their
// provider objects, and only after that are the objects deleted.
void SFailureProtocolImpl::ApprovedPostBroadcastComplete() {
  GS_TRACE_BLOCK("SFailureProtocol::ApprovedPostBroadcastComplete");
  SVProtocol::ApprovedPostBroadcastComplete();
  NotifyCastOutProviders();
  DeleteFailedMembers();
  if (myGroup) myGroup->ProtocolManager()->IncrApprovedFailures();
}

// A rejection is explicit when the failed providers leave all the same. The
// notification and the subscribers follow that too, not the explicit-reject
// bit alone: in a group that does not batch failures a rejection without the
// bit removes the members as well, and a client told of a rejected change
// would keep providers the daemons no longer have.
bool SFailureProtocolImpl::ExplicitRejection() const {
  if (summaryCode & PEER_GRP_EXPLICIT_REJECT) return true;
  if (myGroup && !myGroup->BatchingFailures()) return true;
  // Proposed again and again: the failed providers leave all the same.
  return implicitRejections >= kMaxImplicitRejections;
}

// Turns one implicit rejection too many into an explicit one by setting the bit in summaryCode.
// This happens before the base step, so that later readers of the bit, such as
// SendLowestGroupInfo, see it. A protocol carrying 3 earlier rejections reports itself as the 4th.
void SFailureProtocolImpl::Rejected() {
  GS_TRACE_BLOCK("SFailureProtocol::Rejected");
  if (!(summaryCode & PEER_GRP_EXPLICIT_REJECT) && implicitRejections >= kMaxImplicitRejections) {
    GS_TRACE(TRACE_FYI) << "Failure rejected [" << implicitRejections + 1
                        << "] times in a row: this rejection is explicit." << endl;
    summaryCode |= PEER_GRP_EXPLICIT_REJECT;
  }
  SVProtocol::Rejected();
}

void SFailureProtocolImpl::RejectedPostBroadcast() {
  GS_TRACE_BLOCK("SFailureProtocol::RejectedPostBroadcast");
  if (changingCount <= 0) failAssert(this, "In rejected failure protocol with no changing members.", "0 < changingCount");
  // On an implicit rejection the members stay in the group, ready to be proposed again when the
  // rejection completes.
  if (ExplicitRejection()) {
    GS_TRACE(TRACE_DEBUG) << "Explicit rejection of a failure protocol!" << endl;
    RemoveChangingMembersFromGroup();
  } else {
    GS_TRACE(TRACE_FYI) << "Implicit rejection of a failure protocol!" << endl;
  }
  SVProtocol::RejectedPostBroadcast();
}

// Either finishes the removal as an approval would, or starts the next attempt. It asks
// ExplicitRejection as RejectedPostBroadcast did, so the objects deleted here are ones already
// removed from the group.
void SFailureProtocolImpl::RejectedPostBroadcastComplete() {
  GS_TRACE_BLOCK("SFailureProtocol::RejectedPostBroadcastComplete");
  SVProtocol::RejectedPostBroadcastComplete();
  if (!myGroup) return;
  if (ExplicitRejection()) {
    NotifyCastOutProviders();
    DeleteFailedMembers();
    myGroup->ProtocolManager()->IncrExplicitlyRejectedFailures();
    return;
  }
  // Built while this protocol still has its list, since the constructor copies the entries. The
  // members must not be deleted on this path.
  auto* again = new SFailureProtocolImpl(this);
  myGroup->groupState |= SGroup::kImplicitFailureRejected;
  // The new protocol has to be saved before EstablishDelayedProtocol is called, so that it is
  // already pending by then.
  myGroup->ProtocolManager()->SaveUnsentProtocol(again);
  myGroup->EstablishDelayedProtocol(0);
  myGroup->ProtocolManager()->IncrImplicitlyRejectedFailures();
}

void SFailureProtocolImpl::ContinuingPostBroadcast() {
  GS_TRACE_BLOCK("SFailureProtocol::ContinuingPostBroadcast");
  if (changingCount <= 0)
    failAssert(this, "In continuing failure protocol with no changing members.", "0 < changingCount");
  SVProtocol::ContinuingPostBroadcast();
  // The source state goes out with the first phase and is not needed afterwards. Value and flag
  // are cleared together because BuildBroadcast goes by the flag alone.
  if (thisPhase == 1 && haveSourceStateValue) {
    delete sourceStateValue;
    sourceStateValue = nullptr;
    haveSourceStateValue = gkFALSE;
  }
}

// True where the failed members leave: on approval, on a rejection with the explicit bit, and at
// any time in a group that does not batch failures.
Boolean SFailureProtocolImpl::SendLowestGroupInfo() {
  GS_TRACE_BLOCK("SFailureProtocol::SendLowestGroupInfo");
  if (IsProtocolApproved()) return gkTRUE;
  if (IsProtocolRejected() && (summaryCode & PEER_GRP_EXPLICIT_REJECT)) return gkTRUE;
  return myGroup && !myGroup->BatchingFailures() ? gkTRUE : gkFALSE;
}

int SFailureProtocolImpl::NumberLocalVoters() {
  GS_TRACE_BLOCK("SFailureProtocol::NumberLocalVoters");
  return myGroup ? myGroup->NumLocalProviders() : 0;
}

// Once the outcome is known, local cast-outs are counted on top of the group's local members: 4
// members and 1 cast-out give 5. Before that the group's own number is used.
int SFailureProtocolImpl::NumberLocalsToBeNotified() {
  GS_TRACE_BLOCK("SFailureProtocol::NumberLocalsToBeNotified");
  int n = myGroup ? myGroup->NumLocalMembers() : 0;
  if (localCastOutCount && IsProtocolApprovedOrRejected()) n += localCastOutCount;
  return n;
}

// One cast-out in the batch is enough to make the whole notice a cast-out notice, even if the
// other members failed in another way.
int SFailureProtocolImpl::ProtocolNotificationType() {
  GS_TRACE_BLOCK("SFailureProtocol::ProtocolNotificationType");
  return castOutCount ? SSuppNotice::kSReqTypeCastOut : SSuppNotice::kSReqTypeFailureLeave;
}

// Local providers hear of each step, subscribers only of an outcome that changes the membership. A
// protocol still voting, or rejected implicitly, therefore returns 0 after the providers are
// served.
int SFailureProtocolImpl::SendLocalNotification(int onlyMasterSub) {
  GS_TRACE_BLOCK("SFailureProtocol::SendLocalNotification");
  if (!myGroup || !suppNotice) return 0;
  myGroup->SendLocalProviderNotification(suppNotice);
  bool toSubscribers = IsProtocolApproved() || (IsProtocolRejected() && ExplicitRejection());
  if (!toSubscribers) return 0;
  return onlyMasterSub ? myGroup->SendSubscriberNotificationToOnlyMaster(suppNotice)
                       : myGroup->SendSubscriberNotificationToAll(suppNotice);
}

int SFailureProtocolImpl::BuildBroadcast() {
  GS_TRACE_BLOCK("SFailureProtocol::BuildBroadcast");
  // The failure details travel in the first broadcast, which for a one-phase protocol is also the
  // last. Later phases, and the outcome of an n-phase protocol, use the base message.
  bool first = numPhases == 1 || (thisPhase == 1 && !IsProtocolApprovedOrRejected());
  if (!first) return SVProtocol::BuildBroadcast();
  int contents = SDaemonMessage::kBcastHasFailureInfo;
  if (haveSourceStateValue) contents |= SDaemonMessage::kBcastHasSourceState;
  auto mtype = numPhases == 1 ? SDaemonMessage::kOnePhaseBcastMsg : SDaemonMessage::kFirstPhaseBcastMsg;
  if (TRACEABLE(TRACE_FYI)) {
    TraceStream& ts = GS_TRACE_STREAM(TRACE_FYI) << "Build failure bcast for " << myGroup->GetNameStr() << ", failures:";
    WriteChangingIDs(ts, TraceLevel(TRACE_FYI));
    myGroup->WriteMembersCondensed(ts, 9);
    ts << endl;
  }
  // The protocol owns its message, and an earlier one is freed before it is replaced.
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(mtype, myGroup, this, protocolToken, myGroup->CohortProvider());
  daemonMessageSize = daemonMessage->CreateProtocolBcast(kProtFailureLeave, contents, state, changingCount, 0, 0);
  return daemonMessageSize;
}

// Builds the request that reports the failure. Reasons and ids are two parallel arrays, filled in
// one pass so that entry i of both belongs to the same member.
int SFailureProtocolImpl::BuildMessage() {
  GS_TRACE_BLOCK("SFailureProtocol::BuildMessage");
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(SDaemonMessage::kFailingProviderMsg, myGroup, this, protocolToken, proposer);
  std::vector<int> why;
  std::vector<SProviderId> ids;
  for (auto& e : changingMembers) {
    why.push_back(e.failureReason);
    ids.push_back(*e.member->GetProviderId());
  }
  daemonMessageSize = daemonMessage->CreateFailureRequest(changingCount, why.data(), ids.data());
  return daemonMessageSize;
}

// Builds the client notice for the current state and returns its length, or 0 without a group or a
// notice. The former notice is freed first, so pointers to it must not be kept.
int SFailureProtocolImpl::BuildNotification() {
  GS_TRACE_BLOCK("SFailureProtocol::BuildNotification");
  delete suppNotice;
  suppNotice = nullptr;
  if (!myGroup) return 0;
  ProtocolNoticeLayout l = BaseNoticeLayout(*this);
  // Membership details go into the first phase, into any rejection, and into an approval that has
  // local cast-outs to inform. Middle phases leave them out.
  if (numPhases == 1 || thisPhase == 1 || (localCastOutCount && IsProtocolApproved()) || IsProtocolRejected()) {
    l.fieldsPresent |= SSuppNotice::kSuppNoticeCurrentProvidersField | SSuppNotice::kSuppNoticeChangingProvidersField |
                       SSuppNotice::kSuppNoticeLeaveInfoField | SSuppNotice::kSuppNoticeCurrentGroupStateField;
    AddPhaseMembership(*this, l);
    AddSourceState(*this, l);
  }
  SSuppNotice::ESSuppNoticeTypes type;
  if (state & kPrStatApproved) {
    type = SSuppNotice::kSNoTypeApproved;
    MarkMembershipUpdated(l);
    AddApprovedState(*this, l);
  } else if (state & kPrStatRejected) {
    type = SSuppNotice::kSNoTypeRejected;
    // Clients must be told what the daemons do: a rejection that still removes the members is
    // marked as an updated membership, any other as a rejected one.
    if (ExplicitRejection()) {
      MarkMembershipUpdated(l);
    } else {
      l.whatsChanged |= PEER_GRP_REJECTED_MEMBERSHIP;
    }
  } else if (state & kPrStatContinuing) {
    type = SSuppNotice::kSNoTypeNPhase;
    l.whatsChanged |= PEER_GRP_ONGOING_MEMBERSHIP;
  } else {
    GS_TRACE(TRACE_ERROR) << "Bad protocol state [" << state << "] trying to generate notifications!" << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_ERROR));
    ha_assert("0", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  l.currProvsCount = myGroup->NumProviders();
  // Both counts must equal changingCount, because FillChangingProviders and FillLeaveInfo assert
  // on any other number.
  l.changingProvsCount = changingCount;
  l.leaveInfoCount = changingCount;
  AddVoterListFields(l, "collect all list, numberOfVoterInfo=", true);
  suppNotice = MakeProtocolNotification(this, type, static_cast<SSuppNotice::ESSuppRequestTypes>(ProtocolNotificationType()), l);
  return suppNotice ? suppNotice->GetMessageLength() : 0;
}

// Writes the count and then the ids in list order, and returns the position after the last one.
// FillLeaveInfo uses the same order, so the two lists match entry by entry.
void* SFailureProtocolImpl::FillChangingProviders(int num, int numLen, void* addr, int external) {
  GS_TRACE_BLOCK("SFailureProtocol::FillChangingProviders");
  if (num != changingCount) countMismatch(this, changingCount, num, "num == changingCount");
  addr = StoreIntegerCount(numLen, changingCount, addr);
  for (auto& e : changingMembers)
    addr = FlattenId(*e.member->GetProviderId(), addr, external);
  return addr;
}

void* SFailureProtocolImpl::FillLeaveInfo(int count, int lenReason, int lenCode, void* addr) {
  GS_TRACE_BLOCK("SFailureProtocol::FillLeaveInfo(notification)");
  if (count != changingCount) countMismatch(this, changingCount, count, "_count == changingCount");
  for (auto& e : changingMembers) {
    // Clients get the reason translated by GetUserLeaveReason, whereas the daemon message below
    // carries the internal value. The leave code is 0 in both.
    addr = StoreIntegerCount(lenReason, GetUserLeaveReason(e.failureReason), addr);
    addr = StoreIntegerCount(lenCode, 0, addr);
  }
  return addr;
}

// Writes the count and the entries to two separate places in the message. An entry holds reason,
// code and provider id, and the return value is the position after the last entry and its padding.
void* SFailureProtocolImpl::FillLeaveInfo(int count, int lenCount, int lenReason, int lenCode, int lenProvId,
                                          void* addrCount, void* addrInfo) {
  GS_TRACE_BLOCK("SFailureProtocol::FillLeaveInfo(daemon message)");
  if (count != changingCount) countMismatch(this, changingCount, count, "_count == changingCount");
  StoreIntegerCount(lenCount, changingCount, addrCount);
  auto* p = static_cast<char*>(addrInfo);
  for (auto& e : changingMembers) {
    p = static_cast<char*>(StoreIntegerCount(lenReason, e.failureReason, p));
    p = static_cast<char*>(StoreIntegerCount(lenCode, 0, p));
    char* idAt = p;
    e.member->GetProviderId()->Flatten3(idAt);
    p = idAt + lenProvId;
    // Pads so that the next entry begins on a 4-byte boundary. An end 2 bytes past a boundary
    // moves on by 2, one 3 bytes past moves by 1, and an aligned end stays.
    auto off = reinterpret_cast<std::uintptr_t>(p) & 3u;
    if (off) p += 4 - off;
  }
  return p;
}

// Member i gets the slot at i times len: with len 16, member 2 starts at byte 32. The buffer must
// hold count times len bytes.
void SFailureProtocolImpl::FillAliasInfo(char* addr, int count, int len) {
  GS_TRACE_BLOCK("SFailureProtocol::FillAliasInfo");
  if (count != changingCount) countMismatch(this, changingCount, count, "_count == changingCount");
  for (int i = 0; i < changingCount; ++i) changingMembers[static_cast<std::size_t>(i)].member->FillAliasInfo(addr + i * len, len);
}

TraceStream& SFailureProtocolImpl::WriteData(TraceStream& ts) {
  GS_TRACE_BLOCK("SFailureProtocol::WriteData");
  ts << "SFailureProtocol: ";
  SVProtocol::WriteData(ts);
  ts << (batchingAllowed ? "[Batching allowed]\n" : "[Batching NOT allowed]\n");
  // The list is empty after DeleteFailedMembers, and also in a protocol that BatchTogether has
  // absorbed or that has no members yet.
  if (changingMembers.empty()) {
    ts << "\nFailing providers have been deleted!";
  } else {
    ts << "\nHave[" << changingCount << "](" << castOutCount << " cast outs) (" << deconfiguredCount
       << " deconfigured) failing members in [" << static_cast<int>(changingMembers.capacity()) << "] slots, list: ";
    for (auto& e : changingMembers) e.member->WriteData(ts);
  }
  return ts << endl;
}

// Prints just the condensed ids, and ends the line only if there was at least one.
TraceStream& SFailureProtocolImpl::WriteChangingIDs(TraceStream& ts, const TraceLevel& level) {
  GS_TRACE_BLOCK("SFailureProtocol::WriteChangingIDs");
  return WriteAtLevel(ts, level, [&] {
    for (auto& e : changingMembers) e.member->GetProviderId()->WriteCondensed(ts);
    if (!changingMembers.empty()) ts << endl;
  });
}
