/*
 * Tests a host-order command group's header and then walks its offset table, collecting faults in
 * a mask. Header faults accumulate, so one call can report several, while a fault in the table or
 * the record chain ends the walk because later offsets would mean nothing.
 */
#include "proto/tav_client/group_check.h"

#include "proto/tav_client/command_records.h"
#include "proto/tav_client/group_header.h"

namespace tavp {

std::uint32_t check_command_group(const std::uint8_t* g, std::size_t length, unsigned session_version,
                                  std::uint32_t expected_seq) {
  std::uint32_t mask = 0;
  if (length < kGroupFixedSize) return kFaultOffsetOrder;
  const ByteOrder o = kHostOrder;
  unsigned version = g[kOffPmsgVersion];
  if (session_version == 0 ? !version_known(version) : version != session_version) mask |= kFaultVersion;
  if (load_u32(g + kOffMagic, o) != kGroupMagic) mask |= kFaultMagic;
  if (load_u16(g + kOffKind, o) != kKindCommand) mask |= kFaultKind;
  std::uint32_t count = load_u32(g + kOffCount, o);
  if (count == 0) mask |= kFaultCount;
  // Before negotiation session_version is 0, so the sequence number is not compared then either.
  if (session_version >= 0x13 && load_u32(g + kOffSeq, o) != expected_seq) mask |= kFaultSequence;
  if (count == 0) return mask;

  std::uint32_t first = load_u32(g + kOffFirstOff, o);
  // Dividing the room instead of multiplying the count keeps a huge count from overflowing.
  if (count > (length - kGroupFixedSize) / 4) return mask | kFaultOffsetOrder;
  if (load_u32(g + kOffOffsets, o) != first) return mask | kFaultFirstOffset;

  std::uint64_t prev = 0, expected_start = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint64_t off = load_u32(g + kOffOffsets + 4 * i, o);
    if ((i > 0 && off <= prev) || off >= length) return mask | kFaultOffsetOrder;
    if (i > 0 && off != expected_start) return mask | kFaultContiguity;
    // A header that does not fit is a chain fault in the middle but a last-record fault at the
    // end, hence the choice by position.
    if (off + kCmdCommonSize > length) return mask | (i + 1 < count ? kFaultContiguity : kFaultLastRecord);
    std::uint32_t rlen = load_u32(g + off + kOffCmdLength, o);
    if (rlen < kCmdCommonSize) return mask | (i + 1 < count ? kFaultContiguity : kFaultLastRecord);
    prev = off;
    expected_start = off + rlen;
  }
  // With records at 60 and 84 of lengths 24 and 16, the chain ends at 100, which must be the group
  // length.
  if (expected_start != length) mask |= kFaultLastRecord;
  return mask;
}

}  // namespace tavp
