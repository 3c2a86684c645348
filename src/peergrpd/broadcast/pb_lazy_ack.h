// A member's delayed acknowledgement of the group leader's latest broadcast:
// at most one per group, registered in the group's pbLazyAck from
// construction to destruction. It holds one reference on the broadcast it
// will acknowledge; deleting it before it runs cancels the acknowledgement.
#pragma once

#include "peergrpd/runtime/delayed_job.h"

class PBGroup;
class PBContainer;

class PBLazyAck : public DelayedJob {
 public:
  PBLazyAck(PBGroup* group, PBContainer* container, unsigned long milliSeconds);
  ~PBLazyAck() override;
  // Takes the newer broadcast; the deadline only ever moves earlier.
  void reschedule(PBContainer* container, unsigned long latency);
  // Sends the ACK to the group leader.
  void main() override;

  PBGroup* group;
  PBContainer* container;
};
