// A one-shot job that makes the up-calls at the end of a broadcast from the
// dispatch loop: MGSent when still owed, then, for an acknowledged flag,
// MGNack or MGAck.
//
// The job names the one broadcast it was made for: the group record (by
// serial), the group's token and the broadcast's sequence number. When it
// runs, a deleted record, another token or a newer broadcast (the record's
// high water mark moved on) makes it do nothing: a leftover job must never end
// the broadcast that followed its own.
//
// Dispatch thread only; created with new, deleted by the loop after main.
#pragma once

#include <cstdint>

#include "peergrpd/broadcast/wire/pb_wire_format.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/group_id.h"
#include "peergrpd/runtime/sequence_num.h"

class PBGroup;

class PBDriveMGSent : public DelayedJob {
 public:
  // For the group's broadcast `broadcast`, due at once.
  PBDriveMGSent(PBGroup* group, EPBAckFlag flag, SequenceNum broadcast);
  void main() override;

  std::uint64_t groupSerial;
  GroupId groupToken;
  SequenceNum broadcastNumber;
  EPBAckFlag epbAckFlag;

 private:
  // The record, when the broadcast is still its current one; else null.
  PBGroup* stillCurrent() const;
};
