// The checks the daemon makes on every command group before it reads a
// record. Each failed check sets one bit of a fault mask; a non-zero mask
// closes the connection ("2610-204 ... (mask)").
//
//   0x001 before negotiation the version is outside 0x10-0x14; after it, the
//         version differs from the session's
//   0x002 gh_magic is not 0x54415650
//   0x004 gh_kind is not 0x4344
//   0x008 gh_count is 0
//   0x010 the first offset differs from gh_first_off (offset scan skipped)
//   0x020 an offset is not above the one before it, or not below the group
//         length, or the offset table itself runs past the group (ends the scan)
//   0x040 a record does not begin where the one before it ends, or its
//         12-byte common part does not fit in the group (ends the scan)
//   0x080 (only without 0x010, 0x020, 0x040) the last record does not end
//         exactly at the group length, or is shorter than 12 bytes
//   0x100 the session's version is 0x13 or later and gh_seq differs from the
//         expected number (clients before 0x13 need not number their groups)
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavp {

enum : std::uint32_t {
  kFaultVersion = 0x001,
  kFaultMagic = 0x002,
  kFaultKind = 0x004,
  kFaultCount = 0x008,
  kFaultFirstOffset = 0x010,
  kFaultOffsetOrder = 0x020,
  kFaultContiguity = 0x040,
  kFaultLastRecord = 0x080,
  kFaultSequence = 0x100,
  kFaultPolicy = 0x200,  // used by the session set-up for a policy violation
};

// The fault mask of the command group of `length` bytes at `group`, already
// in the daemon's byte order. `session_version` is 0 before negotiation.
std::uint32_t check_command_group(const std::uint8_t* group, std::size_t length, unsigned session_version,
                                  std::uint32_t expected_seq);

}  // namespace tavp
