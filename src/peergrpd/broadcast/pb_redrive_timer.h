// The periodic job that lets the messaging library resend what is due, every
// 15 seconds for the daemon's life. Exactly one exists (made by pbs_init).
#pragma once

#include "peergrpd/runtime/delayed_job.h"

class PBRedrivePrmTimer : public DelayedJob {
 public:
  static constexpr unsigned long kIntervalSecs = 15;
  PBRedrivePrmTimer();
  void main() override;
};
