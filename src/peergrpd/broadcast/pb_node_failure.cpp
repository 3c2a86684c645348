// A member leaving a group (failed or removed), and a presumed-down member of
// the name-server group coming back.
#include <vector>

#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_drive_mg_recovered.h"
#include "peergrpd/broadcast/pb_drive_mg_sent.h"
#include "peergrpd/broadcast/pb_group_jobs.h"
#include "peergrpd/broadcast/pb_inactivity_timer.h"
#include "peergrpd/broadcast/pb_lazy_ack.h"
#include "peergrpd/broadcast/pb_members.h"
#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/broadcast/pb_pending_broadcast.h"
#include "peergrpd/broadcast/pb_recovery_timers.h"
#include "peergrpd/broadcast/pb_retransmission_timer.h"
#include "peergrpd/broadcast/pb_static.h"
#include "peergrpd/broadcast/pb_submission.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// A member's failure and a take-over belong in the long log too.
constexpr unsigned int kNodeTraceLevel = TRACE_FYI | TRACE_LONGLOG;

// The leader's current unacknowledged broadcast ends (MGSent) only when the
// library has it at every destination; for a failed member it never will.
// Hand it over again for the members that remain, the old sending purged.
// Members that already hold it drop the repeat.
void reissueOwedMulticast(PBGroup* group, MGNodeInfo* failed) {
  if (!group->callMGSent || group->ackReason != kNotExpectingAcks || !group->pbPendingBroadcast) return;
  PBContainer* current = nullptr;
  if (!group->recoveryCache.lookup(group->highWaterMark, current)) return;
  PBPendingBroadcast* old = group->pbPendingBroadcast;
  group->pbPendingBroadcast = nullptr;
  old->Detach();
  delete old;
  std::vector<int> nodes;
  bool first = true;
  pbForEachListedMember(group, [&](MGNodeInfo* n) {
    if (first) {
      first = false;
      return;
    }
    if (n != failed) nodes.push_back(n->nodeNum);
  });
  if (nodes.empty()) {
    new PBDriveMGSent(group, kNoAck, group->highWaterMark);
    return;
  }
  GS_TRACE(kNodeTraceLevel) << "Handing " << current << " over again without failed node "
                            << failed->nodeNum << endl;
  auto* again = new PBPendingBroadcast(current, group);
  again->HandOver(nodes.data(), static_cast<int>(nodes.size()), kPBPrmFlags, "PrmMcastTo()", TRACE_ERROR);
}

void recoveryCompleteOnLeader(PBGroup* group) {
  pbDestroy(group->solicitRecoverTimer);
  pbEmptyFutureMessages(group);
  if (!group->isNSGroup()) pbs_recalc_group_LWM(group);
  pbDestroy(group->driveMGRecovered);
  new PBDriveMGRecovered(group);
}

}  // namespace

