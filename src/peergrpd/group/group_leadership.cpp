// How a group record drives its protocols: the single re-drive job every
// event arms, the loop that reads the queued daemon messages and feeds the
// protocol manager, the take-over as group leader (GL), priming, and the
// entry of proposals, joins and subscriptions.
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_jobs.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/state_value.h"

// ---------------------------------------------------------------- re-drive

void SGroup::EstablishDelayedProtocol(int delaySeconds) {
  // A waiting job keeps its own due time: a second request is dropped even if it asks for a
  // shorter delay.
  if (delayedProtocol) {
    GS_TRACE(TRACE_DEBUG3) << "Have a delayed protocol element already.  No need to queue another." << endl;
    return;
  }
  // A negative delay is raised to 0 before the cast. Unclamped, -5 would become 4294967291 seconds
  // with a 32-bit unsigned int.
  delayedProtocol = new SDelayedProtocol(this, static_cast<unsigned int>(delaySeconds < 0 ? 0 : delaySeconds));
}

// With cancel the waiting job is deleted. Without it the pointer is only dropped, as
// SDelayedProtocol::main needs, because the timer queue deletes a job that has run.
void SGroup::ClearDelayedProtocol(Boolean cancel) {
  if (cancel && delayedProtocol) {
    delete delayedProtocol;
    GS_TRACE(TRACE_DEBUG3) << "Canceling delayed protocol element." << endl;
  }
  delayedProtocol = nullptr;
}

// One pass of the re-drive. A member that does not lead reads its messages and may send its
// requests; the leader loops, starting or advancing protocols until one stays under way, something
// must be waited for, or no work is left.
void SGroup::ExecutePendingProtocols() {
  // Requests stay queued while the insertion is under way.
  if (groupState & kGroupInsertPending) return;
  // A target whose insertion waited for its source: while the source is
  // being set up its requests wait too; then it is inserted, or, with no
  // source after all, its joins go on to be refused for the missing source.
  if ((groupState & kGroupNotInserted) && insertAwaitsSource) {
    if (StillWaitingForSourceSetUp()) return;
    insertAwaitsSource = gkFALSE;
    if (SourceGroupOK()) {
      EstablishMetaGroup();
      return;
    }
  }
  if (!groupLeader) {
    SDaemonMessage::ReadQueuedMessages(incomingMessageQueue, groupLeader, gkFALSE);
    // A member running a protocol holds its new requests until it ends.
    if (groupState & (kGroupIdle | kGroupNotInserted | kGroupNeedsPriming)) protocolManager->SendToGL();
    return;
  }
  // The messages read may delete nothing of the record; the loop re-reads
  // the state after each step.
  do {
    SDaemonMessage::ReadQueuedMessages(incomingMessageQueue, groupLeader, gkFALSE);
    protocolManager->SendToGL();
    if (protocolManager->HaveUnreadyFailures()) {
      GS_TRACE(TRACE_DEBUG) << "Have unready failures.  Tell source group to hurry up." << endl;
      return;
    }
    // The broadcast must be reported sent before anything else is started, so the pass ends here
    // and a later one goes on.
    if (groupState & kGroupPendingBroadcast) {
      GS_TRACE(TRACE_DEBUG) << "Cannot continue, waiting for BroadcastSent callback." << endl;
      return;
    }
    // gkTRUE means a priming broadcast has just been made, so no protocol may start in this pass.
    if ((groupState & kGroupIdle) && PrimeThoseWhoNeedIt()) return;
    if (groupState & kGroupIdle) {
      SVProtocol* next = protocolManager->GetNextProtocol();
      if (next) {
        protocolManager->ExecuteThisProtocol(next);
      } else {
        // With no protocol ready, messages and requests are tried once more. If 0 were read and 1
        // was shipped, the sum is 1 and the loop goes round again; only 0 + 0 ends the pass.
        int read = SDaemonMessage::ReadQueuedMessages(incomingMessageQueue, groupLeader, gkFALSE);
        int shipped = protocolManager->SendToGL();
        if (read + shipped == 0) return;
      }
    } else {
      protocolManager->ExecuteCurrent();
      // The current protocol may have ended in ExecuteCurrent. Messages set aside as belonging to
      // the time after it can then be read, and the loop goes on because the group is idle.
      if ((groupState & kGroupIdle) && queuedFutureMessageCount > 0) {
        int n = SDaemonMessage::ReadQueuedMessages(incomingFutureMessageQueue, groupLeader, gkTRUE);
        GS_TRACE(TRACE_DEBUG) << "Read [" << n << "] queued future daemon messages." << endl;
      }
    }
  } while (groupState & kGroupIdle);
}

