#include "peergrpd/broadcast/pb_recovery_timers.h"

#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/broadcast/pb_static.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

PBSolicitRecoverTimer::PBSolicitRecoverTimer(PBGroup* group, unsigned long firstSecs)
    : DelayedJob("PBSolicitRecoverTimer", firstSecs, 0, 0), mgGroup(group) {
  group->solicitRecoverTimer = this;
}

PBSolicitRecoverTimer::~PBSolicitRecoverTimer() {
  if (mgGroup->solicitRecoverTimer == this) mgGroup->solicitRecoverTimer = nullptr;
}

void PBSolicitRecoverTimer::main() {
  HA_ASSERT(mgGroup->solicitRecoverTimer == this);
  bool first = true;
  mgGroup->nodeInfoList.forEach([&](MGNodeInfo* n) {
    if (first) {
      first = false;
      return;
    }
    if (!n->pendingRecover) return;
    auto* c = new PBContainer(0);
    pbBuildMessageHeader(mgGroup, c, false);
    c->SetAckFlag(kNoAck);
    c->SetMessageType(kSolicitRecover);
    int node = n->nodeNum;
    auto* tracker = new PBPrmTrackingObject(c);
    if (tracker->HandOver(&node, 1, kPBPrmFlags, "PrmSendTo()", TRACE_ERROR) == 0)
      GS_TRACE(TRACE_FYI) << "Sent node " << n << " " << c << endl;
    c->DecrementReferenceCount();
  });
  DelayedJob::reschedule(kIntervalSecs, 0);
}

PBReRecoverTimer::PBReRecoverTimer(PBGroup* group)
    : DelayedJob("PBReRecoverTimer", 0, 0, 0), mgGroup(group) {
  group->reRecoverTimer = this;
}

PBReRecoverTimer::~PBReRecoverTimer() {
  if (mgGroup->reRecoverTimer == this) mgGroup->reRecoverTimer = nullptr;
}

void PBReRecoverTimer::reset() { DelayedJob::reschedule(kIntervalSecs, 0); }

void PBReRecoverTimer::main() {
  HA_ASSERT(mgGroup->reRecoverTimer == this);
  MGNodeInfo* CP = mgGroup->groupGL();
  // The members' deletions may have left the group without another leader
  // to ask since the timer was armed: nobody to ask again.
  if (!CP || CP->nodeNum == gMyNodeId.nodeNum) {
    GS_TRACE(TRACE_WARNING) << "Group " << mgGroup->currentGroupToken
                            << " has no other leader to ask for recovery; the timer ends" << endl;
    return;
  }
  pbs_send_ARQ(mgGroup, CP->nodeNum, kRecover);
  reset();
}

PBRePingTimer::PBRePingTimer(PBGroup* nsmg)
    : DelayedJob("PBRePingTimer", kIntervalSecs, 0, 0), mgNSMG(nsmg) {
  nsmg->rePingTimer = this;
}

PBRePingTimer::~PBRePingTimer() {
  if (mgNSMG->rePingTimer == this) mgNSMG->rePingTimer = nullptr;
}

void PBRePingTimer::trace() { _traceStream << "PBRePingTimer"; }

void PBRePingTimer::main() {
  HA_ASSERT(mgNSMG->rePingTimer == this);
  MGNodeInfo* CP = mgNSMG->groupGL();
  // The leader this job pings is a member a peer's messages may have removed
  // or made this node in the meantime (a take-over, a revival); a ping to
  // nobody or to this daemon itself would be refused by the library.
  if (!CP || CP->nodeNum == gMyNodeId.nodeNum) {
    GS_TRACE(TRACE_WARNING) << "The name-server group has no other leader to ping; the timer ends" << endl;
    return;
  }
  pbs_send_ARQ(mgNSMG, CP->nodeNum, kPing);
  DelayedJob::reschedule(kIntervalSecs, 0);
}
