// Tag-length-value items, the layout every record between the authentication
// daemon and its clients, and every credential between hosts, is made of.
// All numbers are big-endian; items follow each other without padding:
//
//   offset  width  field
//        0      2  tag (each record uses a range of its own)
//        2      4  length L of the value
//        6      L  value
//
// Item kinds:
//   32-bit integer  L = 4, the integer                                  10 bytes
//   64-bit integer  L = 8, high-order 32-bit word first                 14 bytes
//   string          the text in UTF-8 with its terminating NUL; L = 0 for none
//   byte stream     the bytes as given; L = 0 for none
//   end label       a bare tag closing a record or a nested list         2 bytes
//
// Doubles (no record carries one) travel as two words, the low-order word of
// the bit pattern first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cas {

constexpr std::size_t kTagBytes = 2;
constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kItemHeaderBytes = kTagBytes + kLengthBytes;
constexpr std::size_t kInt32ItemBytes = kItemHeaderBytes + 4;
constexpr std::size_t kInt64ItemBytes = kItemHeaderBytes + 8;
constexpr std::size_t kEndLabelBytes = kTagBytes;

// No item of any record is longer: every length on the wire is checked
// against it and against the bytes actually received: a length a client or
// peer wrote beyond any genuine item is refused as malformed, never taken as
// the size of a value to copy or convert.
constexpr std::uint32_t kMaxItemValue = 65536;

}  // namespace cas
