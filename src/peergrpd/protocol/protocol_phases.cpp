// The phase machine of a group protocol: submission to the group leader (GL),
// the GL's execution of each phase and its outcome steps (approved, rejected,
// continuing), the post-broadcast step every node runs, and completion.
//
// State word, step by step (set ORs bits, becomes replaces the word):
//   constructor / kept unsent         becomes Unsubmitted
//   shipped                           becomes Submitted
//   started by the queue (GL)         set Executing
//   Continuing() (GL)                 set Continuing
//   Approved() / Rejected() (GL)      set Approved / Rejected
//   broadcast built, or one node      set ExecutingPostBroadcast
//   broadcast received (others)       becomes the GL's word
//   ContinuingPostBroadcast()         set ExecutingNeedsVotes
//   vote sent to the GL               set ExecutingVoteSubmitted
//   providers lost with a node        set ProvidersLost
//   tally complete (GL)               set Approved/Rejected; clear
//                                     PostBroadcast, NeedsVotes, VoteSubmitted
//   ...PostBroadcastComplete()        clear WaitingForMaster; set Completed
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/group/sv_supp_member.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_enums.h"

// Moves the protocol on by one step, as far as its state word allows, and can be called again at
// any time. The order of the tests matters, because several of these bits can be set at once.
void SVProtocol::Execute() {
  GS_TRACE_BLOCK("SVProtocol::Execute(void)");
  // This test has to come first. During the wait ExecutingPostBroadcast is still set and Completed
  // is not, so a later test would run the outcome step a second time.
  if (state & kPrStatWaitingForMaster) {
    if (debugOn()) debugf("Waiting for domain master's response");
    return;
  }
  // ContinuingPostBroadcast() sets NeedsVotes while ExecutingPostBroadcast stays on. Without this
  // return ahead of the next test, another call would reopen the phase and notify the voters
  // again.
  if (IsProtocolCompleted() || (state & kPrStatExecutingNeedsVotes)) return;
  if (state & kPrStatExecutingPostBroadcast) {
    GS_TRACE(TRACE_DEBUG3) << "In SVProtocol::Execute() - going to ExecutePostBroadcast()!" << endl;
    ExecutePostBroadcast();
    return;
  }
  if (TRACEABLE(TRACE_DEBUG | TRACE_DEBUG3)) {
    GS_TRACE(TRACE_DEBUG) << "Attemping to execute a protocol...  Will wonders never cease?" << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
  }
  // A one-phase protocol has no vote and is approved at once; the others open a voting phase.
  if (numPhases == 1) {
    if (thisPhase > 1) {
      GS_TRACE(TRACE_DEBUG) << "In 1-phase protocol, but executing multiple phases.  In phase["
                            << thisPhase << "]\n";
      WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG));
    }
    // Set before Approved(), which may broadcast the protocol or run it to completion before it
    // returns.
    summaryCode = OnePhaseSummaryCode();
    Approved();
  } else {
    Continuing();
  }
}

namespace {
// Writes one line for the outcome and, independently of that line's level, a full dump at
// TRACE_DEBUG3. Group and proposer may both be missing.
void TraceOutcome(SVProtocol* p, const char* what) {
  // A provider message's outcome is traffic; the other protocols change the group.
  const std::uint32_t level = p->GetType() == SVProtocol::kProtProviderMessage ? TRACE_TRAFFIC : TRACE_FYI;
  if (TRACEABLE(level)) {
    _traceStream << HA_POS << TraceLevel(level);
    if (p->GetGroup()) {
      p->GetGroup()->WriteName(_traceStream);
      _traceStream << " ";
    }
    _traceStream << "Protocol";
    p->WriteProtocolType(_traceStream);
    _traceStream << what;
    if (p->GetProposer()) p->GetProposer()->WriteId(_traceStream);
    _traceStream << endl;
  }
  if (TRACEABLE(TRACE_DEBUG3)) p->WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
}

// Step 5 of Approved(): one valid node runs its post-broadcast step at once.
void BroadcastOrRunHere(SVProtocol* p) {
  // The group must not be null here, and the three callers check that first. A count of 0 or 1
  // takes the local path.
  if (p->GetGroup()->NumValidNodesInGroup() < 2) {
    // No broadcast is built on this path, so the bit is set by hand. The step then runs inside
    // this call, and the protocol may already be completed when it returns.
    p->OrState(SVProtocol::kPrStatExecutingPostBroadcast);
    p->ExecutePostBroadcast();
  } else {
    p->SendProtocolBroadcast();
  }
}
}  // namespace

// The outcome bit is set first because ExecutePostBroadcast() picks its branch by it. Running this
// on a node that is not the leader is fatal, whereas Rejected() only traces that case.
void SVProtocol::Approved() {
  GS_TRACE_BLOCK("SVProtocol::Approved(void)");
  state |= kPrStatApproved;
  TraceOutcome(this, " has been approved! ");
  if (myGroup == nullptr || !myGroup->groupLeader)
    Fatal("Should not be here if not GL!", "myGroup->groupLeader", __FILE__, __LINE__);
  // The token is dealt with before the broadcast, because on a single node the next call can go
  // right through to CommitGroupProtocolToken().
  CommitProtocolToken(1, 1);
  BroadcastOrRunHere(this);
}

