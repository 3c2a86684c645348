// A one-shot job that makes the up-calls at the end of a broadcast from the
// dispatch loop: MGSent when still owed, then, for an acknowledged flag,
// MGNack or MGAck. It names its group by serial, so a group deleted
// meanwhile is simply not called.
#pragma once

#include <cstdint>

#include "peergrpd/broadcast/wire/pb_wire_format.h"
#include "peergrpd/runtime/delayed_job.h"

class MGGroup;

class PBDriveMGSent : public DelayedJob {
 public:
  PBDriveMGSent(MGGroup* group, EPBAckFlag flag);
  void main() override;

  std::uint64_t groupSerial;
  EPBAckFlag epbAckFlag;
};
