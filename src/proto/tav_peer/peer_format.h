// Messages between the monitoring daemons of different nodes: every fragment
// starts with the 48-byte header below, is followed by at most 4024 data bytes
// and, for commands and select-and-monitor answers, by a block of resource
// handle records. Every integer is in the sender's byte order, which byte 1 of
// the header names; the receiver converts (peer_convert.h) before it reads.
//
// Header (offsets from the fragment start):
//    0 u8  version 1
//    1 u8  byte order: low two bits 1 big-endian, 2 little-endian sender
//    2 u8  class 1 (one peer)
//    3 u8  kind 1 to 10 (below)
//    4 u32 sequence number of the sender's send block (same in all fragments)
//    8 u64 incarnation of the sending daemon (same in all fragments)
//   16 u32 index of the sender's send block
//   20 u16 fragment number, from 1
//   22 u16 fragment count
//   24 u32 data bytes after the header in this fragment (at most 4024)
//   28 u16 offset of the handle block from the fragment start, 0 when none
//   30 u16 handle records in that block
//   32 u16 registration refresh flag (commands), else 0
//   34 14 bytes neither read nor converted (0)
// The handle block lies after the data: offset at least 48 + data length.
//
// Kinds and their records (at the start of each fragment's data unless said):
//  1 command: the peer command record, cut across fragments (peer_records.h),
//    then 24-byte handle records {20-byte handle, u16 slot, u16 flags} in the
//    handle blocks of the last fragment and of fragments of their own.
//  2 response: the joined data of all fragments is a stream of frames {u32
//    length n, u32 0, n bytes of a client-protocol response record}; a frame's
//    8-byte prefix never crosses a fragment, the record may.
//  3 select-and-monitor answer: 24-byte record in the first fragment {u32 result
//    code, u32 id1, u32 id2, u32 answer type, u64 value}; 20-byte handles in the
//    handle blocks (offset 72 in the first fragment, 48 in the others, at most
//    200 each); with a result code the first fragment's handle offset holds a
//    NUL-terminated text instead (at most 4000 bytes with the NUL; this daemon
//    sends none, a lone NUL) and no handles.
//  4 reject, 16 bytes: u32 1, u32 id1, u32 id2, u16 command code, u8 kind, u8 0.
//  5, 6 managed node's peer domain, one complete record per fragment:
//    u16 ids present, u16 id count, u16 name length (NUL included), u16 name
//    offset; short form (5): u64 cluster id at 8, ids from 16; long form (6):
//    u32 active version at 8, u32 0, u64 cluster id at 16, ids from 24; then the
//    name. Without ids, 8 zero bytes stand where the first would.
//  7 active version, 16 bytes: u32 version, three u32 0.
//  8 class list: u16 count n, u16 offset of the name area (4 + 12n), n entries
//    {u32 class id, u32 definition version, u16 name offset in the area, u16 name
//    length with NUL}, the names.
//  9 class-definition fetch: u32 class id, u32 version, u16 name length (NUL
//    included), u16 0, the name.
// 10 class-definition reply, one complete record per fragment: u32 class id,
//    u32 version, u32 file size (0 when not found), u16 not-found flag, u16 name
//    length, u16 name offset (24), u16 piece length, u16 piece offset (24 + name
//    length, 0 without a piece), u16 0, the name, the piece of the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/wire/byte_order.h"

namespace tpeer {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kHeaderSize = 48;
inline constexpr std::size_t kMaxData = 4024;
inline constexpr std::size_t kMaxFragment = kHeaderSize + kMaxData;  // 4072
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::uint8_t kClassPeer = 1;
inline constexpr std::uint8_t kClassAll = 2;
inline constexpr std::uint8_t kOrderBig = 1;
inline constexpr std::uint8_t kOrderLittle = 2;

// Fragments of one message the receiver keeps; a message that needs more is
// dropped (16 MB of command data or 340000 handles).
inline constexpr std::uint16_t kMaxFragments = 4096;

enum Kind : std::uint8_t {
  kCommand = 1,
  kResponse = 2,
  kSamiResponse = 3,
  kReject = 4,
  kMnPdShort = 5,
  kMnPdLong = 6,
  kActiveVersion = 7,
  kClassList = 8,
  kCdefFetch = 9,
  kCdefReply = 10,
};
inline bool kind_is_valid(std::uint8_t k) { return k >= kCommand && k <= kCdefReply; }

// Header offsets.
enum : std::size_t {
  kOffVersion = 0, kOffOrder = 1, kOffClass = 2, kOffKind = 3, kOffSeqno = 4, kOffIncarnation = 8,
  kOffSmbIndex = 16, kOffFragNo = 20, kOffFragCount = 22, kOffDataLen = 24, kOffRhOffset = 28,
  kOffRhCount = 30, kOffRegFlag = 32,
};

// Handle records.
inline constexpr std::size_t kHandleSize = 20;
inline constexpr std::size_t kPmrSize = 24;
// Command handle records that fill a fragment of their own (168 x 24 > 4024).
inline constexpr std::size_t kPmrPerFragment = 167;
// Select-and-monitor handles per fragment.
inline constexpr std::size_t kSamiHandlesPerFragment = 200;
// The error text of a select-and-monitor answer, its NUL included: it fills the
// first fragment behind the 24-byte record (72 + 4000 = 4072).
inline constexpr std::size_t kMaxSamiText = 4000;

// Record sizes.
inline constexpr std::size_t kPmcFixed = 32;
inline constexpr std::size_t kPmcSections = 4;
inline constexpr std::size_t kPrhSize = 8;
inline constexpr std::size_t kPrtSize = 24;
inline constexpr std::size_t kPsrSize = 24;
inline constexpr std::size_t kPrrSize = 16;
inline constexpr std::size_t kPpdrShortFixed = 16;
inline constexpr std::size_t kPpdrLongFixed = 24;
inline constexpr std::size_t kPavSize = 16;
inline constexpr std::size_t kPclrEntry = 12;
inline constexpr std::size_t kPfcFixed = 12;
inline constexpr std::size_t kCdefFixed = 24;

// Function levels and the record a peer of that level reads.
inline constexpr std::uint16_t kOwnFunctionLevel = 11;

// The order code of the header for a byte order, and back.
inline std::uint8_t order_code(ByteOrder o) { return o == ByteOrder::kBig ? kOrderBig : kOrderLittle; }
inline ByteOrder order_of_code(std::uint8_t c) { return (c & 3) == kOrderBig ? ByteOrder::kBig : ByteOrder::kLittle; }

}  // namespace tpeer
