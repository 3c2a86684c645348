// On a quiet group leader, resends the last unconfirmed broadcast with an
// acknowledgement required to the members still below it (a sync). At most
// one per group, named by the group's inactivityTimer.
#pragma once

#include "peergrpd/runtime/delayed_job.h"

class PBGroup;

class PBInactivityTimer : public DelayedJob {
 public:
  explicit PBInactivityTimer(PBGroup* group);
  ~PBInactivityTimer() override;
  void reset();
  void main() override;

  // "COHORTD_INACTIVITY_TIMER" seconds, read once; unset or 0 gives 10 in a
  // cluster domain and 20 elsewhere.
  static unsigned long getIATSecs();

  PBGroup* mgGroup;
};
