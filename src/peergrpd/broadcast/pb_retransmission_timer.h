// Resends a member's submitted message to the current group leader every 10
// seconds until the leader's broadcast answers it. Named by the group's
// retransmissionTimer.
#pragma once

#include "peergrpd/runtime/delayed_job.h"

class PBGroup;

class PBRetransmissionTimer : public DelayedJob {
 public:
  static constexpr unsigned long kIntervalSecs = 10;
  explicit PBRetransmissionTimer(PBGroup* group);
  ~PBRetransmissionTimer() override;
  void main() override;

  PBGroup* mgGroup;
};