void SVProtocol::Rejected() {
  GS_TRACE_BLOCK("SVProtocol::Rejected(void)");
  state |= kPrStatRejected;
  TraceOutcome(this, " has been rejected! ");
  if (myGroup && myGroup->groupLeader) {
    CommitProtocolToken(1, 1);
    BroadcastOrRunHere(this);
  } else {
    GS_TRACE(TRACE_DEBUG) << "Cannot deal with rejected protocol if not GL!" << endl;
  }
}

void SVProtocol::Continuing() {
  GS_TRACE_BLOCK("SVProtocol::Continuing(void)");
  state |= kPrStatContinuing;
  // The vote is opened before the phase is announced, since a single node can send its own vote
  // from within BroadcastOrRunHere().
  if (myGroup && myGroup->nodeTable) myGroup->nodeTable->StartVote();
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Protocol is continuing..." << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG));
  }
  if (myGroup == nullptr || !myGroup->groupLeader) {
    GS_TRACE(TRACE_DEBUG) << "Cannot deal with continuing protocol if not GL!" << endl;
    return;
  }
  // The group's default vote is taken in the first phase only, and only if none was given. A
  // default set by the proposer is kept.
  if (thisPhase == 1 && currentDefaultVote == SVote::kSuppVoteNoneGiven) {
    if (myGroup->attributes == nullptr)
      ha_assert("NULL != (myGroup->attributes)", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
    currentDefaultVote = static_cast<SVote::ESuppVoteValue>(myGroup->attributes->GetDefaultVote());
  }
  StepProtocolToken(1);
  BroadcastOrRunHere(this);
}

// Builds the message afresh on each call and ends quietly if there is no message or no group. A
// sticky send remembers the message's container in stickyContainer; a non-sticky one clears what
// an earlier send left there.
void SVProtocol::SendToGL(int sendSticky) {
  GS_TRACE_BLOCK("SVProtocol::SendToGL(Boolean _sendSticky)");
  BuildMessage();
  if (daemonMessage == nullptr || myGroup == nullptr) return;
  if (sendSticky) {
    if (TRACEABLE(TRACE_DEBUG | TRACE_DEBUG3)) {
      GS_TRACE(TRACE_DEBUG) << "Protocol sending myself (sticky) to the GL!" << endl;
      WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
    }
    stickyContainer = daemonMessage->MessageContainer();
    myGroup->SendToGL(daemonMessage, gkTRUE);
  } else {
    if (TRACEABLE(TRACE_DEBUG | TRACE_DEBUG3)) {
      GS_TRACE(TRACE_DEBUG) << "Protocol sending myself (non-sticky) to the GL!" << endl;
      WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
    }
    stickyContainer = nullptr;
    myGroup->SendToGL(daemonMessage, gkFALSE);
  }
}

// Runs on each node once a phase's outcome is known. It carries out the outcome step, then the
// work that belongs to a final decision, and last drops the provider message.
void SVProtocol::ExecutePostBroadcast() {
  GS_TRACE_BLOCK("SVProtocol::ExecutePostBroadcast(void)");
  if (IsProtocolCompleted()) {
    GS_TRACE(TRACE_WEIRD) << "Protocol post-broadcast execution, but current protocol completed?" << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    return;
  }
  if (myGroup) myGroup->MergeInserteeNodes();
  // Saved before the steps below, which may change the state word, so that the tail acts on the
  // outcome this call began with.
  bool decided = IsProtocolApprovedOrRejected();
  // Applies to the open first phase of a two-phase protocol only. The completion steps undo it
  // with ClearLocalProtocol().
  if (thisPhase == 1 && numPhases == 2 && (state & kPrStatContinuing) && !decided && myGroup)
    myGroup->SendLocalProtocol(this);
  // Approved and Rejected are tested before Continuing because that bit can remain from an earlier
  // phase. A two-phase protocol that has passed its vote carries both Continuing and Approved, and
  // the reverse order would open another vote.
  if (state & kPrStatApproved) {
    ApprovedPostBroadcast();
  } else if (state & kPrStatRejected) {
    RejectedPostBroadcast();
  } else if (state & kPrStatContinuing) {
    ContinuingPostBroadcast();
  } else {
    Fatal("Protocol post-broadcast not approved/rejected/continuing??", "gkTRUE == gkFALSE", __FILE__,
          __LINE__);
  }
  if (decided) {
    if (failuresVoted) votingResults.RegisterFailures(myGroup);
    // The attached timeout protocol takes its own post-broadcast step only after this one is
    // decided, not while voting goes on.
    if (timeOutProtocol) timeOutProtocol->ExecutePostBroadcast();
  }
  if (havePBM) {
    // The protocol owns this message, and it lasts for one post-broadcast step, including a
    // continuing one. Pointer and flag are cleared together.
    delete providerMessage;
    providerMessage = nullptr;
    havePBM = gkFALSE;
  }
}

