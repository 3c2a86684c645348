// The two older registry layouts that the migration tool converts.
//
// An older registry directory holds "Metadata" (the topology table: the list of
// tables) and "Data" (one set of files per table). A table is four files named after
// a base path: base + ".state", ".columns", ".rows" and ".variable". In layout 2 each
// exists twice, with ".0" or ".1" appended, and the first byte of base + ".key" picks
// the copy (not 0: ".1"). In layout 1 each of the four files begins with a 16-byte
// prefix that is skipped; offsets count from after it. Numbers are in the machine's
// byte order.
//
//   state     u32 at 8 columns, u32 at 12 rows, u64 at 16 change counter, u32 at 36 index
//             of the key column
//   columns   one 280-byte record per column: 0 name (256 bytes, NUL-terminated), 256 u32
//             data type, 260 u32 qualifier, 264 8-byte default (types 8 and above: u32
//             offset of its item in the variable file), 272 u32 offset of the
//             structured-data definition's item (types 11 and 22)
//   rows      per row, per column, 8 bytes: the value of a fixed type, or for types 8
//             and above the u32 offset of its item in the variable file
//   variable  items: u32 length, then that many bytes. A structured-data definition's
//             item holds, 8 bytes after its start, u32 number of fields, then per field
//             u32 data type and NUL-terminated name
//
// Column 0 of every older table is not carried over. The topology table
// (Metadata/TopologyTable) has one row per entry: column 1 the item of the table's
// path, column 2 the entry kind (1 for a table), column 4 the item of the name of the
// table's directory under Data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kz::srtools {

inline constexpr std::size_t kLayout1Prefix = 16;

inline constexpr std::size_t kStateColumns = 8;
inline constexpr std::size_t kStateRows = 12;
inline constexpr std::size_t kStateCounter = 16;
inline constexpr std::size_t kStateKeyColumn = 36;
inline constexpr std::size_t kStateMinBytes = 40;

inline constexpr std::size_t kColumnRecordBytes = 280;
inline constexpr std::size_t kColumnNameBytes = 256;
inline constexpr std::size_t kColumnType = 256;
inline constexpr std::size_t kColumnQualifier = 260;
inline constexpr std::size_t kColumnDefault = 264;
inline constexpr std::size_t kColumnSdItem = 272;

inline constexpr std::size_t kRowSlotBytes = 8;
inline constexpr std::size_t kSdItemFieldCount = 8;  // from the item's start

inline constexpr int kTopologyPathColumn = 1;
inline constexpr int kTopologyKindColumn = 2;
inline constexpr int kTopologyDirColumn = 4;
inline constexpr std::int32_t kTopologyKindTable = 1;

// Bounds every older file is held to before anything is allocated from it.
// They are the registry library's own (kz_sr table_file.h): a larger table
// converted would be a file the library refuses, so no command could read
// the table afterwards; refused here, the upgrade stops with the old tree
// intact.
inline constexpr std::uint64_t kMaxOldFileBytes = 256ull << 20;
inline constexpr std::uint32_t kMaxOldColumns = 4096;
inline constexpr std::uint32_t kMaxOldSdFields = 1024;
// All values of one table together (items may be shared by many rows).
inline constexpr std::size_t kMaxOldValueBytes = 256u << 20;

// Types whose values live in items (the others sit in their 8 bytes).
inline bool old_is_variable(std::uint32_t type) { return type >= 8; }

}  // namespace kz::srtools
