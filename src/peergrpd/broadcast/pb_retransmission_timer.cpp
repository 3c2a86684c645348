#include "peergrpd/broadcast/pb_retransmission_timer.h"

#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/broadcast/pb_static.h"
#include "peergrpd/broadcast/pb_submission.h"
#include "peergrpd/broadcast/prm/pb_prm.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

PBRetransmissionTimer::PBRetransmissionTimer(PBGroup* group)
    : DelayedJob("PBRetransmissionTimer", kIntervalSecs, 0, 0), mgGroup(group) {
  group->retransmissionTimer = this;
}

PBRetransmissionTimer::~PBRetransmissionTimer() {
  if (mgGroup->retransmissionTimer == this) mgGroup->retransmissionTimer = nullptr;
}

void PBRetransmissionTimer::main() {
  HA_ASSERT(mgGroup->pendingMessage != 0 && mgGroup->retransmissionTimer == this);
  PBContainer* msg = mgGroup->pendingMessage;
  PBMessageHeader h = msg->Header();
  h.domain = mgGroup->currentDomainId;
  h.group = mgGroup->currentGroupToken;
  msg->SetHeader(h);
  MGNodeInfo* gl = mgGroup->groupGL();
  if (!gl || gl->nodeNum == gMyNodeId.nodeNum) {
    // An empty member list has nobody to send to, and a submission to this
    // daemon as leader is ended by the leader change that made it so, not
    // sent to itself: wait for the next turn.
    DelayedJob::reschedule(kIntervalSecs, 0);
    return;
  }
  int leader = gl->nodeNum;
  // The new object may be refused: keep it only while the library holds it,
  // and leave the group's link on the earlier sending then.
  PBPendingType1* earlier = mgGroup->pbPendingType1;
  auto* sending = new PBPendingType1(msg, mgGroup);
  int rc = sending->HandOverOnce(&leader, 1, kPBPrmFlags);
  if (rc == 0) {
    GS_TRACE(TRACE_FYI) << "Sent node " << leader << " another copy of " << msg << endl;
    DelayedJob::reschedule(kIntervalSecs, 0);
    return;
  }
  // A refused resend gives the submission up; this job is not rescheduled,
  // so it ends after this run and the group is left without either.
  int err = PBPrmErrno();
  GS_TRACE(TRACE_WARNING) << "PrmSentTo() failed with rc = " << rc << ", PrmErrno = " << err << "("
                          << PBPrmStrerror(err) << ")" << endl;
  delete sending;
  mgGroup->pbPendingType1 = earlier;
  mgGroup->pendingMessage = nullptr;
  msg->DecrementReferenceCount();
  // What was submitted behind it goes now, as after any end of a submission;
  // that submission makes the group's next job and deletes this one, so
  // nothing may follow.
  pbSubmitNextWaiting(mgGroup);
}
