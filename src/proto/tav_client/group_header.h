// tavccp_grp_hdr: the group header that follows kz_pmsg_header in every
// command group (client to daemon) and response group (daemon to client).
// Offsets from the start of the group, fields in the group's byte order:
//
//   offset width        field         meaning
//   8      u32          gh_magic      0x54415650
//   12     u16          gh_kind       0x4344 command group, 0x5253 response group
//   14     u16          gh_flags      bit 0: ordered command group; 0 in responses
//   16     u32          gh_seq        1 for the first group of each direction,
//                                     then one more; 0xFFFFFFFF is followed by 1
//   20     u32          gh_first_off  offset of the first record
//   24     u32          gh_count      number of records (at least 1 in commands)
//   28     u32 x count  gh_offsets    offset of each record, in record order
//
// A response group's header is padded with zeros to a multiple of 8 and its
// records follow without gaps, each a multiple of 8 long. A command group
// must be contiguous the same way (padding not required). The daemon reads the
// first 32 bytes before it trusts the length word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/tav_client/pmsg_header.h"

namespace tavp {

inline constexpr std::uint32_t kGroupMagic = 0x54415650;
inline constexpr std::uint16_t kKindCommand = 0x4344;
inline constexpr std::uint16_t kKindResponse = 0x5253;
inline constexpr std::uint16_t kGroupOrdered = 0x0001;

inline constexpr std::size_t kOffMagic = 8;
inline constexpr std::size_t kOffKind = 12;
inline constexpr std::size_t kOffGroupFlags = 14;
inline constexpr std::size_t kOffSeq = 16;
inline constexpr std::size_t kOffFirstOff = 20;
inline constexpr std::size_t kOffCount = 24;
inline constexpr std::size_t kOffOffsets = 28;
inline constexpr std::size_t kGroupFixedSize = 28;
// What a reader takes in before it believes the length word; also the header
// of a group with one record.
inline constexpr std::size_t kGroupFirstRead = 32;
// The smallest well-formed command group: header, one offset, one 12-byte record.
inline constexpr std::size_t kSmallestCommandGroup = 44;

// Sequence numbers skip 0: 0xFFFFFFFF is followed by 1.
inline std::uint32_t next_seq(std::uint32_t s) { return s == 0xFFFFFFFFu ? 1u : s + 1u; }

// Header size with n offsets, padded to a multiple of 8 (as the daemon writes it).
inline std::size_t padded_header_size(std::size_t n) { return (kGroupFixedSize + 4 * n + 7) & ~std::size_t{7}; }

struct GroupHeader {
  PmsgHeader pmsg;
  std::uint32_t magic = kGroupMagic;
  std::uint16_t kind = kKindCommand;
  std::uint16_t flags = 0;
  std::uint32_t seq = 1;
  std::uint32_t first_off = 0;
  std::uint32_t count = 0;
  std::vector<std::uint32_t> offsets;
};

// Reads the header of a group of `size` bytes in the order of its byte 5.
// False when the fixed part or the offsets do not fit in `size` (the offsets
// are then left empty).
bool decode_group_header(const void* group, std::size_t size, GroupHeader& h);

// Writes the fixed part and the offsets (h.count of them, from h.offsets) in
// the order of h.pmsg.arch_props; `out` must hold 28 + 4 * h.count bytes.
void encode_group_header(const GroupHeader& h, void* out);

}  // namespace tavp
