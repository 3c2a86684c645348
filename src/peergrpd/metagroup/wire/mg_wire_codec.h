// Reading, writing and byte-swapping the metagroup payloads of
// mg_wire_format.h at their offsets, in an explicit byte order.
//
// Pure functions over caller buffers: a reader is handed the payload and its
// length and never reads beyond it; a writer is handed a buffer at least as
// long as the payload it writes. A reader checks what the receiving protocol
// relies on (exact length, node numbers below 4096, the order of new nodes)
// and says what was wrong, so that the caller traces it and drops the message.
#pragma once

#include <cstdint>
#include <vector>

#include "peergrpd/metagroup/wire/mg_wire_format.h"
#include "peergrpd/runtime/byte_order.h"
#include "peergrpd/runtime/group_id.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/sequence_num.h"

// What a reader found wrong with a payload.
struct MGPayloadFault {
  enum Kind : std::uint8_t {
    kNone = 0,
    kTooShort,        // shorter than its fixed part
    kWrongLength,     // the counts call for `expected` bytes, `actual` came
    kNodeOutOfRange,  // node number `first` is 4096 or more
    kNotSorted,       // new nodes `first`, `second` are not strictly ascending
    kRepeated,        // node `first` is listed twice
    kNameNotEnded,    // a group name without its zero byte
  };
  Kind kind = kNone;
  std::uint32_t expected = 0;
  std::uint32_t actual = 0;
  std::uint16_t first = 0;
  std::uint16_t second = 0;
  explicit operator bool() const { return kind != kNone; }
};

// The 16-bit sizes of the protocol (a size beyond 0xFFFF wraps, as on the
// wire's length arithmetic); callers check mgwire limits first.
std::uint16_t MGInsertBcastP1MessageSize(GroupId group, std::uint16_t n, std::uint16_t m);
std::uint16_t MGDeleteMessageSize(std::uint16_t k);
std::uint16_t MGGroupDumpMessageSize(std::uint16_t g);

// ---- phase-1 insertion ----
struct MGInsertP1 {
  std::vector<std::uint16_t> oldNodes;
  std::vector<std::uint16_t> newNodes;
  // One per new node, name-server group only.
  std::vector<SequenceNum> newIncarnations;
};
// The counts at the payload's start; false when shorter than 4 bytes.
bool mgReadInsertP1Counts(const std::uint8_t* payload, std::uint32_t length, ByteOrder order,
                          std::uint16_t* n, std::uint16_t* m);
// Reads and checks a whole phase-1 payload: exact length, node numbers below
// 4096, new nodes strictly ascending, no node listed twice.
MGPayloadFault mgReadInsertP1(const std::uint8_t* payload, std::uint32_t length, bool nsGroup,
                              ByteOrder order, MGInsertP1* out);
// Writes mgwire::InsertP1Length(nsGroup, old, new) bytes; incarnations are
// written for the name-server group only (missing ones as Nil).
void mgWriteInsertP1(std::uint8_t* payload, const MGInsertP1& p1, bool nsGroup, ByteOrder order);
// Converts from the other byte order: counts, then every whole node entry and
// incarnation the length holds.
void mgSwapInsertP1InPlace(std::uint8_t* payload, std::uint32_t length, bool nsGroup);

// ---- delete (and the name server's take-over phase 2) ----
struct MGDeletePayload {
  std::uint16_t sender = 0;
  std::vector<std::uint16_t> nodes;
};
// Exact length 4 + 2k, node numbers below 4096, no node listed twice (a
// receiver counts what each listed node leaves behind: a repeat would count
// one node's share twice).
MGPayloadFault mgReadDelete(const std::uint8_t* payload, std::uint32_t length, ByteOrder order,
                            MGDeletePayload* out);
void mgWriteDelete(std::uint8_t* payload, const MGDeletePayload& d, ByteOrder order);
void mgSwapDeleteInPlace(std::uint8_t* payload, std::uint32_t length);

// ---- group dump ----
// One record as values.
class MGGroupDump {
 public:
  MGGroupDump() = default;
  // The name is cut to 16 characters; callers refuse longer names first.
  MGGroupDump(GroupId id, const char* name, bool amIGL, SequenceNum seqNum);

  GroupId groupId() const { return _groupId; }
  const char* name() const { return _name; }
  bool amIGL() const { return _amIGL != 0; }
  SequenceNum seqNum() const { return _seqNum; }

  GroupId _groupId;
  char _name[mgwire::kDumpNameLength] = {};
  std::uint8_t _amIGL = 0;
  SequenceNum _seqNum;
};
void mgWriteGroupDump(std::uint8_t* record, const MGGroupDump& d, ByteOrder order);
// False (name ended at 16 characters) when the name has no zero byte.
bool mgReadGroupDump(const std::uint8_t* record, ByteOrder order, MGGroupDump* out);
// The record count; false when shorter than 14 bytes.
bool mgReadGroupDumpCount(const std::uint8_t* payload, std::uint32_t length, ByteOrder order,
                          std::uint16_t* count);
// Exact length 14 + 24g and every name zero-terminated.
MGPayloadFault mgCheckGroupDump(const std::uint8_t* payload, std::uint32_t length, ByteOrder order);
void mgWriteGroupDumpCount(std::uint8_t* payload, std::uint16_t count, ByteOrder order);
// Swaps group id and sequence number of one record.
void decodeEndian_MGGroupDump(std::uint8_t* record);
// Swaps the sender's node id at offset 4, the count at 12 and every whole
// record the length holds.
void mgSwapGroupDumpInPlace(std::uint8_t* payload, std::uint32_t length);