void SVProtocol::ApprovedPostBroadcast() {
  GS_TRACE_BLOCK("SVProtocol::ApprovedPostBroadcast()");
  bool handed = false;
  if (haveStateValue && myGroup) {
    myGroup->StoreNewStateValue(proposedStateValue, gkTRUE);
    handed = true;
  }
  // With a membership barrier, local providers are still notified now, but completion waits for
  // PostBroadcastWaitingComplete(). Without one, the protocol completes within this call.
  Boolean barrier = myGroup ? myGroup->IsMbrshipBarrierRequired() : gkFALSE;
  if (barrier) {
    if (debugOn()) debugf("Begin to wait for MasterAck");
    state |= kPrStatWaitingForMaster;
  }
  if (NumberLocalsToBeNotified() > 0) {
    BuildNotification();
    SendLocalNotification(gkTRUE);
  }
  if (handed) {
    // The pointer is dropped without a delete because the value was handed to the group above.
    // This comes after the notification is built, so the value is still in place at that point.
    proposedStateValue = nullptr;
    haveStateValue = gkFALSE;
  }
  if (!barrier) ApprovedPostBroadcastComplete();
  if (myGroup) myGroup->EstablishDelayedProtocol(0);
}

// Reached directly or after the barrier wait. Completed is set last, so the token, the subscriber
// notice and the local copy are dealt with while the protocol still counts as running.
void SVProtocol::ApprovedPostBroadcastComplete() {
  GS_TRACE_BLOCK("SVProtocol::ApprovedPostBroadcastComplete()");
  state &= ~kPrStatWaitingForMaster;
  CommitGroupProtocolToken(protocolToken);
  // Uses the notice built earlier, which therefore has to outlive a barrier wait.
  if (NumberLocalsToBeNotified() > 0 && myGroup && suppNotice)
    myGroup->SendSubscriberNotificationToNonMasters(suppNotice);
  if (numPhases == 2 && myGroup) myGroup->ClearLocalProtocol(this);
  state |= kPrStatCompleted;
}

// Follows the approved path, barrier included, but stores no state value: a rejected proposal
// leaves the group's value as it was.
void SVProtocol::RejectedPostBroadcast() {
  GS_TRACE_BLOCK("SVProtocol::RejectedPostBroadcast(void)");
  Boolean barrier = myGroup ? myGroup->IsMbrshipBarrierRequired() : gkFALSE;
  if (barrier) state |= kPrStatWaitingForMaster;
  if (NumberLocalsToBeNotified() > 0) {
    BuildNotification();
    SendLocalNotification(gkTRUE);
  }
  if (!barrier) RejectedPostBroadcastComplete();
  if (myGroup) myGroup->EstablishDelayedProtocol(0);
}

void SVProtocol::RejectedPostBroadcastComplete() {
  GS_TRACE_BLOCK("SVProtocol::RejectedPostBroadcastComplete()");
  state &= ~kPrStatWaitingForMaster;
  CommitGroupProtocolToken(protocolToken);
  if (NumberLocalsToBeNotified() > 0 && myGroup && suppNotice)
    myGroup->SendSubscriberNotificationToNonMasters(suppNotice);
  // Unlike the approved path, this clears the local copy whatever the number of phases.
  if (myGroup) myGroup->ClearLocalProtocol(this);
  state |= kPrStatCompleted;
}

// Ends the barrier wait by running the completion that was put off. That completion clears the
// waiting bit, so a second call does nothing.
void SVProtocol::PostBroadcastWaitingComplete() {
  GS_TRACE_BLOCK("SVProtocol::PostBroadcastWaitingComplete()");
  if (!(state & kPrStatWaitingForMaster)) return;
  if (state & kPrStatApproved)
    ApprovedPostBroadcastComplete();
  else if (state & kPrStatRejected)
    RejectedPostBroadcastComplete();
  else
    state &= ~kPrStatWaitingForMaster;
}

// Opens the voting phase on this node. NeedsVotes is set first and keeps Execute() from starting
// the phase again while votes are outstanding.
void SVProtocol::ContinuingPostBroadcast() {
  GS_TRACE_BLOCK("SVProtocol::ContinuingPostBroadcast(void)");
  state |= kPrStatExecutingNeedsVotes;
  // At the leader the results were opened for this phase when it began, and
  // a node's vote may overtake the leader's own copy of the broadcast: those
  // votes (the only kind the phase's token admits) are kept.
  if (!(myGroup && myGroup->groupLeader) || votingResults.NumberOfVoters() == 0) votingResults.ClearResults();
  localVotesNeeded = NumberLocalVoters();
  // With no local voters the node votes at once, so the leader is not left waiting for it. With
  // three, localVotesNeeded becomes 3 and the providers are notified, with gkFALSE where the final
  // outcomes pass gkTRUE.
  if (localVotesNeeded <= 0) {
    SendVoteToGL();
  } else {
    BuildNotification();
    SendLocalNotification(gkFALSE);
  }
}
