// One multicast of a group leader's broadcast, followed until the library's
// final result. The group's pbPendingBroadcast names the latest; an earlier
// one stays with the library until its own result. When the multicast of the
// group's current broadcast completes, the owed MGSent up-call is made (from
// the result job, or, when the object is deleted by its owner, from a job).
#pragma once

#include <cstdint>

#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/runtime/sequence_num.h"

class PBGroup;

class PBPendingBroadcast : public PBPrmTrackingObject {
 public:
  PBPendingBroadcast(PBContainer* container, PBGroup* group);
  ~PBPendingBroadcast() override;
  void PrmResultIs(const void* result) override;
  // Leaves the group alone from now on: no link, no up-call when it ends.
  void Detach() { groupSerial = 0; }

 private:
  std::uint64_t groupSerial;
  SequenceNum broadcastNumber;
  bool completing = false;
};
