// The job that makes the MGRecovered up-call when a leader's recovery ends,
// from the dispatch loop. Named by the group's driveMGRecovered.
#pragma once

#include "peergrpd/runtime/delayed_job.h"

class MGGroup;

class PBDriveMGRecovered : public DelayedJob {
 public:
  explicit PBDriveMGRecovered(MGGroup* group);
  ~PBDriveMGRecovered() override;
  void main() override;

  MGGroup* mgGroup;
};
