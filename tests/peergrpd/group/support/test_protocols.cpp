/*
 * Carries three kinds of group change from proposal to result: BuildMessage makes the request for
 * the leader, BuildBroadcast makes what the leader sends to the group, and the PostBroadcast
 * methods apply the outcome to the local group record. Join and failure keep the providers
 * concerned in a vector that batching merges, cancelling shrinks and the final step empties or
 * turns into group members. Those final steps also settle who owns the providers, so the order of
 * their calls matters. RegisterTestProtocols has to run before the group layer asks for any of
 * these protocols.
 */
#include "test_protocols.h"

#include <algorithm>
#include <cstring>

#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/id_record_codec.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocol/supp_container.h"
#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/runtime/byte_order.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_enums.h"

namespace grptest {

namespace {
// Joins always run in one phase here (nobody is asked to vote on a joiner);
// the attributes' phases apply to the failures.
unsigned short phasesOf(SGroupAttributes*) { return 1; }
unsigned short limitOf(SGroupAttributes*) { return 0; }

// The broadcast a protocol's state calls for.
SDaemonMessage::ESDaemonMsgType broadcastType(const SVProtocol* p) {
  // Approval is looked at first, then rejection, and the phase counts only while the protocol is
  // undecided. With two phases, phase 1 gives the first-phase type, phase 2 the N-phase type and
  // approval the approved type; with one phase, approval gives the one-phase type straight away.
  int state = p->GetState();
  if (state & SVProtocol::kPrStatApproved)
    return p->GetNumPhases() == 1 ? SDaemonMessage::kOnePhaseBcastMsg : SDaemonMessage::kApprovedBcastMsg;
  if (state & SVProtocol::kPrStatRejected) return SDaemonMessage::kRejectedBcastMsg;
  return p->GetThisPhase() == 1 ? SDaemonMessage::kFirstPhaseBcastMsg : SDaemonMessage::kNPhaseBcastMsg;
}

// Takes the cursor by reference and moves it on by four bytes, so successive calls write adjacent
// fields; memcpy avoids any need for alignment.
void putU32(void*& at, std::uint32_t v) {
  std::memcpy(at, &v, 4);
  at = static_cast<std::uint8_t*>(at) + 4;
}
}  // namespace

// ---------------------------------------------------------------- join

TestJoin::TestJoin(SProvider* joiner, SGroup* group, SGroupAttributes* a, SSuppContainer* request)
    : SJoinProtocol(kProtJoin, group, joiner, request) {
  joiners.push_back(joiner);
  // A private copy that the destructor deletes, so the caller keeps its own attributes. Null stays
  // null, and BuildMessage then falls back to those of the group.
  attrs = a ? new SGroupAttributes(*a) : nullptr;
  numPhases = phasesOf(attrs);
  timeLimit = limitOf(attrs);
}

TestJoin::TestJoin(SProvider* joiner, SGroup* group, Boolean handToGroup)
    : SJoinProtocol(kProtJoin, group, joiner, nullptr) {
  joiners.push_back(joiner);
  SGroupAttributes* ga = group->GetGroupAttributes();
  attrs = ga ? new SGroupAttributes(*ga) : nullptr;
  numPhases = phasesOf(attrs);
  timeLimit = limitOf(attrs);
  // Lets the destructor delete joiners that were never put in the group's provider list.
  ownsJoiners = true;
  if (handToGroup) {
    // The proposal is counted and queued before the group is asked to establish a delayed
    // protocol, so that this join is already among the candidates.
    ++group->numberProtocolProposals;
    group->ProtocolManager()->AddProtocol(this);
    group->EstablishDelayedProtocol(0);
  }
}

TestJoin::TestJoin(SGroup* group, SProvider* proposer, SProvider* joiner)
    : SJoinProtocol(kProtJoin, group, proposer, nullptr) {
  // The proposer and the joiner are separate providers here, and only the joiner is a changing
  // member. attrs stays null.
  joiners.push_back(joiner);
  numPhases = 1;
}

TestJoin::TestJoin(SGroup* group) : SJoinProtocol(kProtJoin, group, nullptr, nullptr) {
  // The copy starts with no joiners and no proposer, and becomes the manager's executing protocol
  // at once; joiners are added through AppendChangingMember.
  group->ProtocolManager()->SetExecutingProtocol(this);
}

TestJoin::~TestJoin() {
  // Position -1 means not in the group's provider list; a joiner that got in belongs to the group
  // and must survive. The links between joiner and protocol are cut before the delete, so neither
  // side is left pointing at the other.
  if (ownsJoiners)
    for (SProvider* j : joiners)
      if (j->GetGroupListPosition() == -1 && j->IsConditional()) {
        if (j->GetProtocol() == this) j->ClearLastProtocol(this);
        if (j == proposer) proposer = nullptr;
        delete j;
      }
  delete attrs;
}

// Moves the other join's joiners into this one: [A, B] and [C] become [A, B, C] and an empty list.
// It refuses if either side is not batchable, if there is no group, or if the group does not batch
// joins.
Boolean TestJoin::BatchTogether(SJoinProtocol* o) {
  auto* other = static_cast<TestJoin*>(o);
  if (!batchable || !other->batchable || !myGroup || !myGroup->BatchingJoins()) return gkFALSE;
  for (SProvider* a : joiners)
    for (SProvider* b : other->joiners)
      if (a->MatchNodeAndInst(*b)) {
        // Two joiners with the same node and instance may not share a join. The other one is
        // barred from batching for good, so it stays separate and keeps its joiners.
        other->batchable = false;
        return gkFALSE;
      }
  joiners.insert(joiners.end(), other->joiners.begin(), other->joiners.end());
  other->joiners.clear();
  return gkTRUE;
}

SProvider* TestJoin::FindJoiner(SProviderId* pId) {
  for (SProvider* j : joiners)
    if (*j->GetProviderId() == *pId) return j;
  return nullptr;
}

SProvider* TestJoin::CancelJoiner(SProviderId* pId, int* numLeft) {
  auto it = std::find_if(joiners.begin(), joiners.end(), [pId](SProvider* j) { return *j->GetProviderId() == *pId; });
  if (it == joiners.end()) {
    *numLeft = -1;
    return nullptr;
  }
  SProvider* j = *it;
  // The sole joiner is reported with 0 left but stays in the list, so the join is never emptied
  // here. From three joiners, one is erased and 2 is reported; an unknown id gives -1.
  if (joiners.size() == 1) {
    *numLeft = 0;
    return j;
  }
  joiners.erase(it);
  *numLeft = static_cast<int>(joiners.size());
  return j;
}

SProvider* TestJoin::CancelJoiner(NodeNum node, int* numLeft, Boolean deleteIt, Boolean inform, Boolean needVote,
                                  ESuppFailureReasons) {
  // Holds the last match. With deleteIt that provider has been deleted by the time of the return,
  // so the result then only tells that something matched and must not be dereferenced.
  SProvider* any = nullptr;
  for (auto it = joiners.begin(); it != joiners.end();) {
    SProvider* j = *it;
    if (j->GetNodeNumber() != node) {
      ++it;
      continue;
    }
    any = j;
    if (deleteIt) {
      it = joiners.erase(it);
      if (j->GetProtocol() == this) j->ClearLastProtocol(this);
      delete j;
    } else {
      if (inform) j->NodeFailed(needVote, gkFALSE);
      ++it;
    }
  }
  *numLeft = static_cast<int>(joiners.size());
  // A join that has lost its last joiner this way deletes itself, so the caller must not touch it
  // after seeing 0 left with deleteIt set. numLeft is written beforehand, and nothing after the
  // delete reads a member.
  if (any && deleteIt && joiners.empty()) {
    DisownProtocol();
    delete this;
    return any;
  }
  return any;
}

int TestJoin::ProtocolNotificationType() { return SSuppNotice::kSReqTypeJoin; }

int TestJoin::BuildMessage() {
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(SDaemonMessage::kJoinRequestMsg, myGroup, this, protocolToken, proposer);
  daemonMessageSize = daemonMessage->CreateJoinRequest(attrs ? attrs : myGroup->GetGroupAttributes());
  return daemonMessageSize;
}

int TestJoin::BuildBroadcast() {
  SDaemonMessage::ESDaemonMsgType mtype = broadcastType(this);
  daemonMessage = new SDaemonMessage(mtype, myGroup, this, protocolToken, proposer);
  // Joiners travel only with the broadcast that opens the protocol; later phases and the approved
  // or rejected message carry a member count of 0.
  int contents = mtype == SDaemonMessage::kOnePhaseBcastMsg || mtype == SDaemonMessage::kFirstPhaseBcastMsg
                     ? SDaemonMessage::kBcastHasMembership
                     : 0;
  int members = contents ? static_cast<int>(joiners.size()) : 0;
  daemonMessageSize = daemonMessage->CreateProtocolBcast(type, contents, state, members, 0, 0);
  return daemonMessageSize;
}

void TestJoin::AppendChangingMember(SProvider* provider) { joiners.push_back(provider); }

void* TestJoin::FillChangingProviders(int num, int, void* addr, int external) {
  auto* at = static_cast<std::uint8_t*>(addr);
  // Bounded by both num and the list, so a larger num writes fewer entries; the returned address
  // is just past the last one written.
  for (int i = 0; i < num && i < static_cast<int>(joiners.size()); ++i)
    at = static_cast<std::uint8_t*>(external ? joiners[i]->GetProviderId()->Flatten(at)
                                             : joiners[i]->GetProviderId()->Flatten3(at));
  return at;
}

void TestJoin::ApprovedPostBroadcast() {
  int n = static_cast<int>(joiners.size());
  for (int i = 0; i < n; ++i) {
    SProvider* j = joiners[i];
    if (j->GetGroupListPosition() == -1) {
      if (!j->Group()) j->AddToGroup(myGroup);
      // Joiners already listed are skipped. The last argument counts down over the batch: three
      // joiners pass 3, 2 and 1, so 1 marks the final one.
      myGroup->AppendRealProvider(j, j->IsLocalMember(), gkTRUE, n - i);
    }
  }
  // The base step runs after the joiners are in the provider list, so it works on the enlarged
  // group.
  SVProtocol::ApprovedPostBroadcast();
  myGroup->ProtocolManager()->IncrApprovedJoin();
}

void TestJoin::RejectedPostBroadcast() {
  myGroup->ProtocolManager()->IncrRejectedJoin();
  std::vector<SProvider*> rejected;
  // Emptying the member first means that neither the base step nor the destructor can reach these
  // joiners while they are being turned away.
  rejected.swap(joiners);
  SVProtocol::RejectedPostBroadcast();
  for (SProvider* j : rejected) {
    // The protocol is detached from its proposer before that provider handles its rejection.
    if (j == proposer) DisownProtocol();
    j->JoinRejected();
  }
}

// ---------------------------------------------------------------- failure

TestFailure::TestFailure(ESuppFailureReasons reason, SProvider* provider, SGroup* group)
    : SFailureProtocol(kProtFailureLeave, group, provider, nullptr) {
  failed.push_back(provider);
  reasons.push_back(reason);
  SGroupAttributes* a = group->GetGroupAttributes();
  // A group without attributes gets one phase and no time limit.
  numPhases = a ? a->GetFailurePhases() : 1;
  timeLimit = a ? a->GetFailureTimeLimit() : 0;
}

TestFailure::TestFailure(SGroup* group) : SFailureProtocol(kProtFailureLeave, group, nullptr, nullptr) {
  group->ProtocolManager()->SetExecutingProtocol(this);
}

void TestFailure::BatchTogether(SFailureProtocol* o) {
  auto* other = static_cast<TestFailure*>(o);
  for (std::size_t i = 0; i < other->failed.size(); ++i) {
    // Skips a provider that is already failing here, which keeps its first reason. failed and
    // reasons run in parallel, so every change must touch both at the same index.
    if (std::find(failed.begin(), failed.end(), other->failed[i]) != failed.end()) continue;
    failed.push_back(other->failed[i]);
    reasons.push_back(other->reasons[i]);
  }
  other->failed.clear();
  other->reasons.clear();
}

SProvider* TestFailure::CancelFailure(SProviderId* pId, int* numLeft) {
  for (std::size_t i = 0; i < failed.size(); ++i) {
    if (*failed[i]->GetProviderId() != *pId) continue;
    SProvider* p = failed[i];
    // As with joins, the last entry is reported with 0 left but not erased; -1 means that the id
    // is not in this protocol.
    if (failed.size() == 1) {
      *numLeft = 0;
      return p;
    }
    failed.erase(failed.begin() + static_cast<long>(i));
    reasons.erase(reasons.begin() + static_cast<long>(i));
    *numLeft = static_cast<int>(failed.size());
    return p;
  }
  *numLeft = -1;
  return nullptr;
}

int TestFailure::ProtocolNotificationType() { return SSuppNotice::kSReqTypeFailureLeave; }

int TestFailure::BuildMessage() {
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(SDaemonMessage::kFailingProviderMsg, myGroup, this, protocolToken, proposer);
  // Copies the reasons into an int array, since CreateFailureRequest takes plain ints; why[i]
  // belongs to ids[i].
  std::vector<int> why(reasons.begin(), reasons.end());
  std::vector<SProviderId> ids;
  for (SProvider* p : failed) ids.push_back(*p->GetProviderId());
  daemonMessageSize = daemonMessage->CreateFailureRequest(static_cast<int>(ids.size()), why.data(), ids.data());
  return daemonMessageSize;
}

int TestFailure::BuildBroadcast() {
  SDaemonMessage::ESDaemonMsgType mtype = broadcastType(this);
  daemonMessage = new SDaemonMessage(mtype, myGroup, this, protocolToken, proposer);
  // The failed providers travel with the first broadcast only.
  int contents = mtype == SDaemonMessage::kOnePhaseBcastMsg || mtype == SDaemonMessage::kFirstPhaseBcastMsg
                     ? SDaemonMessage::kBcastHasFailureInfo
                     : 0;
  daemonMessageSize =
      daemonMessage->CreateProtocolBcast(type, contents, state, contents ? static_cast<int>(failed.size()) : 0, 0, 0);
  return daemonMessageSize;
}

void TestFailure::AppendChangingMember(SProvider* provider, ESuppFailureReasons reason) {
  if (std::find(failed.begin(), failed.end(), provider) != failed.end()) return;
  failed.push_back(provider);
  reasons.push_back(reason);
}

void* TestFailure::FillLeaveInfo(int count, int, int, int, int, void* addr1, void* addr2) {
  void* c = addr1;
  putU32(c, static_cast<std::uint32_t>(count));
  auto* at = static_cast<std::uint8_t*>(addr2);
  // Each entry takes 16 bytes: the reason at offset 0, a zero word at 4 and the provider id from
  // 8. Entry 2 thus starts at byte 32. The count written to addr1 is the one asked for, even if
  // the list is shorter.
  for (int i = 0; i < count && i < static_cast<int>(failed.size()); ++i) {
    void* r = at;
    putU32(r, static_cast<std::uint32_t>(reasons[i]));
    putU32(r, 0);
    failed[i]->GetProviderId()->Flatten3(r);
    at += 16;
  }
  return at;
}

Boolean TestFailure::MyFailureProtocol(const SProvider* p) const {
  return std::find(failed.begin(), failed.end(), p) != failed.end() ? gkTRUE : gkFALSE;
}

void TestFailure::ContinuingPostBroadcast() {
  // Collected before the base step, so the loop after it does not depend on failed still being
  // unchanged.
  std::vector<SProvider*> local;
  for (SProvider* p : failed)
    if (p->IsLocalMember()) local.push_back(p);
  // Preparation happens once, in the first phase and ahead of the base step, while the script call
  // below is repeated on every continuing broadcast.
  if (thisPhase == 1)
    for (SProvider* p : local) p->PrepareForDeactivateOnFailure(this);
  SVProtocol::ContinuingPostBroadcast();
  for (SProvider* p : local) p->DeactivateScriptOnFailure(this);
}

void TestFailure::ApprovedPostBroadcast() {
  // A one-phase failure gets no continuing broadcast, so the deactivate handling is done here,
  // while the provider is still in the group's list.
  if (numPhases == 1 && thisPhase == 1)
    for (SProvider* p : failed)
      if (p->IsLocalMember() && p->GetGroupListPosition() != -1) {
        p->PrepareForDeactivateOnFailure(this);
        if (p->DeactivateOnFailureRequired()) p->DeactivateScriptOnFailure(this);
      }
  std::vector<SProvider*> gone;
  // From here on NumChangingMembers() is 0 and MyFailureProtocol() is false for these providers,
  // also during the base step.
  gone.swap(failed);
  int n = static_cast<int>(gone.size());
  // The flag is true only for the last index: three providers pass false, false, true. Providers
  // outside the list are not removed a second time.
  for (int i = 0; i < n; ++i)
    if (gone[i]->GetGroupListPosition() != -1) myGroup->RemoveRealProvider(gone[i], i == n - 1 ? gkTRUE : gkFALSE);
  SVProtocol::ApprovedPostBroadcast();
  myGroup->ProtocolManager()->IncrApprovedFailures();
  // Deletion waits until the base step and the counters are done, since the proposer is often one
  // of the failed. Disowning first keeps its deletion from reaching this protocol.
  for (SProvider* p : gone) {
    if (p == proposer) DisownProtocol();
    delete p;
  }
}

// ---------------------------------------------------------------- state value

TestState::TestState(SProvider* prop, SGroup* group, const char* value, unsigned short phases, unsigned short limit)
    : SVProtocol(kProtStateValueChange, group, prop, nullptr) {
  SetPropStateValue(new SStateValue(value));
  numPhases = phases;
  timeLimit = limit;
}

TestState::TestState(const SProtocolToken& token, unsigned short phases, unsigned short limit, SStateValue* value)
    : SVProtocol(kProtStateValueChange, nullptr, nullptr, nullptr) {
  // Built without a group or proposer, so myGroup may be null; the completion steps below check
  // for that before they count.
  SetProtocolToken(token);
  SetPropStateValue(value);
  numPhases = phases;
  timeLimit = limit;
}

TestState::TestState(SGroup* group) : SVProtocol(kProtStateValueChange, group, nullptr, nullptr) {
  group->ProtocolManager()->SetExecutingProtocol(this);
}

int TestState::ProtocolNotificationType() { return SSuppNotice::kSReqTypeStateChange; }

int TestState::BuildMessage() {
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(SDaemonMessage::kStateRequestMsg, myGroup, this, protocolToken, proposer);
  daemonMessageSize = daemonMessage->CreateStateRequest(proposedStateValue, numPhases, timeLimit);
  return daemonMessageSize;
}

void TestState::ApprovedPostBroadcastComplete() {
  // The base completes the change first; only then is the outcome counted.
  SVProtocol::ApprovedPostBroadcastComplete();
  if (myGroup) myGroup->ProtocolManager()->IncrApprovedStateChange();
}

void TestState::RejectedPostBroadcastComplete() {
  SVProtocol::RejectedPostBroadcastComplete();
  if (myGroup) myGroup->ProtocolManager()->IncrRejectedStateChange();
}

// ---------------------------------------------------------------- makers

void RegisterTestProtocols() {
  GroupProtocolMakers m;
  m.localJoin = [](SProvider* j, SGroup* g, SGroupAttributes* a, SSuppContainer* r) -> SJoinProtocol* {
    return new TestJoin(j, g, a, r);
  };
  m.remoteJoin = [](SProvider* j, SGroup* g, Boolean hand) -> SJoinProtocol* { return new TestJoin(j, g, hand); };
  m.memberJoin = [](SGroup* g, SProvider* p, SProvider* j) -> SJoinProtocol* { return new TestJoin(g, p, j); };
  m.failure = [](SVProtocol::ESuppFailureReasons r, SProvider* p, SGroup* g) -> SFailureProtocol* {
    return new TestFailure(r, p, g);
  };
  m.stateRequest = [](const SProtocolToken& t, unsigned short ph, unsigned short tl, SStateValue* v) -> SVProtocol* {
    return new TestState(t, ph, tl, v);
  };
  // Makes the member's copy for a broadcast of the given kind. Each of these constructors enters
  // itself as the group's executing protocol, so the result is already registered; an unknown kind
  // gives null and registers nothing.
  m.receiving = [](int kind, SGroup* g) -> SVProtocol* {
    switch (kind) {
      case PEER_GRP_JOIN: return new TestJoin(g);
      case PEER_GRP_FAILURE_LEAVE: return new TestFailure(g);
      case PEER_GRP_STATE_VALUE_CHANGE: return new TestState(g);
      default: return nullptr;
    }
  };
  SetGroupProtocolMakers(m);
}

}  // namespace grptest
