/*
 * Carries one or more providers into a group, from the request through the broadcasts and notices
 * of each phase to their admission or refusal. The constructors set up the joiner list and the
 * attributes, IsProtocolValid decides whether the join may go ahead, and the building methods turn
 * the list into messages and notices. Before it executes, a join can absorb another through
 * BatchTogether or lose joiners through CancelJoiner. The list, its total and local counts and the
 * position stored in each joiner must change together, because messages are sized from the counts
 * and filled from the list. Approval hands the joiners to the group; rejection empties the list
 * and then tells them.
 */
#include "peergrpd/protocols/join_protocol.h"

#include "peergrpd/daemon/code_level.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_group_adapt_mbr.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/messages/supp_levels.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/protocols/notice_layout.h"
#include "peergrpd/protocols/protocol_counters.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_at_level.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/integer_count.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_enums.h"

// Every constructor calls this first, with a class name whose suffix tells which of them ran. No
// state value is held at the start.
void SJoinProtocolImpl::common(const char* className) {
  SET_CLASSNAME(className);
  GS_TRACE(TRACE_DEBUG) << "Constructing SJoinProtocol" << endl;
  ++numberOfSJoinProtocolsConstructed;
  newStateValue = gkFALSE;
  haveStateValue = gkFALSE;
  havePBM = gkFALSE;
}

// Reads the phase count, time limit, default vote and batching rule from groupAttributes, so that
// pointer must be set before the call. The phase starts at 1; the empty receiving form does not
// call this and stays at phase 0 of 0.
void SJoinProtocolImpl::takeAttributes() {
  numPhases = groupAttributes->GetJoinPhases();
  thisPhase = 1;
  timeLimit = groupAttributes->GetJoinTimeLimit();
  currentDefaultVote = static_cast<SVote::ESuppVoteValue>(groupAttributes->GetDefaultVote());
  batchingAllowed = groupAttributes->BatchJoinsAllowed() ? gkTRUE : gkFALSE;
}

// Handles a request that brings its own attributes. The protocol takes them over and its
// destructor deletes them, so the caller must not free them. The group may be null, in which case
// this join creates it.
SJoinProtocolImpl::SJoinProtocolImpl(SProvider* member, SGroup* group, SGroupAttributes* requested,
                                     SSuppContainer* request)
    : SJoinProtocol(kProtJoin, group, member, request) {
  GS_TRACE_BLOCK("SJoinProtocol::SJoinProtocol(request)");
  common("SJoinProtocol_1");
  requestProvider = member;
  groupAttributes = requested;
  AppendChangingMember(member);
  takeAttributes();
  SGroupName* name = groupAttributes->GetGroupName();
  // The error is only recorded here and construction goes on. IsProtocolValid skips its own checks
  // when an error is already set and returns gkFALSE, so the join is refused there.
  if (SGroupAdaptMbr::AdapterGroup(name) && !member->IsItAnAMHMProvider()) {
    GS_TRACE(TRACE_FYI) << "Non-AM/HM provider attempting to join AM/HM group [" << name->GetStrValue() << "]" << endl;
    errorCondition = kProtErrInvalidGroup;
  }
  // GetGroupName gives an object that must be freed here, after the trace above has read it.
  delete name;
  // The join is passed on last, when its joiner, phases and attributes are in place, because the
  // group receives a pointer to it and may use it at once.
  if (group) {
    group->JoinTheGroup(this);
  } else {
    myGroup = new SGroup(this, member, groupAttributes);
  }
}

// Proposes a join to a group that already exists, so the group must not be null. The attributes
// are copied because the destructor deletes them and the group keeps its own. With handToGroup
// false the caller has to pass the join to the group.
SJoinProtocolImpl::SJoinProtocolImpl(SProvider* member, SGroup* group, Boolean handToGroup)
    : SJoinProtocol(kProtJoin, group, member, nullptr) {
  GS_TRACE_BLOCK("SJoinProtocol::SJoinProtocol(copy)");
  common("SJoinProtocol_2");
  requestProvider = member;
  groupAttributes = new SGroupAttributes(*group->GetGroupAttributes());
  AppendChangingMember(member);
  takeAttributes();
  if (handToGroup) group->JoinTheGroup(this);
}

// The empty form, with no requester, joiner or phases yet; joiners are appended afterwards. It
// registers itself as the group's executing protocol at once instead of going through
// JoinTheGroup.
SJoinProtocolImpl::SJoinProtocolImpl(SGroup* group) : SJoinProtocol(kProtJoin, group, nullptr, nullptr) {
  GS_TRACE_BLOCK("SJoinProtocol::SJoinProtocol(SGroup*)");
  common("SJoinProtocol_3");
  batchingAllowed = gkTRUE;
  numPhases = 0;
  thisPhase = 0;
  timeLimit = 0;
  group->ProtocolManager()->SetExecutingProtocol(this);
}

