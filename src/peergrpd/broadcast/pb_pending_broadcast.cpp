#include "peergrpd/broadcast/pb_pending_broadcast.h"

#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_drive_mg_sent.h"
#include "peergrpd/broadcast/pb_upcalls.h"
#include "peergrpd/broadcast/wire/pb_container.h"

PBPendingBroadcast::PBPendingBroadcast(PBContainer* container, PBGroup* group)
    : PBPrmTrackingObject(container),
      groupSerial(group->Serial()),
      broadcastNumber(container->SequenceNumber()) {
  group->pbPendingBroadcast = this;
}

PBPendingBroadcast::~PBPendingBroadcast() {
  PBGroup* group = PBGroup::FromSerial(groupSerial);
  if (!group) return;
  if (group->pbPendingBroadcast == this) group->pbPendingBroadcast = nullptr;
  // Only the multicast of the group's current broadcast ends it; an earlier
  // copy completing late must not end a newer broadcast.
  if (group->callMGSent && group->ackReason != kAckHack && broadcastNumber == group->highWaterMark) {
    if (completing) {
      group->callMGSent = false;
      PBUp::MGSent(group);
    } else {
      // Deleted by its owner in the middle of other work: the up-call waits
      // for the loop.
      new PBDriveMGSent(group, kNoAck, broadcastNumber);
    }
  }
}

void PBPendingBroadcast::PrmResultIs(const void* result) {
  completing = true;
  PBPrmTrackingObject::PrmResultIs(result);
}
