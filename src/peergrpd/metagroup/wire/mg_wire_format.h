// The metagroup messages between group daemons: the type byte after the
// broadcast header and the payload of each type.
//
// A metagroup message is a broadcast-layer message (pb_wire_format.h) whose
// byte 14 (mgMessageHeader) holds the EMGMessageType and byte 15 the sender's
// code level; the payload starts at byte 16. Every multi-byte field is an
// unsigned 16-bit value in the sender's byte order, which bits 6 and 7 of the
// ack-flag byte announce; a receiver converts before reading (mg_wire_codec.h).
// Offsets below count from the start of the payload.
//
// kInsertBcastP1 (n old members, m new nodes):
//   0       2   numOldNodes = n
//   2       2   numNewNodes = m
//   4       2n  old members' node numbers, member-list order (GL first)
//   4+2n    2m  new nodes' node numbers, strictly ascending
//   4+2n+2m 2m  new nodes' incarnations, name-server group only (group number 0)
//
// kDeleteBcast and kTakeOverBcastP2 (k nodes):
//   0       2   sender: the GL, or the GL-to-be when the GL itself is leaving
//   2       2   numNodes = k
//   4       2k  node numbers to delete, ascending
//
// Group dump (g records):
//   0       4   name-server message type (written by the name server)
//   4       2   sender's node number      (written by the name server)
//   6       2   sender's incarnation      (written by the name server)
//   8       4   unused
//   12      2   numGroups = g
//   14      24g records:
//                 0  2  group number
//                 2  2  group incarnation
//                 4  17 group name, zero-terminated (at most 16 characters)
//                 21 1  1 when the sender leads the group, else 0
//                 22 2  the group's high-water mark on the sender
//
// Every other type has an empty payload.
#pragma once

#include <cstdint>

#include "peergrpd/broadcast/wire/pb_wire_format.h"

enum EMGMessageType : std::uint8_t {
  kInsertRequest = 0,
  kInsertBcastP1 = 1,
  kInsertCommit = 2,
  kInsertAbortMG = 3,
  kDeleteBcast = 4,
  kDeleteRequest = 5,
  kDeleteDone = 6,
  kGroupDumpMessage = 7,
  kIAmNotGL = 8,
  kTakeOverBcastP2 = 9,
};
constexpr std::uint8_t kMGLastMessageType = kTakeOverBcastP2;

namespace mgwire {

// Node numbers index tables of this many entries; a larger one is malformed.
constexpr unsigned int kMaxNodeNumber = 4095;

constexpr unsigned int kEntryLength = 2;

constexpr unsigned int kP1NumOldNodes = 0;
constexpr unsigned int kP1NumNewNodes = 2;
constexpr unsigned int kP1Nodes = 4;

constexpr unsigned int kDeleteSender = 0;
constexpr unsigned int kDeleteNumNodes = 2;
constexpr unsigned int kDeleteNodes = 4;

constexpr unsigned int kDumpNsType = 0;
constexpr unsigned int kDumpSenderNode = 4;
constexpr unsigned int kDumpSenderIncarnation = 6;
constexpr unsigned int kDumpNumGroups = 12;
constexpr unsigned int kDumpRecords = 14;

constexpr unsigned int kDumpRecordLength = 24;
constexpr unsigned int kDumpGroupNum = 0;
constexpr unsigned int kDumpGroupIncarnation = 2;
constexpr unsigned int kDumpName = 4;
constexpr unsigned int kDumpNameLength = 17;  // 16 characters and the zero byte
constexpr unsigned int kDumpNameChars = kDumpNameLength - 1;
constexpr unsigned int kDumpAmIGL = 21;
constexpr unsigned int kDumpSeqNum = 22;

// Payload lengths, unwrapped (the 16-bit forms are in mg_wire_codec.h).
constexpr std::uint32_t InsertP1Length(bool nsGroup, std::uint32_t n, std::uint32_t m) {
  return kP1Nodes + kEntryLength * n + kEntryLength * m + (nsGroup ? kEntryLength * m : 0);
}
constexpr std::uint32_t DeleteLength(std::uint32_t k) { return kDeleteNodes + kEntryLength * k; }
constexpr std::uint32_t GroupDumpLength(std::uint32_t g) { return kDumpRecords + kDumpRecordLength * g; }

// What one message can carry (kPBPayloadLength bytes of payload).
constexpr std::uint32_t kMaxDeleteNodes = (kPBPayloadLength - kDeleteNodes) / kEntryLength;
constexpr std::uint32_t kMaxDumpRecords = (kPBPayloadLength - kDumpRecords) / kDumpRecordLength;
static_assert(kMaxDumpRecords == 623);

}  // namespace mgwire