// Here the proposer and the joiner can be different providers: requestProvider is the proposer,
// while only the joiner goes on the list. Code that walks the list must therefore not expect to
// find the requester in it. The join is not handed to the group here.
SJoinProtocolImpl::SJoinProtocolImpl(SGroup* group, SProvider* proposerProvider, SProvider* joiner)
    : SJoinProtocol(kProtJoin, group, proposerProvider, nullptr) {
  GS_TRACE_BLOCK("SJoinProtocol::SJoinProtocol(AM/HM)");
  common("SJoinProtocol_4");
  requestProvider = proposerProvider;
  groupAttributes = new SGroupAttributes(*group->GetGroupAttributes());
  AppendChangingMember(joiner);
  takeAttributes();
  if (!joiner->IsItAnAMHMProvider()) {
    GS_TRACE(TRACE_FYI) << "Non-AM/HM provider attempting to join AM/HM group [" << group->GetNameStr() << "]"
                        << endl;
    ha_assert("_joiner->IsItAnAMHMProvider()", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
}

SJoinProtocolImpl::~SJoinProtocolImpl() {
  GS_TRACE_BLOCK("SJoinProtocol::~SJoinProtocol");
  ++numberOfSJoinProtocolsDestructed;
  if (stickyContainer && TRACEABLE(TRACE_FYI)) {
    GS_TRACE(TRACE_FYI) << (myGroup ? myGroup->GetNameStr() : String("?")) << " Destruct join protocol ["
                        << static_cast<const void*>(this) << "], cancel sticky_submit, container["
                        << static_cast<const void*>(stickyContainer) << "]." << endl;
  }
  delete groupAttributes;
  // A joiner made from a peer's request or broadcast, or for a node of a
  // membership group, is this join's alone until it gets in: a join ended
  // before its outcome, with its group, takes it along, or the record would
  // be lost. A local client's joiner is not, even once its client has gone:
  // its failure path is still running in it or ends it later (the leader's
  // taking back of the join with a delayed deletion, the sent join dropped
  // for the leader's broadcast that names it, a rejection).
  for (auto& e : changingMembers)
    if (e.member->IsConditional() && !e.member->IsClientsRecord()) delete e.member;
}

// ---- joiners

void SJoinProtocolImpl::AppendChangingMember(SProvider* provider) {
  // Adds a joiner at the end of the list and tells it its index. The index is taken before the
  // push, so the first joiner gets 0. The joiner is not checked against those already listed;
  // BatchTogether does that when two joins are merged.
  GS_TRACE_BLOCK("SJoinProtocol::AppendChangingMember(SProvider*)");
  std::size_t index = changingMembers.size();
  if (changingMembers.capacity() == changingMembers.size())
    changingMembers.reserve(changingMembers.capacity() + kGrowth);
  SuppArrayEntry e;
  e.member = provider;
  // The local flag is stored once, and removeEntry lowers the local count by this stored flag, so
  // the count goes down exactly as it went up.
  e.local = provider->IsLocalMember();
  if (e.local) ++localChangingCount;
  changingMembers.push_back(e);
  changingCount = static_cast<int>(changingMembers.size());
  provider->SetGroupConditionalListPosition(static_cast<SVSuppIndex>(index));
}

// A join has no failed members, so a real failure reason is traced and asserted on. With
// kSuppFailureNone the call does nothing, and the provider is not added.
void SJoinProtocolImpl::AppendChangingMember(SProvider*, ESuppFailureReasons reason) {
  GS_TRACE_BLOCK("SJoinProtocol::AppendChangingMember(SProvider*, reason)");
  if (reason != kSuppFailureNone) {
    WriteDataLevel(GS_TRACE_STREAM(TRACE_FYI) << "Join protocols don't deal with failed providers!", TraceLevel(TRACE_FYI))
        << endl;
    ha_assert("kSuppFailureNone == _failureReason", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
}

// Takes one joiner off the list without deleting it; the record stays with the caller. The index
// must be below the list size.
void SJoinProtocolImpl::removeEntry(std::size_t i) {
  if (changingMembers[i].local) --localChangingCount;
  SProvider* gone = changingMembers[i].member;
  changingMembers.erase(changingMembers.begin() + static_cast<std::ptrdiff_t>(i));
  changingCount = static_cast<int>(changingMembers.size());
  ++changingProvidersRemoved;
  // When the requester leaves a batch, the first remaining joiner takes over as requester and
  // proposer, so neither pointer is left on a provider that the caller may delete. An emptied list
  // leaves both pointers unchanged.
  if (gone == requestProvider && !changingMembers.empty()) {
    requestProvider = changingMembers.front().member;
    proposer = requestProvider;
  }
  // Joiners behind the gap have moved down by one and need their stored position corrected.
  // Removing index 1 from A, B, C, D leaves C at 1 and D at 2, so the loop starts at 1 and A is
  // untouched.
  for (std::size_t k = i; k < changingMembers.size(); ++k)
    changingMembers[k].member->SetGroupConditionalListPosition(static_cast<SVSuppIndex>(k));
}

SProvider* SJoinProtocolImpl::FindJoiner(SProviderId* pId) {
  GS_TRACE_BLOCK("SJoinProtocol::FindJoiner");
  for (auto& e : changingMembers)
    if (*e.member->GetProviderId() == *pId) return e.member;
  return nullptr;
}

// Moves all joiners of another join into this one, or none of them. On gkTRUE the other join is
// left empty for the caller to delete; on gkFALSE both lists are unchanged and the other join must
// run by itself. Either side can refuse through its batchingAllowed.
Boolean SJoinProtocolImpl::BatchTogether(SJoinProtocol* otherBase) {
  GS_TRACE_BLOCK("SJoinProtocol::BatchTogether");
  auto* other = dynamic_cast<SJoinProtocolImpl*>(otherBase);
  if (!other || !batchingAllowed || !other->batchingAllowed) return gkFALSE;
  if (other->changingCount > 1)
    GS_TRACE(TRACE_WEIRD) << "Trying to combine a join protocol but it has more than 1 joiner." << endl;
  // Each new joiner against this join's joiners and the new ones before it,
  // as though each were appended in turn; nothing is appended before all pass.
  auto same = [&](const SuppArrayEntry& ne, const SuppArrayEntry& e) {
    if (!ne.member->MatchNodeAndInst(*e.member)) return false;
    TraceStream& ts = GS_TRACE_STREAM(TRACE_DEBUG) << "Same instances are found from two join requests," << " Prov1=";
    ne.member->GetProviderId()->Write(ts);
    ts << " Prov2=";
    e.member->GetProviderId()->Write(ts);
    ts << endl;
    // A clash turns batching off for the other join for good, so later attempts to merge it stop
    // at the first test instead of comparing all joiners again.
    other->batchingAllowed = gkFALSE;
    return true;
  };
  for (std::size_t i = 0; i < other->changingMembers.size(); ++i) {
    const SuppArrayEntry& ne = other->changingMembers[i];
    for (const auto& e : changingMembers)
      if (same(ne, e)) return gkFALSE;
    // Compares a new joiner with the new ones before it, so two clashing joiners inside the other
    // join are found as well as a clash with this one.
    for (std::size_t k = 0; k < i; ++k)
      if (same(ne, other->changingMembers[k])) return gkFALSE;
  }
  std::size_t need = changingMembers.size() + other->changingMembers.size();
  // Grows by one step, or by more if a step is not enough. With a step of 32, a full list of 32
  // taking in 5 needs 37 and reserves 64; taking in 40 it needs 72, which 64 cannot hold, so it
  // reserves 104.
  if (need > changingMembers.capacity()) {
    std::size_t cap = changingMembers.capacity() + kGrowth;
    if (cap < need) cap = need + kGrowth;
    changingMembers.reserve(cap);
  }
  // The incoming positions counted from the start of the other list and must be set anew. With
  // three joiners here and two arriving, their positions 0 and 1 become 3 and 4.
  for (auto& ne : other->changingMembers) {
    std::size_t index = changingMembers.size();
    changingMembers.push_back(ne);
    if (ne.local) ++localChangingCount;
    ne.member->SetGroupConditionalListPosition(static_cast<SVSuppIndex>(index));
  }
  changingCount = static_cast<int>(changingMembers.size());
  // The joiners now belong to this join; the other is deleted by the caller.
  other->changingMembers.clear();
  // The counts follow the emptied list. Because that list is empty, deleting the other join does
  // not delete the joiners that now belong here.
  other->changingCount = 0;
  other->localChangingCount = 0;
  return gkTRUE;
}

// Finds a joiner by its full id and returns it without deleting it. numLeft tells the caller what
// to do next: -1 means no such joiner, 0 means it was the only one, and a higher number is how
// many stay in the join.
SProvider* SJoinProtocolImpl::CancelJoiner(SProviderId* pId, int* numLeft) {
  GS_TRACE_BLOCK("SJoinProtocol::CancelJoiner(SProviderId*)");
  *numLeft = -1;
  for (std::size_t i = 0; i < changingMembers.size(); ++i) {
    SProvider* p = changingMembers[i].member;
    if (!(*p->GetProviderId() == *pId)) continue;
    *numLeft = changingCount - 1;
    // A sole joiner is left on the list and the protocol is kept, so the caller has to end the
    // join itself. Only a joiner from a larger batch is taken off.
    if (changingCount == 1) {
      TraceStream& ts = GS_TRACE_STREAM(TRACE_FYI) << "Found protocol for failed joiner[";
      pId->Write(ts) << "]." << endl;
      dumpAtDebug3();
      return p;
    }
    // A batch may lose a joiner only before it executes.
    if (state & kPrStatExecuting) {
      WriteDataLevel(GS_TRACE_STREAM(TRACE_FYI) << "Canceling a joiner from a batched executing protocol!",
                     TraceLevel(TRACE_FYI))
          << endl;
      ha_assert("!(kPrStatExecuting & state)", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
    }
    removeEntry(i);
    TraceStream& ts = GS_TRACE_STREAM(TRACE_FYI) << "Removing provider, but keeping join protocol, process failure[";
    pId->Write(ts) << "]." << endl;
    dumpAtDebug3();
    return p;
  }
  return nullptr;
}

// Handles every joiner on one node, in one of two ways, and exactly one of deleteIt and inform
// must be set. Informing tells the joiners and leaves them on the list. Deleting frees them and,
// when the last joiner goes, frees this protocol too. After numLeft comes back as 0 in delete mode
// the caller must not touch the protocol, and the returned pointer then only shows that a match
// was found, since its provider is gone.
SProvider* SJoinProtocolImpl::CancelJoiner(NodeNum node, int* numLeft, Boolean deleteIt, Boolean inform,
                                           Boolean needVote, ESuppFailureReasons reason) {
  GS_TRACE_BLOCK("SJoinProtocol::CancelJoiner(NodeNum)");
  if ((inform != 0) == (deleteIt != 0)) ha_assert("_inform != _delete", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  *numLeft = -1;
  SProvider* last = nullptr;
  // The index moves on only when an entry stays. After a removal the next joiner has slid into
  // slot i, and an increment would skip it.
  for (std::size_t i = 0; i < changingMembers.size();) {
    SProvider* p = changingMembers[i].member;
    if (!p->GetProviderId()->MatchNode(node)) {
      ++i;
      continue;
    }
    last = p;
    if (inform) {
      if (reason == kSuppFailureNodeGone)
        p->NodeFailed(needVote, gkTRUE);
      else if (reason == kSuppFailureSourceProcess)
        p->SourceProvidersGone();
      // Only the first joiner informed gets the caller's needVote; the later ones are passed
      // gkFALSE.
      needVote = gkFALSE;
      GS_TRACE(TRACE_FYI) << "Informing joiner its node failed, node[" << node << "]." << endl;
      dumpAtDebug3();
      ++i;
      continue;
    }
    // Applies while others remain. If both joiners of a batch of two are on the node, the first is
    // removed here, the count drops to 1, and the second reaches the part below that ends the
    // whole join.
    if (changingCount > 1) {
      if (state & kPrStatExecuting) {
        WriteDataLevel(GS_TRACE_STREAM(TRACE_FYI) << "Trying to cancel a joiner from an executing protocol!",
                       TraceLevel(TRACE_FYI))
            << endl;
        ha_assert("!(kPrStatExecuting & state)", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
      }
      if (changingMembers[i].local) GS_TRACE(TRACE_DEBUG3) << "Canceling joins for myself as dead node!" << endl;
      removeEntry(i);
      delete p;
      *numLeft = changingCount;
      GS_TRACE(TRACE_FYI) << "Deleting provider, but keeping join protocol, due to failure of node[" << node << "]."
                          << endl;
      dumpAtDebug3();
      continue;
    }
    if (state & kPrStatExecuting) {
      GS_TRACE(TRACE_FYI) << "Trying to cancel executing join protocol!" << endl;
      ha_assert("!(kPrStatExecuting & state)", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
    }
    GS_TRACE(TRACE_FYI) << "Deleting join protocol due to failure of node[" << node << "]." << endl;
    dumpAtDebug3();
    // The pointers and the list are cleared before the joiner is deleted. Otherwise the destructor
    // run by "delete this" could find the joiner still listed and delete it a second time.
    requestProvider = nullptr;
    proposer = nullptr;
    changingMembers.clear();
    changingCount = 0;
    localChangingCount = 0;
    delete p;
    *numLeft = 0;
    // No member may be used after this; last is a local variable, so it can still be returned.
    delete this;
    return last;
  }
  if (inform && last) *numLeft = changingCount - 1;
  return last;
}

void SJoinProtocolImpl::dumpAtDebug3() {
  if (TRACEABLE(TRACE_DEBUG3)) WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
}

// Detaches the joiners first and tells them afterwards. While JoinRejected runs, this protocol no
// longer points to any of them, so whatever becomes of a record there, the destructor will not
// touch it. A second call finds an empty list and rejects nobody.
void SJoinProtocolImpl::RemoveRejectedJoiners() {
  GS_TRACE_BLOCK("SJoinProtocol::RemoveRejectedJoiners");
  proposer = nullptr;
  requestProvider = nullptr;
  std::vector<SuppArrayEntry> joiners;
  joiners.swap(changingMembers);
  changingCount = 0;
  localChangingCount = 0;
  for (auto& e : joiners) e.member->JoinRejected();
  // A group left without providers gives up its old attributes, and is told whether the join
  // failed validation or was rejected in its normal course.
  if (myGroup && myGroup->NumProviders() == 0) myGroup->DiscardOldAttributes((state & kPrStatInError) ? gkTRUE : gkFALSE);
}

// Adds the joiners to the group in list order and returns the result of the last addition, or the
// present provider count if there are none. The joiners stay on the list, because the approval
// notice still names them.
int SJoinProtocolImpl::MakeChangingMembersReal() {
  GS_TRACE_BLOCK("SJoinProtocol::MakeChangingMembersReal");
  if (TRACEABLE(TRACE_FYI | 0x800)) {
    TraceStream& ts = GS_TRACE_STREAM(TRACE_FYI | 0x800) << "Group[" << myGroup->GetNameStr() << ",GL="
                                                  << myGroup->GetGLNodeNumber() << "] " << "#Joined=" << changingCount
                                                  << ", Joined:";
    for (auto& e : changingMembers) e.member->WriteShortProviderId(ts);
    ts << endl;
  }
  int result = myGroup->NumProviders();
  int left = changingCount;
  // The last argument counts down the joiners still to be added, this one included: 3, 2, 1 for
  // three joiners.
  for (auto& e : changingMembers) result = myGroup->AppendRealProvider(e.member, e.local, gkTRUE, left--);
  return result;
}

// ---- the engine's steps

void SJoinProtocolImpl::SetProposer(SVSuppMember* member) {
  // Keeps the two pointers in step. A member that is not a provider becomes the proposer but
  // leaves requestProvider null, which later steps have to allow for.
  GS_TRACE_BLOCK("SJoinProtocol::SetProposer");
  requestProvider = dynamic_cast<SProvider*>(member);
  proposer = member;
}

void SJoinProtocolImpl::DisownProtocol() {
  GS_TRACE_BLOCK("SJoinProtocol::DisownProtocol");
  // The requester must drop its link to this protocol before the pointer to it is cleared. The
  // joiners stay on the list.
  if (requestProvider) requestProvider->ClearLastProtocol(this);
  requestProvider = nullptr;
  proposer = nullptr;
}

// The caller's argument is ignored: a join request is always passed down with gkTRUE.
void SJoinProtocolImpl::SendToGL(int) {
  GS_TRACE_BLOCK("SJoinProtocol::SendToGL");
  SVProtocol::SendToGL(gkTRUE);
}

// Runs its checks in order and keeps the first error found. They are skipped when an error is
// already recorded, when there is no requester or group, or when the requester is the group's
// cohort provider. Most look at the requester alone, but the size check counts all joiners of the
// batch.
Boolean SJoinProtocolImpl::IsProtocolValid() {
  GS_TRACE_BLOCK("SJoinProtocol::IsProtocolValid");
  String reason;
  if (errorCondition == kProtErrNoError && requestProvider && myGroup && requestProvider != myGroup->CohortProvider()) {
    unsigned short batch = groupAttributes ? groupAttributes->GetBatchControl() : 0;
    if (requestProvider->IsMemberFailed()) {
      errorCondition = kProtErrJoinerDied;
    } else if (groupAttributes && !groupAttributes->NameLengthsAllowed()) {
      errorCondition = kProtErrNameTooLong;
    } else if (!myGroup->JoinsAllowed(requestProvider)) {
      errorCondition = kProtErrInvalidGroup;
    } else if (myGroup->FindInstance(requestProvider->GetProviderId()->GetNode(),
                                     requestProvider->GetProviderId()->GetInst())) {
      errorCondition = kProtErrDuplicateInstance;
    } else if (groupAttributes && !myGroup->CompareAttributes(groupAttributes, reason)) {
      errorCondition = kProtErrBadAttributes;
    } else if (!myGroup->SourceTargetJoinCheck(requestProvider->GetProviderId())) {
      errorCondition = kProtErrNoSourceProvider;
    } else if (myGroup->NumProviders() + changingCount > SDaemonMessage::MaxGroupProviders()) {
      // A membership broadcast naming more providers than one message holds
      // cannot be built or carried: the join approved, the daemons would
      // part on the group's membership. Clients' joins are not bounded else.
      GS_TRACE(TRACE_FYI) << "Group [" << myGroup->GetNameStr() << "] has " << myGroup->NumProviders()
                          << " providers; " << changingCount << " more would make its broadcasts too long for "
                          << "a message (at most " << SDaemonMessage::MaxGroupProviders() << ")." << endl;
      // A join that fills the group exactly still passes. If the limit were 100, a group of 98
      // could take 2 joiners but not 3.
      errorCondition = kProtErrGroupFull;
    } else {
      // The last check yields an error code of its own, which may be kProtErrNoError, and then the
      // join is valid.
      errorCondition = BatchFeaturesSupported(myGroup, batch);
    }
  }
  if (errorCondition == kProtErrNoError) return gkTRUE;
  // This mark outlives the check: RemoveRejectedJoiners reads it when it discards the attributes
  // of an empty group.
  state |= kPrStatInError;
  TraceStream& ts = GS_TRACE_STREAM(TRACE_FYI) << "Join protocol is in error with ";
  WriteProtocolError(ts);
  if (reason.getLength() > 0) ts << " reason=[ " << reason << " ]";
  ts << endl;
  return gkFALSE;
}

void SJoinProtocolImpl::ProtocolIsInvalid() {
  GS_TRACE_BLOCK("SJoinProtocol::ProtocolIsInvalid");
  if (!requestProvider) ha_assert("NULL != requestProvider", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  // The locality and the id are copied now, because RemoveRejectedJoiners clears requestProvider
  // and the record may not survive the rejection.
  Boolean wasLocal = requestProvider->IsLocalMember();
  SProviderId id = *requestProvider->GetProviderId();
  SVProtocol::ProtocolIsInvalid();
  RemoveRejectedJoiners();
  // A requester on another node has to be told by message. The refusal carries its id, the
  // protocol token and the error found, and goes to that node alone.
  if (!wasLocal && myGroup) {
    auto* refusal = new SDaemonMessage(myGroup);
    SProtocolToken token = protocolToken;
    refusal->RefuseJoinRequest(&id, &token, errorCondition);
    myGroup->SendMessage(refusal, id.GetNode());
    delete refusal;
  }
}

// May be called again while the join is under way. A completed join, or one waiting for votes, is
// left alone; one in its post-broadcast step continues there; otherwise the join starts.
void SJoinProtocolImpl::Execute() {
  GS_TRACE_BLOCK("SJoinProtocol::Execute(void)");
  if (IsProtocolCompleted() || (state & kPrStatExecutingNeedsVotes)) return;
  if (state & kPrStatExecutingPostBroadcast) {
    GS_TRACE(TRACE_DEBUG3) << "In SJoinProtocol::Execute() - going to ExecutePostBroadcast()!" << endl;
    ExecutePostBroadcast();
    return;
  }
  // Must come before the base step, so that a source state is in place when BuildBroadcast decides
  // whether to include it.
  TakeSourceState(*this);
  SVProtocol::Execute();
}

void SJoinProtocolImpl::ExecutePostBroadcast() {
  GS_TRACE_BLOCK("SJoinProtocol::ExecutePostBroadcast(void)");
  if (IsProtocolCompleted()) return;
  if (TRACEABLE(TRACE_DEBUG))
    WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "Attemping to execute a join protocol...   Will wonders never cease?") << endl;
  // When a two-phase join continues out of phase 1, the local joiners are given this protocol to
  // vote on. They are not yet in the group's provider list, so they are reached through the joiner
  // list, and before the base step goes on.
  if (!IsProtocolApprovedOrRejected() && (state & kPrStatContinuing) && numPhases == 2 && thisPhase == 1)
    for (auto& e : changingMembers)
      if (e.local) e.member->SetVotingProtocol(this);
  SVProtocol::ExecutePostBroadcast();
}

// The joiners become members before the base step runs. SendLocalNotification relies on this
// order: once the join is approved it no longer sends to the joiners separately. With an empty
// list the base step is skipped as well.
void SJoinProtocolImpl::ApprovedPostBroadcast() {
  GS_TRACE_BLOCK("SJoinProtocol::ApprovedPostBroadcast");
  if (changingCount == 0) {
    WriteData(GS_TRACE_STREAM(TRACE_ERROR) << TraceLabel(GS_ERROR_ER)
                                    << "\nERROR: In approved join protocol with no changing members?!?")
        << endl;
    return;
  }
  MakeChangingMembersReal();
  SVProtocol::ApprovedPostBroadcast();
}

// The group pointer is tested only after the base step, and the counter and the waiting
// subscribers are handled last, when the new membership stands.
void SJoinProtocolImpl::ApprovedPostBroadcastComplete() {
  GS_TRACE_BLOCK("SJoinProtocol::ApprovedPostBroadcastComplete");
  SVProtocol::ApprovedPostBroadcastComplete();
  if (!myGroup) return;
  myGroup->ProtocolManager()->IncrApprovedJoin();
  myGroup->FulfillWaitingSubscribers(gkTRUE);
}

// The joiners stay on the list through this step, since the rejection notice names them and is
// sent to them. RejectedPostBroadcastComplete removes them.
void SJoinProtocolImpl::RejectedPostBroadcast() {
  GS_TRACE_BLOCK("SJoinProtocol::RejectedPostBroadcast");
  if (changingCount == 0) {
    WriteData(GS_TRACE_STREAM(TRACE_ERROR) << TraceLabel(GS_ERROR_ER)
                                    << "\nERROR: In rejected join protocol with no changing members?!?")
        << endl;
    return;
  }
  SVProtocol::RejectedPostBroadcast();
}

void SJoinProtocolImpl::RejectedPostBroadcastComplete() {
  GS_TRACE_BLOCK("SJoinProtocol::RejectedPostBroadcastComplete");
  SVProtocol::RejectedPostBroadcastComplete();
  if (!myGroup) return;
  myGroup->ProtocolManager()->IncrRejectedJoin();
  // Comes after the base step has finished with the joiners, as this call empties the list and
  // clears the requester.
  RemoveRejectedJoiners();
  myGroup->FulfillWaitingSubscribers(gkTRUE);
}

void SJoinProtocolImpl::ContinuingPostBroadcast() {
  GS_TRACE_BLOCK("SJoinProtocol::ContinuingPostBroadcast");
  if (changingCount == 0) {
    WriteData(GS_TRACE_STREAM(TRACE_ERROR) << TraceLabel(GS_ERROR_ER)
                                    << "ERROR: In continuing join protocol with no changing members?!?")
        << endl;
    return;
  }
  SVProtocol::ContinuingPostBroadcast();
  // The source state belongs to the first phase only. It is freed after the base step, and the
  // flag and pointer are reset so that no later broadcast includes it and it is not deleted twice.
  if (thisPhase >= 1 && haveSourceStateValue) {
    haveSourceStateValue = gkFALSE;
    delete sourceStateValue;
    sourceStateValue = nullptr;
  }
}

// The base step sends to the group's members and its result is returned unchanged; the extra sends
// to local joiners do not count in it.
int SJoinProtocolImpl::SendLocalNotification(int onlyMasterSub) {
  GS_TRACE_BLOCK("SJoinProtocol::SendLocalNotification");
  int rc = SVProtocol::SendLocalNotification(onlyMasterSub);
  // Joiners are not members yet while the join runs or when it is rejected.
  if (suppNotice && !IsProtocolApproved())
    for (auto& e : changingMembers)
      if (e.local) e.member->SendMessage(suppNotice);
  return rc;
}

// ---- messages and notices

int SJoinProtocolImpl::BuildBroadcast() {
  GS_TRACE_BLOCK("SJoinProtocol::BuildBroadcast(void)");
  // The full form with the membership is used for a one-phase join, or for phase 1 before a
  // decision. With two phases, phase 1 undecided builds it here, while the later broadcasts come
  // from the base class.
  bool first = (numPhases == 1) || (thisPhase == 1 && !IsProtocolApprovedOrRejected());
  if (!first) return SVProtocol::BuildBroadcast();
  int contents = SDaemonMessage::kBcastHasMembership;
  if (haveSourceStateValue) contents |= SDaemonMessage::kBcastHasSourceState;
  auto mtype = numPhases == 1 ? SDaemonMessage::kOnePhaseBcastMsg : SDaemonMessage::kFirstPhaseBcastMsg;
  if (TRACEABLE(TRACE_FYI)) {
    TraceStream& ts = GS_TRACE_STREAM(TRACE_FYI) << "Build join bcast for " << myGroup->GetNameStr() << ", joiners:";
    WriteChangingIDs(ts, TraceLevel(TRACE_FYI));
    myGroup->WriteMembersCondensed(ts, 9);
    ts << endl;
  }
  // The previous message is owned here and must go before its pointer is overwritten.
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(mtype, myGroup, this, protocolToken, requestProvider);
  daemonMessageSize = daemonMessage->CreateProtocolBcast(kProtJoin, contents, state, changingCount, 0, 0);
  myGroup->NodesHaveBeenPrimed();
  return daemonMessageSize;
}

// Builds the request that asks for the join, as opposed to the broadcast that runs it. It carries
// the attributes, so that they can be compared with the group's.
int SJoinProtocolImpl::BuildMessage() {
  GS_TRACE_BLOCK("SJoinProtocol::BuildMessage(void)");
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(SDaemonMessage::kJoinRequestMsg, myGroup, this, protocolToken, requestProvider);
  daemonMessageSize = daemonMessage->CreateJoinRequest(groupAttributes);
  return daemonMessageSize;
}

int SJoinProtocolImpl::ProtocolNotificationType() {
  GS_TRACE_BLOCK("SJoinProtocol::ProtocolNotificationType");
  return SSuppNotice::kSReqTypeJoin;
}

int SJoinProtocolImpl::BuildNotification() {
  GS_TRACE_BLOCK("SJoinProtocol::BuildNotification(void)");
  delete suppNotice;
  // Cleared at once because the error path below returns without a new notice, and
  // SendLocalNotification tests this pointer before sending to joiners.
  suppNotice = nullptr;
  ProtocolNoticeLayout l = BaseNoticeLayout(*this);
  // Unlike the test in BuildBroadcast, this one still holds when phase 1 has been decided, so a
  // join settled in its first phase reports the full membership fields.
  bool first = numPhases == 1 || thisPhase == 1;
  if (first) {
    l.fieldsPresent |= SSuppNotice::kSuppNoticeCurrentProvidersField | SSuppNotice::kSuppNoticeChangingProvidersField |
                       SSuppNotice::kSuppNoticeCurrentGroupStateField | SSuppNotice::kSuppNoticeLowestGroupField;
    AddPhaseMembership(*this, l);
    AddSourceState(*this, l);
  }
  SSuppNotice::ESSuppNoticeTypes type;
  // The order matters if several bits are set: approval wins over rejection, and both win over
  // continuing.
  if (state & kPrStatApproved) {
    type = SSuppNotice::kSNoTypeApproved;
    MarkMembershipUpdated(l);
    AddApprovedState(*this, l);
  } else if (state & kPrStatRejected) {
    type = SSuppNotice::kSNoTypeRejected;
    l.whatsChanged |= PEER_GRP_REJECTED_MEMBERSHIP;
  } else if (state & kPrStatContinuing) {
    type = SSuppNotice::kSNoTypeNPhase;
    l.whatsChanged |= PEER_GRP_ONGOING_MEMBERSHIP;
  } else {
    WriteData(GS_TRACE_STREAM(TRACE_ERROR) << TraceLabel(GS_ERROR_ER)
                                    << "ERROR: bad protocol state trying to generate notifications!")
        << endl;
    return 0;
  }
  // If none of the changes in this mask has been marked, a first notice reports the current state
  // value, and the matching field is requested along with it.
  if (first && !(l.whatsChanged & 0x8C)) {
    l.whatsChanged |= PEER_GRP_CURRENT_STATE_VALUE;
    l.fieldsPresent |= SSuppNotice::kSuppNoticeCurrentGroupStateField;
  }
  // The outcome names the joiners too: a joiner that saw no first phase (the
  // provider that makes the group) has no cached list to take them from, and
  // without them its library never counts itself joined.
  if (state & (kPrStatApproved | kPrStatRejected)) l.fieldsPresent |= SSuppNotice::kSuppNoticeChangingProvidersField;
  // Once the joiners have been made real they count in both numbers: three providers and two
  // approved joiners give 5 current and 2 changing, while a rejection gives 3 and 2.
  l.currProvsCount = myGroup->NumProviders();
  l.changingProvsCount = changingCount;
  AddVoterListFields(l, "collect all list, numberOfVoterInfo=", false);
  suppNotice = MakeProtocolNotification(this, type, SSuppNotice::kSReqTypeJoin, l);
  return suppNotice ? suppNotice->GetMessageLength() : 0;
}

// Writes the count and then the joiners' ids in list order, and returns the address after the last
// id. A differing num is only logged and the real count is written, so the buffer must have room
// for changingCount ids.
void* SJoinProtocolImpl::FillChangingProviders(int num, int numLen, void* addr, int external) {
  GS_TRACE_BLOCK("SJoinProtocol::FillChangingProviders");
  if (num != changingCount)
    WriteData(GS_TRACE_STREAM(TRACE_ERROR) << TraceLabel(GS_ERROR_ER) << "\nERROR: changing provider count == " << changingCount
                                    << " but input count == " << num)
        << endl;
  addr = StoreIntegerCount(numLen, changingCount, addr);
  for (auto& e : changingMembers)
    addr = FlattenId(*e.member->GetProviderId(), addr, external);
  return addr;
}

void SJoinProtocolImpl::FillAliasInfo(char* addr, int count, int len) {
  GS_TRACE_BLOCK("SJoinProtocol::FillAliasInfo");
  if (count != changingCount) ha_assert("_count == changingCount", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  // Each joiner has a slot of fixed length in list order. With len 16, the third joiner starts at
  // offset 32.
  for (int i = 0; i < changingCount; ++i) changingMembers[static_cast<std::size_t>(i)].member->FillAliasInfo(addr + i * len, len);
}

// Joiners vote on their own join before they are members, so the local ones are added to the
// group's: four local providers and two local joiners make 6. With no group, the joiners alone
// count.
int SJoinProtocolImpl::NumberLocalVoters() {
  GS_TRACE_BLOCK("SJoinProtocol::NumberLocalVoters");
  return (myGroup ? myGroup->NumLocalProviders() : 0) + localChangingCount;
}
int SJoinProtocolImpl::NumberLocalProviders() {
  GS_TRACE_BLOCK("SJoinProtocol::NumberLocalProviders");
  return NumberLocalVoters();
}
// The same sum as for the voters, but it starts from the group's local members instead of its
// local providers.
int SJoinProtocolImpl::NumberLocalsToBeNotified() {
  GS_TRACE_BLOCK("SJoinProtocol::NumberLocalsToBeNotified");
  return (myGroup ? myGroup->NumLocalMembers() : 0) + localChangingCount;
}

// Starts from the group's lowest level, or from 16 when there is no group or it has no providers,
// and lets the joiners lower it. A group at 9 with joiners at 12 and 7 gives 7; joiners above 16
// in an empty group still give 16.
unsigned short SJoinProtocolImpl::GetLowestClientLevel() {
  GS_TRACE_BLOCK("SJoinProtocol::GetLowestClientLevel");
  unsigned short l = myGroup && myGroup->NumProviders() > 0
                         ? static_cast<unsigned short>(myGroup->CheckProvidersClientLevel(0, gkTRUE))
                         : 16;
  for (auto& e : changingMembers)
    if (e.member->GetClientLevel() < l) l = e.member->GetClientLevel();
  return l;
}

unsigned short SJoinProtocolImpl::GetLowestSuppLevel() {
  GS_TRACE_BLOCK("SJoinProtocol::GetLowestSuppLevel");
  unsigned short l = myGroup && myGroup->NumProviders() > 0
                         ? static_cast<unsigned short>(myGroup->CheckProvidersSuppLevel(0, gkTRUE))
                         : 16;
  for (auto& e : changingMembers)
    if (e.member->GetSuppLevel() < l) l = e.member->GetSuppLevel();
  return l;
}

// Only ever lowers the two values for the joiners. With no group they are compared as the caller
// left them, so both must be set beforehand.
void SJoinProtocolImpl::StoreClientAndSuppLevels(unsigned short* cl, unsigned short* sd) {
  GS_TRACE_BLOCK("SJoinProtocol::StoreClientAndSuppLevels");
  if (myGroup) myGroup->StoreClientAndSuppLevels(cl, sd);
  for (auto& e : changingMembers) {
    if (e.member->GetSuppLevel() < *sd) *sd = e.member->GetSuppLevel();
    if (e.member->GetClientLevel() < *cl) *cl = e.member->GetClientLevel();
  }
}

// ---- traces

TraceStream& SJoinProtocolImpl::WriteData(TraceStream& ts) {
  GS_TRACE_BLOCK("SJoinProtocol::WriteData");
  ts << "SJoinProtocol: requested by: ";
  if (requestProvider)
    requestProvider->GetProviderId()->Write(ts);
  else
    ts << "requester not set.\n";
  SVProtocol::WriteData(ts);
  // The removed count covers joiners taken out through removeEntry, not those dropped when a whole
  // join ends or is merged into another.
  ts << (batchingAllowed ? "[Batching allowed]" : "[Batching NOT allowed]") << "Changing count [" << changingCount
     << "] local changing count [" << localChangingCount << "] changers removed count [" << changingProvidersRemoved
     << "]";
  if (changingCount > 0) {
    ts << "Have [" << static_cast<int>(changingMembers.capacity()) << "] changing member slots, list: ";
    for (auto& e : changingMembers) e.member->WriteShortProviderId(ts);
  }
  return ts;
}

TraceStream& SJoinProtocolImpl::WriteChangingIDs(TraceStream& ts, const TraceLevel& level) {
  GS_TRACE_BLOCK("SJoinProtocol::WriteChangingIDs");
  return WriteAtLevel(ts, level, [&] {
    for (auto& e : changingMembers) e.member->GetProviderId()->WriteCondensed(ts);
  });
}

TraceStream& SJoinProtocolImpl::WriteLocalProviderVotingData(TraceStream& ts) {
  GS_TRACE_BLOCK("SJoinProtocol::WriteLocalProviderVotingData");
  SVProtocol::WriteLocalProviderVotingData(ts);
  // Local joiners are written separately because they are not in the group's provider list until
  // approval.
  for (auto& e : changingMembers)
    if (e.local) e.member->WriteVotingData(ts);
  return ts;
}
