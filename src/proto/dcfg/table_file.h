// The domain table files that outside configuration tools write and the daemon
// reads: one file per table, in the node's byte order.
//
// Header (u32 words, offsets from the file start):
//    0 file length (the file's size)     4 checksum: the length XORed with every
//                                           word from offset 8 to the end
//    8 sequence number   12 table type (1 managed nodes, 2 node groups,
//                           3 management control points, 4 peer-domain nodes)
//   16 not used          20 entry area offset   24 its size (0: an empty table)
//   28 entry count       32 name-list area offset   36 its size
//   40 not used          44 address area offset     48 its size
//   52 (type 1) size of the per-address status area, kept in memory only
//   56 string area offset   60 its size
// Entries (fixed sizes; strings are offsets into the string area, name lists
// offsets into the name-list area whose elements are string offsets, address
// lists offsets into the address area of u32 IPv4 addresses):
//   type 1 (48): u64 node id, u32 0, u32 type, u16 node number, u16 status (bit
//     0x1 up), u16 function level, u16 0, u32 key token, u32 name list, u32
//     address list, u32 sequence, u16 name count, u16 address count, u16 flags, u16 0
//   type 2 (16): u32 group name, u32 member-name list, u32 sequence, u16 member
//     count, u16 flags
//   type 3 (44): u64 node id, u32 0, u32 type, u16 node number, u16 status, u16
//     function level, u16 0, u32 key token, u32 node name, u32 address list, u32
//     sequence, u16 address count, u16 flags
//   type 4 (36): u64 node id, u32 0, u32 type, u16 node number, u16 status, u16
//     function level, u16 0, u32 name list, u32 sequence, u16 name count, u16 flags
// Every area must lie in the file, every entry in its area, every list and
// string in its own area (strings NUL-terminated there), else the table is
// corrupt (6): resolving an offset beyond them would read outside the file's
// mapping and end the daemon on a file the tools wrote wrong. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::size_t kDcfgHeaderSize = 64;

struct dcfg_node_rec {
  std::uint64_t node_id = 0;
  std::uint16_t node_number = 0, status = 0, func_level = 0, flags = 0;
  std::uint32_t seqno = 0;
  std::string key_token;
  std::vector<std::string> names;      // a control point has one
  std::vector<std::uint32_t> addresses;  // IPv4, network order as written
};
struct dcfg_group_rec {
  std::string name;
  std::vector<std::string> members;
  std::uint32_t seqno = 0;
  std::uint16_t flags = 0;
};
struct dcfg_file_image {
  std::uint32_t type = 0, seqno = 0;
  std::uint32_t status_area_size = 0;  // type 1
  std::vector<dcfg_node_rec> nodes;    // types 1, 3, 4
  std::vector<dcfg_group_rec> groups;  // type 2
};

// Checks of a file, as dcfg_cache_table reports them: 1 length word, 3 checksum,
// 4 table type, 6 an area, entry, list or string that does not fit.
enum : int { DCFG_FILE_OK = 0, DCFG_FILE_LENGTH = 1, DCFG_FILE_CHECKSUM = 3, DCFG_FILE_TYPE = 4, DCFG_FILE_LAYOUT = 6 };

int dcfg_parse_table(const std::uint8_t* p, std::size_t size, std::uint32_t expected_type, dcfg_file_image* out);
// A file for `img` (tests, fuzz seeds, and tools that write tables).
std::vector<std::uint8_t> dcfg_build_table(const dcfg_file_image& img);
