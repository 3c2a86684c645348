// The three recovery timers, each bound to one group through its own field:
// the leader's SOLICIT-RECOVER to members that still owe a RECOVER (every 8 s,
// the first at once after a take-over),
// a member's RECOVER to its new leader (at once, then every 10 s), and a
// name-server-group member's PING to a leader that came back (every 10 s).
// Each repeats until destroyed; its destructor clears the group's field.
#pragma once

#include "peergrpd/runtime/delayed_job.h"

class PBGroup;

class PBSolicitRecoverTimer : public DelayedJob {
 public:
  static constexpr unsigned long kIntervalSecs = 8;
  // First due firstSecs from now (a leader that just took over asks at once:
  // members that learnt of the old leader's failure first have already sent
  // their RECOVER, which it could not take yet), then every kIntervalSecs.
  explicit PBSolicitRecoverTimer(PBGroup* group, unsigned long firstSecs = kIntervalSecs);
  ~PBSolicitRecoverTimer() override;
  void main() override;

  PBGroup* mgGroup;
};

class PBReRecoverTimer : public DelayedJob {
 public:
  static constexpr unsigned long kIntervalSecs = 10;
  explicit PBReRecoverTimer(PBGroup* group);
  ~PBReRecoverTimer() override;
  void reset();
  void main() override;

  PBGroup* mgGroup;
};

class PBRePingTimer : public DelayedJob {
 public:
  static constexpr unsigned long kIntervalSecs = 10;
  explicit PBRePingTimer(PBGroup* nsmg);
  ~PBRePingTimer() override;
  void main() override;
  void trace() override;

  PBGroup* mgNSMG;
};
