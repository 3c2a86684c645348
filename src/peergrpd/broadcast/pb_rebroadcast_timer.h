// Resends the group leader's pending broadcast to the members whose
// acknowledgements are missing, after the current rebroadcast delay, until
// the broadcast ends (the group's rebroadcastTimer names it meanwhile).
#pragma once

#include "peergrpd/runtime/delayed_job.h"

class PBGroup;

class PBRebroadcastTimer : public DelayedJob {
 public:
  explicit PBRebroadcastTimer(PBGroup* group);
  ~PBRebroadcastTimer() override;
  void reset();
  void main() override;

  // The delay before the next resend: the first interval while a send to all
  // members is still going out in batches, else the next interval.
  static void getRBInterval(PBGroup* grp, int* secs, int* usecs);

  PBGroup* mgGroup;
};