SVProtocol* SGroup::GetCurrentProtocol() { return protocolManager ? protocolManager->GetCurrentProtocol() : nullptr; }

// Idle and running exclude each other: this method and EndedProtocol swap the two flags together.
void SGroup::StartingProtocol() {
  groupState &= ~kGroupIdle;
  groupState |= kGroupRunningProtocol;
  // A re-drive still waiting is deleted. When the call comes from within SDelayedProtocol::main,
  // the pointer is already null, so the running job is not deleted under itself.
  ClearDelayedProtocol(gkTRUE);
  GS_TRACE(TRACE_DEBUG) << "SGroup=" << serial << "," << *groupName << " is starting a protocol" << endl;
}

void SGroup::EndedProtocol() {
  groupState &= ~kGroupRunningProtocol;
  groupState |= kGroupIdle;
  GS_TRACE(TRACE_DEBUG) << "SGroup=" << serial << "," << *groupName << " ended a protocol" << endl;
  // Nodes kept apart while the protocol ran, see UseInserteeMap, join the node table now.
  MergeInserteeNodes();
}

// True only on a primed member that does not lead, while a protocol with a phase count other than
// 1 is running. A two-phase protocol gives gkTRUE, a one-phase protocol gkFALSE.
Boolean SGroup::UseInserteeMap() {
  if (groupLeader) return gkFALSE;
  if (!(groupState & kGroupRunningProtocol) || !AreWePrimed()) return gkFALSE;
  SVProtocol* p = GetCurrentProtocol();
  return (p && p->GetNumPhases() != 1) ? gkTRUE : gkFALSE;
}

int SGroup::MergeInserteeNodes() { return nodeTable->MergeInserteeNodes(); }

// ---------------------------------------------------------------- leadership

void SGroup::WeAreGroupLeader() {
  GS_TRACE(TRACE_FYI);
  WriteName(_traceStream);
  _traceStream << "Our worst nightmare - we are become GroupLeader. GroupLeaderNode=" << GetGLNodeNumber() << endl;
  // Leadership is not taken here: groupLeader stays as it is, and the news goes through a daemon
  // message, with the re-drive armed to read what is queued.
  new SDaemonMessage(this, SDaemonMessage::kWeAreGroupLeaderMsg, gMyNodeId.nodeNum);
  EstablishDelayedProtocol(0);
}

void SGroup::HandleGroupLeadership() {
  GS_TRACE(TRACE_FYI) << "Handling our worst nightmare - we are become GroupLeader." << endl;
  groupLeader = gkTRUE;
  groupLeaderByFailure = gkTRUE;
  // A node that was never primed, or a group without providers, has no state worth leading with.
  // It starts from a fresh state value, and the priming flag is dropped because the leader has
  // nobody to prime it.
  if ((groupState & kGroupNeedsPriming) || numberProviders == 0) {
    DiscardOldAttributes(gkTRUE);
    delete stateValue;
    stateValue = new SStateValue();
    groupState &= ~kGroupNeedsPriming;
  }
  // A leader needs its source group both inserted and primed on this node.
  if (!SourceGroupReadyForGL(kGroupCheckInserted | kGroupCheckPrimed)) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER)
                          << "I have become GL, but, but source-group is not ready on this node." << endl;
    WriteData(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("SourceGroupReadyForGL((kGroupCheckInserted | kGroupCheckPrimed))", __FILE__, __LINE__,
              HA_BUILD_STAMP, nullptr);
  }
  groupState |= kGroupResendRequests;
  if (groupState & kGroupIdle) {
    EstablishDelayedProtocol(0);
  } else if (groupState & kGroupRunningProtocol) {
    // The new leader has to collect the votes of the running protocol itself. The insertee nodes
    // are merged as well, since UseInserteeMap is gkFALSE for a leader.
    nodeTable->StartVote();
    MergeInserteeNodes();
    EstablishDelayedProtocol(0);
  } else {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_INVALID_MSG_ER)
                          << "I've become GL, but am neither idle nor running a protocol?!?" << endl;
    ha_assert("gkFALSE", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
}

// ---------------------------------------------------------------- priming

unsigned int SGroup::NodeWantsToBePrimed(NodeNum) { return ++primingRequests; }

// Resets the count and returns what it was: after three requests it returns 3 and leaves 0.
unsigned int SGroup::NodesHaveBeenPrimed() {
  unsigned int old = primingRequests;
  primingRequests = 0;
  return old;
}

