// Typed key file: the keys of one key type, each under its own version. All
// numbers are big-endian; versions are signed (two's complement).
//
//   offset  width  field        content
//        0  4      magic        "KZTK" (4B 5A 54 4B)
//        4  2      format       1; a higher number is a file of a later library
//        6  2      header_size  40
//        8  4      key_type     type code of every key in the file
//       12  4      key_count    number of key records, 0 to 1024
//       16  4      body_size    bytes of key records after the header
//       20  4      reserved     0
//       24  16     digest       MD5 of bytes 0 to 23, then of the body
//       40         body         key_count records, highest version first:
//
//   record offset  width   field    content
//               0  4       version  0 to 2147483647, each at most once
//               4  4       length   1 to 1024
//               8  length  value    the key bytes
//
// A file of zero bytes is a file without keys. The active key is the one of
// the highest version, the first record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mss {

constexpr unsigned char kKeyFileMagic[4] = {0x4B, 0x5A, 0x54, 0x4B};
constexpr std::uint16_t kKeyFileFormat = 1;
constexpr std::size_t kKeyFileHeaderSize = 40;

constexpr std::size_t kKeyFileOffMagic = 0;
constexpr std::size_t kKeyFileOffFormat = 4;
constexpr std::size_t kKeyFileOffHeaderSize = 6;
constexpr std::size_t kKeyFileOffType = 8;
constexpr std::size_t kKeyFileOffCount = 12;
constexpr std::size_t kKeyFileOffBodySize = 16;
constexpr std::size_t kKeyFileOffReserved = 20;
constexpr std::size_t kKeyFileOffDigest = 24;
constexpr std::size_t kKeyFileDigestSize = 16;

constexpr std::size_t kKeyRecordHeaderSize = 8;
constexpr std::size_t kKeyRecordOffVersion = 0;
constexpr std::size_t kKeyRecordOffLength = 4;
constexpr std::size_t kKeyRecordOffValue = 8;

constexpr std::uint32_t kKeyFileMaxKeys = 1024;
constexpr std::uint32_t kKeyRecordMaxValue = 1024;
constexpr std::size_t kKeyFileMaxSize =
    kKeyFileHeaderSize + std::size_t{kKeyFileMaxKeys} * (kKeyRecordHeaderSize + kKeyRecordMaxValue);

}  // namespace mss
