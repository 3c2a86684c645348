#include "peergrpd/broadcast/pb_drive_mg_sent.h"

#include "peergrpd/broadcast/pb_upcalls.h"
#include "peergrpd/metagroup/mg_group.h"

PBDriveMGSent::PBDriveMGSent(MGGroup* group, EPBAckFlag flag)
    : DelayedJob("PBDriveMGSent", 0, 0, 0), groupSerial(group->Serial()), epbAckFlag(flag) {}

void PBDriveMGSent::main() {
  MGGroup* group = MGGroup::FromSerial(groupSerial);
  if (!group) return;
  if (group->callMGSent) {
    group->callMGSent = false;
    PBUp::MGSent(group);
    group = MGGroup::FromSerial(groupSerial);
    if (!group) return;
  }
  if (epbAckFlag == kNackableBroadcast || epbAckFlag == kAckRequired) {
    if (group->blackBalled)
      PBUp::MGNack(group);
    else
      PBUp::MGAck(group);
  }
}
