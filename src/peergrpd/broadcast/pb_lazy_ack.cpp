#include "peergrpd/broadcast/pb_lazy_ack.h"

#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/broadcast/pb_static.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

int pbs_lazy_ack(PBGroup* group, PBContainer* container, unsigned int latency) {
  HA_ASSERT(NULL != group && NULL != container && NULL != container->MessageBytes());
  if (group->weAreTheGL) return 0;
  PBMessageHeader h = container->Header();
  HA_ASSERT(kMetagroupBroadcast == h.messageType || kSupplicantBroadcast == h.messageType);
  if (h.group != group->currentGroupToken)
    GS_TRACE(TRACE_WEIRD) << "Message and group have different group ids" << endl;
  if (h.sequenceNumber != group->highWaterMark)
    GS_TRACE(TRACE_WEIRD) << "Message is not the latest message in the group" << endl;
  if (group->pbLazyAck)
    group->pbLazyAck->reschedule(container, latency);
  else
    new PBLazyAck(group, container, latency);
  return 0;
}

PBLazyAck::PBLazyAck(PBGroup* g, PBContainer* c, unsigned long ms)
    : DelayedJob("PBLazyAck", ms / 1000, (ms % 1000) * 1000, 0), group(g), container(c) {
  HA_ASSERT(NULL != c && NULL != c->MessageBytes() && NULL != g);
  HA_ASSERT(NULL == g->pbLazyAck);
  group->pbLazyAck = this;
  container->IncrementReferenceCount();
}

PBLazyAck::~PBLazyAck() {
  HA_ASSERT(group->pbLazyAck == this);
  group->pbLazyAck = nullptr;
  container->DecrementReferenceCount();
}

void PBLazyAck::reschedule(PBContainer* c, unsigned long latency) {
  c->IncrementReferenceCount();
  container->DecrementReferenceCount();
  container = c;
  TimeClass delay(latency / 1000, (latency % 1000) * 1000);
  TimeClass deadline = DelayedJob::getCurrentTime() + delay;
  if (!IsQueued() || deadline < DueTime()) DelayedJob::reschedule(delay);
}

void PBLazyAck::main() {
  HA_ASSERT(group->pbLazyAck == this);
  PBMessageHeader acked = container->Header();
  if (acked.group != group->currentGroupToken || acked.sequenceNumber > group->highWaterMark) {
    // The group moved on under us (a new token, an un-got broadcast): nothing
    // to acknowledge any more.
    GS_TRACE(TRACE_WEIRD) << "Lazy ACK of " << container << " dropped: group is now "
                          << group->currentGroupToken << " HWM " << group->highWaterMark << endl;
    return;
  }
  MGNodeInfo* gl = group->groupGL();
  // A group whose member list is empty has no leader to send to, and a
  // leader acknowledging to itself would hand the library a message for its
  // own node, which it refuses.
  if (!gl || gl->nodeNum == gMyNodeId.nodeNum) return;
  auto* ack = new PBContainer(0);
  PBMessageHeader h = pbBuildMessageHeader(group, ack, false);
  h.domain = acked.domain;
  h.sequenceNumber = acked.sequenceNumber;
  h.lowWaterMark = acked.lowWaterMark;
  h.ackFlag.setAckFlag(kUnusedAckType);
  h.messageType = kAck;
  ack->SetHeader(h);
  ack->SetMgMessageHeader(container->MgMessageHeader());
  int node = gl->nodeNum;
  // The tracker keeps the ACK's own bytes alive while the library holds
  // them; the acknowledged broadcast stays in the recovery cache anyway.
  auto* tracker = new PBPrmTrackingObject(ack);
  if (tracker->HandOver(&node, 1, kPBPrmFlags, "PrmSendTo()", TRACE_ERROR) == 0)
    if (TRACEABLE(TRACE_TRAFFIC)) GS_TRACE(TRACE_TRAFFIC) << "Sent node " << node << " an ACK in " << ack << endl;
  ack->DecrementReferenceCount();
}
