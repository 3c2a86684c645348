// tavccp_ced: an error detail record the daemon builds (from a catalog message
// or an error object) and copies into a response. Fields in the daemon's order:
//
//   0   u32  length of what follows the first 12 bytes
//   4   u32  offset of the message text, counted from byte 12
//   8   u32  number of arguments, at most 8
//   12  16 x number  argument descriptors (response_records.h); a string
//                    argument's offset counts from byte 12
//   ... the message text, NUL-terminated, then each string argument,
//       NUL-terminated, in argument order
//
// In a response the bytes from 12 on are copied to the record's variable part:
// rsp_args_off points at the first descriptor (none without arguments),
// rsp_msg_off at the text, and string offsets count from the record start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "proto/wire/byte_order.h"

namespace tavp {

inline constexpr std::size_t kCedHeadSize = 12;
inline constexpr std::size_t kCedMaxArgs = 8;

// One argument of an error detail.
struct ErrorArg {
  std::uint32_t kind = 0;  // kArgInt32, kArgInt64, kArgString or another kind
  std::uint64_t value = 0; // the number (int32 kinds in the low half)
  std::string text;        // kArgString
};

struct ErrorDetail {
  std::string message;
  std::vector<ErrorArg> args;
};

// The record of `d` (at most 8 arguments; more are cut off) in order `o`.
std::vector<std::uint8_t> encode_ced(const ErrorDetail& d, ByteOrder o);

// Reads a record of `size` bytes. False when a length, offset or count does
// not fit or a text has no terminator within the record.
bool decode_ced(const void* ced, std::size_t size, ByteOrder o, ErrorDetail& d);

// Bytes a ced's variable part takes in a response (its bytes after the head,
// rounded up to 8).
std::size_t ced_response_size(const std::vector<std::uint8_t>& ced, ByteOrder o);

// Copies the ced's variable part into the response record `rsp` at `at`
// (which must have ced_response_size bytes free) and sets rsp_msg_off,
// rsp_args_off and rsp_nargs, moving string offsets to count from the record.
void place_ced_in_response(const std::vector<std::uint8_t>& ced, std::uint8_t* rsp, std::size_t at, ByteOrder o);

// The error detail a response record of `size` bytes carries (its message,
// arguments). False when an offset or count of the record does not fit.
bool decode_response_detail(const void* rsp, std::size_t size, ByteOrder o, ErrorDetail& d);

}  // namespace tavp
