/*
 * Translates the group header between bytes and GroupHeader, in the byte order its arch-props byte
 * names; magic, kind and sequence are passed through unchecked.
 */
#include "proto/tav_client/group_header.h"

namespace tavp {

bool decode_group_header(const void* group, std::size_t size, GroupHeader& h) {
  h = GroupHeader{};
  if (size < kGroupFixedSize) return false;
  const auto* b = static_cast<const std::uint8_t*>(group);
  h.pmsg = decode_pmsg_header(b);
  ByteOrder o = order_of_arch(h.pmsg.arch_props);
  h.magic = load_u32(b + kOffMagic, o);
  h.kind = load_u16(b + kOffKind, o);
  h.flags = load_u16(b + kOffGroupFlags, o);
  h.seq = load_u32(b + kOffSeq, o);
  h.first_off = load_u32(b + kOffFirstOff, o);
  h.count = load_u32(b + kOffCount, o);
  // Dividing the room left, instead of multiplying the count, cannot overflow: 32 bytes allow one
  // offset, 31 none. On refusal h.count keeps the value read although offsets is empty.
  if (h.count > (size - kGroupFixedSize) / 4) return false;
  h.offsets.resize(h.count);
  for (std::uint32_t i = 0; i < h.count; ++i) h.offsets[i] = load_u32(b + kOffOffsets + 4 * i, o);
  return true;
}

void encode_group_header(const GroupHeader& h, void* out) {
  auto* b = static_cast<std::uint8_t*>(out);
  encode_pmsg_header(h.pmsg, b);
  ByteOrder o = order_of_arch(h.pmsg.arch_props);
  store_u32(b + kOffMagic, h.magic, o);
  store_u16(b + kOffKind, h.kind, o);
  store_u16(b + kOffGroupFlags, h.flags, o);
  store_u32(b + kOffSeq, h.seq, o);
  store_u32(b + kOffFirstOff, h.first_off, o);
  store_u32(b + kOffCount, h.count, o);
  // A count above offsets.size() writes zeros for the missing entries instead of reading past the
  // vector.
  for (std::uint32_t i = 0; i < h.count; ++i)
    store_u32(b + kOffOffsets + 4 * i, i < h.offsets.size() ? h.offsets[i] : 0u, o);
}

}  // namespace tavp
