// The library's datagram on the wire. All fields are big-endian (network
// order), fixed width, packed, at the offsets given; nothing is a memory image.
//
// Common header, 20 bytes, first in every datagram:
//   off size field
//     0    4 magic     0x4B5A504D ("KZPM")
//     4    1 version   1
//     5    1 kind      1 data, 2 ack
//     6    1 domain    the sender's token domain: 0 peer, 1 server side of a
//                      management domain, 2 managed-node side
//     7    1 reserved  0
//     8    2 dstNode   node number the sender addressed (checked, never trusted
//                      as an identity)
//    10    2 reserved  0
//    12    8 boot      the sending instance's id (changes when it restarts)
//
// Data, after the common header (16 bytes), then `length` message bytes:
//    20    4 seq       1, 2, 3 ... per sending instance and destination
//    24    4 base      lowest seq still unsettled at the sender when sent
//    28    4 flags     the caller's flag word, carried unchanged
//    32    4 length    message bytes that follow (0..15000)
//
// Ack, after the common header (12 bytes):
//    20    8 ackedBoot the data sender's boot being acknowledged
//    28    4 seq       the data seq acknowledged
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzprm::wire {

constexpr uint32_t kMagic = 0x4B5A504D;
constexpr uint8_t kVersion = 1;

enum class Kind : uint8_t { kData = 1, kAck = 2 };

constexpr size_t kCommonSize = 20;
constexpr size_t kDataHeaderSize = kCommonSize + 16;
constexpr size_t kAckSize = kCommonSize + 12;
constexpr size_t kMaxPayload = 15000;
constexpr size_t kMaxDatagram = kDataHeaderSize + kMaxPayload;

// Decoded fields, in host order.
struct Common {
  Kind kind = Kind::kData;
  uint8_t domain = 0;
  uint16_t dstNode = 0;
  uint64_t boot = 0;
};

struct DataHeader {
  Common common;
  uint32_t seq = 0;
  uint32_t base = 0;
  uint32_t flags = 0;
  uint32_t length = 0;
};

struct Ack {
  Common common;
  uint64_t ackedBoot = 0;
  uint32_t seq = 0;
};

}  // namespace kzprm::wire
