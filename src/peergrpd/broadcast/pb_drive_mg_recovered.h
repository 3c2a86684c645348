// The job that makes the MGRecovered up-call when a leader's recovery ends,
// from the dispatch loop. Named by the group's driveMGRecovered.
#pragma once

#include "peergrpd/runtime/delayed_job.h"

class PBGroup;

class PBDriveMGRecovered : public DelayedJob {
 public:
  explicit PBDriveMGRecovered(PBGroup* group);
  ~PBDriveMGRecovered() override;
  void main() override;

  PBGroup* mgGroup;
};
