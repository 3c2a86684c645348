// The registry table file: one file per table in the tree's directory, named after the
// table's path with the leading '/' dropped and every other '/' turned into ','.
//
// A file is a sequence of records, back to back, no padding. Every number is in the
// writer's byte order; the metadata record's byte-order word says which (0 little-,
// 1 big-endian). Readers convert; this library writes its host's order.
//
// Record header (12 bytes), at the start of every record:
//   0  u32 record length in bytes, header included
//   4  u32 0
//   8  i32 record type (kRecord*)
//
// Metadata record (type 1), always the first record:
//   12 u32 byte order   16 u32 format version (0)   20 u32 columns   24 u32 variable
//   columns (type code 8 or above)   28 column descriptors, 28 bytes each:
//      0 u32 name offset   4 u32 data type   8 u32 qualifier   12 i32 properties
//      16 u32 structured-data definition offset (types 11 and 22, else 0)
//      20 8-byte default: the value itself for types 2..7, an anchor
//         {u32 offset, u32 length} for types 8 and above
//   then the indirect area (offsets above count from its first byte): the defaults of
//   the variable columns in descriptor order, then per column its NUL-terminated name
//   and, for types 11 and 22, its definition (u32 field count, then per field u32 type
//   and NUL-terminated name).
//
// Row record (type 2): 12 u32 rep (0), 16 one 8-byte slot per column in descriptor
// order (value, or anchor into the row's indirect area), then the indirect area.
//
// Delete record (type 3): 12 u32 count, then count u32 file offsets of row records that
// no longer count. Unused record (type 0): only its length matters.
// Commit record (type -1, 24 bytes): 12 u32 cml (8), 16 u64 table change counter.
//
// This library's reading rules: records after the last commit record are not
// committed and are ignored; a file without a commit record, with a record that runs
// past the end, a length below its type's minimum, an unknown type, or any offset,
// length or count outside its record is unreadable. Anchor lengths of 0 mean "no value".
// The bytes an anchor covers are encoded as "platform/kz_sr/value_codec.h" says.
#pragma once

#include <cstdint>

namespace kz::sr {

inline constexpr std::int32_t kRecordUnused = 0;
inline constexpr std::int32_t kRecordMetadata = 1;
inline constexpr std::int32_t kRecordRow = 2;
inline constexpr std::int32_t kRecordDelete = 3;
inline constexpr std::int32_t kRecordCommit = -1;

inline constexpr std::uint32_t kHeaderBytes = 12;
inline constexpr std::uint32_t kMetadataFixedBytes = 28;
inline constexpr std::uint32_t kDescriptorBytes = 28;
inline constexpr std::uint32_t kRowFixedBytes = 16;
inline constexpr std::uint32_t kSlotBytes = 8;
inline constexpr std::uint32_t kCommitBytes = 24;
inline constexpr std::uint32_t kCommitCml = 8;
inline constexpr std::uint32_t kFormatVersion = 0;

// Bounds this library holds every file to: a file's counts and lengths size
// the reader's allocations, so a damaged file would otherwise end the daemon
// that reads it (an allocation of gigabytes) instead of being refused; they
// lie far above what this system's tables hold.
inline constexpr std::uint64_t kMaxFileBytes = 256ull << 20;
inline constexpr std::uint32_t kMaxColumns = 4096;
inline constexpr std::uint32_t kMaxRows = 1u << 20;
inline constexpr std::uint32_t kMaxSdFields = 1024;
inline constexpr std::uint32_t kMaxNameBytes = 255;

}  // namespace kz::sr
