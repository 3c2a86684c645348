/*
 * Joins finished records into one group and finds the records of a received group again.
 * build_group computes offsets before allocating, then copies in the same order; split_group
 * relies on the header decoder and returns positions into the caller's buffer, not copies.
 */
#include "proto/tav_client/group_codec.h"

#include <cstring>

#include "proto/tav_client/group_header.h"

namespace tavp {

Bytes build_group(std::uint16_t kind, std::uint16_t flags, std::uint32_t seq, std::uint8_t version,
                  const std::vector<Bytes>& records, ByteOrder o) {
  GroupHeader h;
  h.pmsg.version = version;
  h.pmsg.arch_props = arch_of_order(o);
  h.kind = kind;
  h.flags = flags;
  h.seq = seq;
  h.count = static_cast<std::uint32_t>(records.size());
  std::size_t at = padded_header_size(records.size());
  h.first_off = static_cast<std::uint32_t>(at);
  // With a padded header of 48 bytes, records of 32 and 40 bytes start at 48 and 80, and the group
  // length is 120.
  for (const Bytes& r : records) {
    h.offsets.push_back(static_cast<std::uint32_t>(at));
    at += r.size();
  }
  h.pmsg.length = static_cast<std::uint32_t>(at);
  Bytes g(at, 0);
  encode_group_header(h, g.data());
  std::size_t pos = padded_header_size(records.size());
  for (const Bytes& r : records) {
    std::memcpy(g.data() + pos, r.data(), r.size());
    pos += r.size();
  }
  return g;
}

bool split_group(const std::uint8_t* group, std::size_t len, std::vector<RecordRef>& records) {
  records.clear();
  GroupHeader h;
  if (!decode_group_header(group, len, h)) return false;
  ByteOrder o = order_of_arch(h.pmsg.arch_props);
  for (std::uint32_t off : h.offsets) {
    // 4ull makes the sum 64-bit, so an offset near the 32-bit limit cannot wrap. Gaps between
    // records are accepted.
    if (off < kGroupFixedSize || off + 4ull > len) return false;
    std::uint32_t rlen = load_u32(group + off, o);
    // The length counts its own four bytes, so less than 4 is invalid. Records accepted earlier
    // stay in the list on failure.
    if (rlen < 4 || rlen > len - off) return false;
    records.push_back({off, rlen});
  }
  return true;
}

}  // namespace tavp
