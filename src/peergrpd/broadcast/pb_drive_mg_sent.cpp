/*
 * Finds the group again by serial each time instead of keeping a pointer, because an up-call can
 * delete the record. The run checks that the broadcast is current, makes the owed MGSent call,
 * checks again, and only then reports the outcome.
 */
#include "peergrpd/broadcast/pb_drive_mg_sent.h"

#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_upcalls.h"
#include "peergrpd/runtime/trace_stream.h"

PBDriveMGSent::PBDriveMGSent(PBGroup* group, EPBAckFlag flag, SequenceNum broadcast)
    : DelayedJob("PBDriveMGSent", 0, 0, 0),
      groupSerial(group->Serial()),
      groupToken(group->currentGroupToken),
      broadcastNumber(broadcast),
      epbAckFlag(flag) {}

PBGroup* PBDriveMGSent::stillCurrent() const {
  PBGroup* group = PBGroup::FromSerial(groupSerial);
  if (!group) return nullptr;
  if (group->currentGroupToken != groupToken || group->highWaterMark != broadcastNumber) {
    if (TRACEABLE(TRACE_EVENT))
      GS_TRACE(TRACE_EVENT) << "PBDriveMGSent for broadcast " << broadcastNumber << " of " << groupToken
                            << " left alone: the group is at " << group->highWaterMark << " of "
                            << group->currentGroupToken << endl;
    return nullptr;
  }
  return group;
}

void PBDriveMGSent::main() {
  PBGroup* group = stillCurrent();
  if (!group) return;
  if (group->callMGSent) {
    // Cleared before the up-call, so that a broadcast started inside it can set the flag again
    // without having it wiped afterwards.
    group->callMGSent = false;
    PBUp::MGSent(group);
    // The up-call may have ended the group or started the next broadcast.
    group = stillCurrent();
    if (!group) return;
  }
  if (epbAckFlag == kNackableBroadcast || epbAckFlag == kAckRequired) {
    // One blackball turns the outcome into MGNack; flags that ask for no answer get neither call.
    if (group->blackBalled)
      PBUp::MGNack(group);
    else
      PBUp::MGAck(group);
  }
}
