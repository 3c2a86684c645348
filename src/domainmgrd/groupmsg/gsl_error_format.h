// The error message a voter attaches to its reject vote (the provider message
// of the vote), so that the proposer can name the node that refused and why.
// All numbers big-endian; offsets count from the message's first byte.
//
//   offset size field
//   0      1    marker: 16 or more (a segment starts below 16); 0x10
//   1      1    format version: 1
//   2      2    request code 257
//   4      4    total length of the message
//   8      8    node id of the rejecting node
//   16     4    node number of the rejecting node
//   20     4    error id (signed)
//   24     4    message set
//   28     4    message number
//   32     4    number of inserts n (at most CU_MAX_ERROR_ARGS)
//   36     4    offset of the first-failure id text (0: none)
//   40     4    offset of the catalog name text (0: none)
//   44     4    offset of the default text (0: none)
//   48     12n  inserts: u32 type (cu_error_arg_type_t), then 8 bytes: a
//               number (int and long as i64, long long as i64, double as its
//               IEEE bits) or, for a text, u32 offset and u32 length
//   ...         the texts, each with its NUL
//
// The whole message is at most kMaxGSLMsgSize bytes (a provider message of
// the group daemon holds 2048); texts that do not fit are cut.
#pragma once

#include <cstdint>

namespace dmg {

inline constexpr unsigned char kGSLMsgMarker = 0x10;
inline constexpr std::uint16_t kGSLMsgRequest = 257;
inline constexpr unsigned kGSLMsgHeaderSize = 48;
inline constexpr unsigned kGSLMsgInsertSize = 12;
inline constexpr unsigned kMaxGSLMsgSize = 2000;

}  // namespace dmg