// Returns gkTRUE only if a priming broadcast was made, which tells ExecutePendingProtocols to stop
// and wait.
Boolean SGroup::PrimeThoseWhoNeedIt() {
  if (primingRequests == 0) return gkFALSE;
  // A ready join serves the waiting nodes too. The count is left alone here so that the join can
  // still see it.
  if (protocolManager->JoinIsReady()) {
    GS_TRACE(TRACE_DEBUG);
    WriteName(_traceStream);
    _traceStream << "Handling [" << primingRequests << "] priming requests via join protocol." << endl;
    return gkFALSE;
  }
  GS_TRACE(TRACE_DEBUG);
  WriteName(_traceStream);
  _traceStream << "Handling [" << primingRequests << "] priming requests via priming broadcast." << endl;
  SDaemonMessage msg(this);
  // A body that cannot be built sent nothing: the requests stay counted, so
  // the waiting daemons are answered at the next idle moment or by a join's
  // membership, and the leader waits for no broadcast it never made.
  if (msg.PrimeGroupInfo(nullptr, static_cast<int>(primingRequests), gkFALSE, 0) == 0) return gkFALSE;
  NodesHaveBeenPrimed();
  return gkTRUE;
}

// ---------------------------------------------------------------- tokens

Boolean SGroup::CompareProtocolTokens(const SProtocolToken* token) {
  // A null token never matches.
  return token && *token == protocolToken ? gkTRUE : gkFALSE;
}

Boolean SGroup::CompareProtocolTokens(const SProtocolToken& token) {
  return token == protocolToken ? gkTRUE : gkFALSE;
}

// Accepts a message ahead of its time only if the running protocol is already approved or rejected
// here. The token is compared with that protocol's own, not with the committed protocolToken.
Boolean SGroup::AcceptFutureRequests(const SProtocolToken* token) {
  if (!(groupState & kGroupRunningProtocol) || !token) return gkFALSE;
  SVProtocol* p = GetCurrentProtocol();
  if (!p || !p->IsProtocolApprovedOrRejected()) return gkFALSE;
  return p->GetProtocolToken() == *token ? gkTRUE : gkFALSE;
}

void SGroup::CommitProtocolToken(const SProtocolToken& token) { protocolToken = token; }

// ---------------------------------------------------------------- submissions

void SGroup::SubmitProtocolProposal(SVProtocol* protocol) {
  if (groupState & (kGroupNotInserted | kGroupInsertPending | kGroupDeletePending)) {
    GS_TRACE(TRACE_FYI);
    WriteName(_traceStream);
    _traceStream << "Group cannot handle protocols, not connected to meta group!" << endl;
    WriteData(_traceStream, TraceLevel(TRACE_FYI));
    // The proposal is still queued below; the error goes with it to the protocol manager.
    protocol->SetErrorCondition(SVProtocol::kProtErrHasPendingProtocol);
  }
  protocolManager->SaveUnsentProtocol(protocol);
  EstablishDelayedProtocol(0);
}

void SGroup::SubmitReflectionProtocol(SReflectionProtocol* reflect) {
  protocolManager->SaveProtocol(reflect);
  // While a protocol runs no re-drive is needed: on the leader the loop goes on once that protocol
  // ends.
  if (groupState & kGroupIdle) EstablishDelayedProtocol(0);
}

// The join is queued before any set-up starts, so it is waiting there when the insertion is done.
// The result is always 0.
int SGroup::JoinTheGroup(SJoinProtocol* protocol) {
  protocolManager->SaveUnsentProtocol(protocol);
  if (groupState & kGroupNotInserted) {
    groupLeader = gkFALSE;
    creationType = kProvider;
    // This assignment replaces the whole set of flags, so not-inserted and all others are cleared
    // at once.
    groupState = kGroupInsertPending;
    DiscardOldAttributes(gkFALSE);
    SGroupAttributes* wanted = protocol->GetAttributes();
    // The group takes its own copy, so the attributes do not depend on the join protocol's
    // lifetime. A join without attributes leaves the group with none.
    attributes = wanted ? new SGroupAttributes(*wanted) : nullptr;
    // The source comes first because the group's own insertion may have to wait for it.
    SetupSourceGroup();
    EstablishMetaGroup();
  } else if (!(groupState & kGroupRunningProtocol)) {
    EstablishDelayedProtocol(0);
  }
  return 0;
}

// Takes over the join and returns the number of delayed joins. If the proposer is dead the join is
// deleted at once and the count stays as it was.
int SGroup::EstablishDelayedJoin(SJoinProtocol* join) {
  SVSuppMember* proposer = join->GetProposer();
  if (proposer && proposer->IsMemberFailed()) {
    GS_TRACE(TRACE_FYI);
    WriteName(_traceStream);
    _traceStream << "Deleting delayed join, since proposer is dead." << endl;
    join->ProtocolIsInvalid();
    delete join;
    return delayedJoins;
  }
  new SDelayedJoinProtocol(this, join, 0);
  // Paired with RemoveDelayedJoin in the job's main: with 2 waiting this makes 3, and the job
  // brings it back to 2 before it calls JoinTheGroup.
  ++delayedJoins;
  GS_TRACE(TRACE_DEBUG) << "Queued delayed join, now have [" << delayedJoins << "]." << endl;
  return delayedJoins;
}

