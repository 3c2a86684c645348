// Ending and restarting a group's recovery, and the leader's low-water mark.
#include "peergrpd/broadcast/pb_drive_mg_recovered.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_group_jobs.h"
#include "peergrpd/broadcast/pb_inactivity_timer.h"
#include "peergrpd/broadcast/pb_lazy_ack.h"
#include "peergrpd/broadcast/pb_pending_broadcast.h"
#include "peergrpd/broadcast/pb_rebroadcast_timer.h"
#include "peergrpd/broadcast/pb_recovery_timers.h"
#include "peergrpd/broadcast/pb_retransmission_timer.h"
#include "peergrpd/broadcast/pb_submission.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

// Closes a recovery, starts one over on the leader, and releases cached messages that the group no
// longer needs. pbs_recovered clears the recovery flag before it submits anything, because
// pbSubmitAhead and pbs_sticky_submit hold messages back while that flag is set.
// pbs_recovered__NOT rebuilds the count of members that owe an answer, and that count decides
// which job carries the recovery on. pbs_recalc_group_LWM moves the low-water mark up to the
// lowest high-water mark found.
int pbs_recovered(PBGroup* group) {
  group->groupIsInRecovery = false;
  pbDestroy(group->reRecoverTimer);
  pbEmptyFutureMessages(group);
  if (group->isNSGroup()) {
    // The leader of a name-server group stops here: the submissions below go to a leader, and
    // pbSubmitAhead asserts that this node is not one.
    if (group->weAreTheGL) {
      pbs_recalc_group_LWM(group);
      return 0;
    }
    group->nodeInfoList.forEach([](MGNodeInfo* n) {
      n->highWaterMark.makeAbsent();
      n->lastType1.makeAbsent();
      n->lookingForRevival = false;
    });
  }
  // The slot is emptied first because pbSubmitAhead asserts that nothing is pending. It takes a
  // reference of its own, so the old one is dropped only after the call.
  if (PBContainer* pending = group->pendingMessage) {
    group->pendingMessage = nullptr;
    pbDestroy(group->retransmissionTimer);
    // The pending one goes first: the waiting ones were submitted after it.
    pbSubmitAhead(group, pending);
    pending->DecrementReferenceCount();
  }
  // With no pending one (a metagroup message dropped with the old leader),
  // the queue's head goes now; the rest follow as each is answered.
  pbSubmitNextWaiting(group);
  // Resend in queue order; the queue cannot change during the walk, so
  // collect first (a submission never changes the queue, but be safe).
  std::vector<PBContainer*> sticky;
  for (PBContainer* c = group->stickyMessages.initIteration(); c; c = group->stickyMessages.iterateNext())
    sticky.push_back(c);
  group->stickyMessages.endIteration();
  // The 1 marks an internal call, which keeps the container from being inserted into the sticky
  // queue a second time.
  for (PBContainer* c : sticky)
    if (group->stickyMessages.contains(c)) pbs_sticky_submit(group, c, 1);
  return 0;
}

int pbs_recovered__NOT(PBGroup* mg) {
  GS_TRACE(TRACE_FYI | TRACE_LONGLOG)
      << "Restarting recovery for group " << mg->currentGroupToken << endl;
  HA_ASSERT(mg->weAreTheGL);
  mg->groupIsInRecovery = true;
  mg->callMGSent = false;
  if (mg->pendingBroadcast) {
    mg->pendingBroadcast->DecrementReferenceCount();
    mg->pendingBroadcast = nullptr;
  }
  // Goes with clearing pendingAck in the walk below; the count and the members' flags must agree.
  mg->pendingAckCount = 0;
  mg->blackBalled = false;
  pbDestroy(mg->rebroadcastTimer);
  pbDestroy(mg->pbPendingBroadcast);
  pbDestroy(mg->inactivityTimer);
  mg->ackReason = kNotExpectingAcks;
  mg->pendingRecoverCount = 0;
  bool first = true;
  const bool ns = mg->isNSGroup();
  mg->nodeInfoList.forEach([&](MGNodeInfo* n) {
    if (first) {
      first = false;
      return;
    }
    // In a name-server group only members that are kUp or kUnDown are waited for; in other groups
    // each entry after the first is. With a leader, one kUp member and one in another state, the
    // name-server count is 1.
    bool counted = !ns || n->nodeStatus == MGNodeInfo::kUp || n->nodeStatus == MGNodeInfo::kUnDown;
    if (counted) {
      n->pendingRecover = true;
      ++mg->pendingRecoverCount;
    }
    // Done for uncounted members too, so no mark from before the restart survives on them.
    n->highWaterMark.makeAbsent();
    n->lastType1.makeAbsent();
    n->pendingAck = false;
  });
  // The old timer goes before a new one is made, since the constructor overwrites the group's
  // field that names it.
  pbDestroy(mg->solicitRecoverTimer);
  pbDestroy(mg->driveMGRecovered);
  if (mg->pendingRecoverCount > 0) {
    new PBSolicitRecoverTimer(mg);
  } else {
    // Nobody owes an answer, so there is nothing to solicit and the recovery moves on at once.
    pbEmptyFutureMessages(mg);
    new PBDriveMGRecovered(mg);
  }
  return 0;
}

// With our mark at 12, members at 10 and 11 and the low-water mark at 8, minHWM becomes 10:
// messages 9 and 10 are released, 11 and 12 stay cached.
void pbs_recalc_group_LWM(PBGroup* mg) {
  HA_ASSERT(mg->weAreTheGL);
  // A leader that took over before it saw any broadcast has no marks yet.
  if (mg->highWaterMark.isAbsent() && mg->lowWaterMark.isAbsent()) return;
  SequenceNum minHWM = mg->highWaterMark;
  const bool detail = TRACEABLE(TRACE_DEBUG);
  if (detail) GS_TRACE(TRACE_DEBUG) << "My HWM is " << minHWM << endl;
  bool first = true;
  bool stop = false;
  mg->nodeInfoList.forEach([&](MGNodeInfo* n) {
    if (first) {
      first = false;
      return;
    }
    // Once the minimum is down to the low-water mark, nothing can be released. The walk cannot be
    // left early, so stop makes the remaining entries fall through.
    if (stop || !(minHWM > mg->lowWaterMark)) {
      stop = true;
      return;
    }
    // Our own mark was the starting value of minHWM.
    if (n->nodeNum == gMyNodeId.nodeNum) {
      if (detail) GS_TRACE(TRACE_DEBUG) << "Skipped our own entry" << endl;
      return;
    }
    if (detail) GS_TRACE(TRACE_DEBUG) << "Node " << n->nodeNum << "'s HWM is " << n->highWaterMark << endl;
    if (n->highWaterMark < minHWM) minHWM = n->highWaterMark;
  });
  if (detail) GS_TRACE(TRACE_DEBUG) << "minHWM = " << minHWM << endl;
  HA_ASSERT(!mg->lowWaterMark.isAbsent());
  while (minHWM > mg->lowWaterMark) {
    // Raised before the lookup, because the message at the old mark is already gone.
    ++mg->lowWaterMark;
    PBContainer* gone = nullptr;
    if (mg->recoveryCache.lookupAndRemove(mg->lowWaterMark, gone))
      gone->DecrementReferenceCount();
    else
      GS_TRACE(TRACE_WEIRD) << "Message " << mg->lowWaterMark << " missing from recovery cache, but "
                            << "we were going to throw it away anyway" << endl;
  }
}
