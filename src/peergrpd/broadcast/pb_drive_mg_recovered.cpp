#include "peergrpd/broadcast/pb_drive_mg_recovered.h"

#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_upcalls.h"
#include "peergrpd/runtime/ha_assert.h"

PBDriveMGRecovered::PBDriveMGRecovered(PBGroup* group)
    : DelayedJob("PBDriveMGRecovered", 0, 0, 0), mgGroup(group) {
  group->driveMGRecovered = this;
}

PBDriveMGRecovered::~PBDriveMGRecovered() {
  if (!mgGroup) return;  // ran already
  HA_ASSERT(mgGroup->driveMGRecovered == this);
  mgGroup->driveMGRecovered = nullptr;
}

void PBDriveMGRecovered::main() {
  HA_ASSERT(mgGroup->driveMGRecovered == this);
  if (!mgGroup->isNSGroup()) mgGroup->groupIsInRecovery = false;
  // The up-call may erase the group, and this job with it; unlink first so
  // that the loop's deletion after the run finds nothing to check.
  PBGroup* group = mgGroup;
  group->driveMGRecovered = nullptr;
  mgGroup = nullptr;
  KeepAfterRun();
  PBUp::MGRecovered(group);
  delete this;
}
