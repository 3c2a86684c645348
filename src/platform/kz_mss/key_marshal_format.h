// Byte form of one typed key, as kept in shared records and copied between
// key slots. Numbers are big-endian; the version is signed.
//
//   offset  width   field    content
//        0  2       magic    0x544B ("TK")
//        2  2       format   1
//        4  4       type     key type code
//        8  4       version  key version (-1 when not given)
//       12  4       length   1 to 1024
//       16  length  value    the key bytes
#pragma once

#include <cstddef>
#include <cstdint>

namespace mss {

constexpr std::uint16_t kMarshalMagic = 0x544B;
constexpr std::uint16_t kMarshalFormat = 1;
constexpr std::size_t kMarshalHeaderSize = 16;
constexpr std::size_t kMarshalOffMagic = 0;
constexpr std::size_t kMarshalOffFormat = 2;
constexpr std::size_t kMarshalOffType = 4;
constexpr std::size_t kMarshalOffVersion = 8;
constexpr std::size_t kMarshalOffLength = 12;
constexpr std::size_t kMarshalOffValue = 16;

}  // namespace mss