int SGroup::RemoveDelayedJoin() { return --delayedJoins; }

// gkTRUE means the protocol was neither queued nor given an error, so the caller carries on with
// it. gkFALSE covers a queued protocol, one refused with an error, and a group that could not be
// inserted.
Boolean SGroup::SubscribeToTheGroup(SSubscribeProtocol* protocol) {
  Boolean persistent = protocol->IsPersistent();
  if (groupState & kGroupNotInserted) {
    GS_TRACE(TRACE_DEBUG) << "kGroupNotInserted." << endl;
    if (persistent) {
      creationType = kPersistSubscriber;
      return gkTRUE;
    }
    groupLeader = gkFALSE;
    creationType = kSubscriber;
    EstablishMetaGroup();
    // A record that stays outside its metagroup (its source group not there
    // yet) cannot take the subscription: the protocol refuses it and its
    // subscriber deletes it at once, so the queue must not keep it.
    if (groupState & kGroupNotInserted) return gkFALSE;
    protocolManager->SaveUnsentProtocol(protocol);
    return gkFALSE;
  }
  if (groupState & (kGroupInsertPending | kGroupNeedsPriming)) {
    protocolManager->SaveProtocol(protocol);
    return gkFALSE;
  }
  if (numberProviders > 0) return gkTRUE;
  if (persistent) return gkTRUE;
  // The group is set up but has no providers, which only a persistent subscription accepts.
  protocol->SetErrorCondition(SVProtocol::kProtErrNoGroup);
  return gkFALSE;
}

// gkTRUE means the subscription is now in the manager's queue until set-up ends; gkFALSE means the
// group is set up and nothing was queued.
Boolean SGroup::SubscriptionWaitsForSetUp(SSubscribeProtocol* protocol) {
  if (groupState & kGroupNotInserted) {
    creationType = protocol->IsPersistent() ? kPersistSubscriber : kSubscriber;
    // Set before EstablishMetaGroup, whereas SubscribeToTheGroup makes that call with the
    // not-inserted flag still on and tests it afterwards.
    groupState = kGroupInsertPending;
    EstablishMetaGroup();
    protocolManager->SaveProtocol(protocol);
    return gkTRUE;
  }
  if (groupState & (kGroupInsertPending | kGroupNeedsPriming)) {
    protocolManager->SaveProtocol(protocol);
    return gkTRUE;
  }
  return gkFALSE;
}

// A group still being inserted or primed counts as valid even with 0 providers, because they may
// yet become known. Once set up, it needs at least 1.
Boolean SGroup::GroupInvalidForSubscriptions() {
  if (!(groupState & kGroupNotInserted) &&
      ((groupState & (kGroupInsertPending | kGroupNeedsPriming)) || numberProviders > 0))
    return gkFALSE;
  return gkTRUE;
}

// ---------------------------------------------------------------- pass-throughs

void SGroup::RejectUnsentSubscriptions() { protocolManager->RejectUnsentSubscriptions(); }
void SGroup::FulfillWaitingSubscribers(Boolean sendData) { protocolManager->FulfillWaitingSubscribers(sendData); }

// When handling includes kGroupReturnProtocol, the caller receives the protocol and must delete
// it, as ProvidersFailed does.
SVProtocol* SGroup::FindAndClearUnsentProtocol(SProviderId* pId, int type, int handling) {
  return protocolManager->FindAndClearUnsentProtocol(pId, type, handling);
}

SVSuppMember* SGroup::ClearSentProtocol(SProviderId* pId, int type) {
  return protocolManager->ClearSentProtocol(pId, type);
}

int SGroup::TransientProtocolCollisions(const SProtocolToken& token) {
  return protocolManager->TransientProtocolCollisions(token);
}

SJoinProtocol* SGroup::CancelJoinProtocol(SProviderId* pId, int handling) {
  return protocolManager->CancelJoinProtocol(pId, handling);
}

SVProtocol* SGroup::CancelFailureProtocol(SProviderId* pId, int handling, int search, int reason) {
  return protocolManager->CancelFailureProtocol(pId, handling, search,
                                                static_cast<SVProtocol::ESuppFailureReasons>(reason));
}

// Gives the joiner's own record, which ProvidersFailed needs when FindProvider knows nothing of
// the id. Callers test it for null or compare it with the provider they hold.
SProvider* SGroup::FailedProvidersJoinIsRunning(SProviderId* pId) {
  return protocolManager->FailedProvidersJoinIsRunning(pId);
}