int pbs_node_down(PBGroup* group, MGNodeInfo* node) {
  // The leader and its successor as the group itself shows its members: the
  // name-server group leaves out members already presumed down, which keep
  // their place in the list until the take-over removes them.
  MGNodeInfo* first = group->groupGL();
  _traceStream << HA_POS << TraceLevel(kNodeTraceLevel) << "Node " << node << " down, G="
               << group->currentGroupToken << ", " << group->name << ", groupGL=" << first;
  if (group->weAreTheGL) _traceStream << ", weAreTheGL";
  if (group->groupIsInRecovery) _traceStream << ", groupIsInRecovery";
  if (node->removeOnAbort) _traceStream << ", removeOnAbort";
  _traceStream << endl;

  if (group->weAreTheGL) {
    SequenceNum remembered = node->highWaterMark;
    node->highWaterMark = group->highWaterMark;
    if (!group->groupIsInRecovery) {
      if (remembered == group->lowWaterMark || remembered.isAbsent()) pbs_recalc_group_LWM(group);
    } else if (node->pendingRecover) {
      node->pendingRecover = false;
      if (group->pendingRecoverCount > 0) --group->pendingRecoverCount;
      if (group->pendingRecoverCount == 0) recoveryCompleteOnLeader(group);
    }
    std::uint64_t serial = group->Serial();
    pbs_deal_with_acks(group, node, nullptr);
    if (PBGroup::FromSerial(serial) == group) reissueOwedMulticast(group, node);
    return 0;
  }

  if (node != first) return 0;

  // The leader has failed.
  pbDestroy(group->retransmissionTimer);
  pbDestroy(group->pbPendingType1);
  pbDestroy(group->reRecoverTimer);
  pbDestroy(group->rePingTimer);
  pbDestroy(group->pbLazyAck);
  pbDropMetagroupSubmissions(group);

  NodeInfoListCursor saved;
  group->nodeInfoList.backupIterationCursor(saved);
  MGNodeInfo* dead = group->initIterationMGNodeInfoList();
  MGNodeInfo* CP = group->iterateNextMGNodeInfoList();
  GS_TRACE(kNodeTraceLevel) << "Dead GL=" << dead << ", CP=" << CP << endl;
  if (!CP) {
    group->endIterationMGNodeInfoList();
    group->nodeInfoList.restoreIterationCursor(saved);
    return 0;
  }
  if (!group->groupIsInRecovery) GS_TRACE(kNodeTraceLevel) << "Going into recovery" << endl;
  group->groupIsInRecovery = true;

  if (CP->nodeNum != gMyNodeId.nodeNum) {
    group->endIterationMGNodeInfoList();
    group->nodeInfoList.restoreIterationCursor(saved);
    pbDestroy(group->reRecoverTimer);
    new PBReRecoverTimer(group);
    // A pending supplicant message waits for the new leader's recovery; the
    // supplicant ones queued behind it wait with it.
    return 0;
  }

  // This daemon takes the lead.
  group->weAreTheGL = true;
  pbEndPendingSubmission(group);
  pbDropWaitingSubmissions(group);
  group->stickyMessages.deleteAll();
  group->pendingRecoverCount = 0;
  const bool ns = group->isNSGroup();
  for (MGNodeInfo* n = group->iterateNextMGNodeInfoList(); n; n = group->iterateNextMGNodeInfoList()) {
    ++group->pendingRecoverCount;
    n->pendingRecover = true;
    if (!ns) {
      n->highWaterMark = group->lowWaterMark;
      n->lastType1 = group->lowWaterMark;
    }
  }
  group->endIterationMGNodeInfoList();
  group->nodeInfoList.restoreIterationCursor(saved);
  pbDestroy(group->solicitRecoverTimer);
  if (group->pendingRecoverCount > 0) {
    // The members that learnt of the failure before this daemon sent their
    // RECOVER while it was not the leader yet: ask them again now. Only the
    // time differs from a first solicitation after the interval (the same
    // request, to the same members, answered the same way), and that wait
    // would hold every take-over of a failed leader, the name server's
    // among them, for the whole interval.
    new PBSolicitRecoverTimer(group, 0);
  } else {
    pbEmptyFutureMessages(group);
    if (!ns) {
      dead->highWaterMark = group->highWaterMark;
      pbs_recalc_group_LWM(group);
    }
    pbDestroy(group->driveMGRecovered);
    new PBDriveMGRecovered(group);
  }
  return 0;
}

int pbs_node_undown(PBGroup* nsmg, MGNodeInfo* node) {
  MGNodeInfo* first = nsmg->nodeInfoList.firstElementWithProperty(alwaysTrueProperty);
  if (nsmg->weAreTheGL && node != first) {
    nsmg->groupIsInRecovery = true;
    if (!nsmg->solicitRecoverTimer) new PBSolicitRecoverTimer(nsmg);
    ++nsmg->pendingRecoverCount;
    pbDestroy(nsmg->driveMGRecovered);
    node->pendingRecover = true;
    node->lookingForRevival = true;
    auto* c = new PBContainer(0);
    pbBuildMessageHeader(nsmg, c, false);
    c->SetAckFlag(kNoAck);
    c->SetMessageType(kSolicitRecover);
    int dest = node->nodeNum;
    auto* tracker = new PBPrmTrackingObject(c);
    if (tracker->HandOver(&dest, 1, kPBPrmFlags, "PrmSendTo()", TRACE_ERROR) == 0)
      GS_TRACE(kNodeTraceLevel) << "Sent node " << node << " " << c << endl;
    c->DecrementReferenceCount();
    return 0;
  }
  if (nsmg->weAreTheGL && node == first) {
    pbs_cancel_broadcast(nsmg);
    nsmg->nodeInfoList.forEach([](MGNodeInfo* n) {
      n->pendingAck = false;
      n->pendingRecover = false;
    });
    nsmg->weAreTheGL = false;
    pbDestroy(nsmg->inactivityTimer);
    nsmg->pendingRecoverCount = 0;
    pbDestroy(nsmg->solicitRecoverTimer);
    pbDestroy(nsmg->driveMGRecovered);
  }
  if (node == first) {
    nsmg->groupIsInRecovery = true;
    node->lookingForRevival = true;
    pbs_send_ARQ(nsmg, node->nodeNum, kPing);
    pbDestroy(nsmg->rePingTimer);
    new PBRePingTimer(nsmg);
  }
  return 0;
}
