/*
 * Picks the network offset of a received packet in two passes over the candidates. The first
 * collects the matches and settles the case of none or one; the second runs only when there were
 * more and uses the sender's fromOffset to decide.
 */
#include "pulsard/nim/nim_offset_choice.h"

#include <arpa/inet.h>

#include "pulsard/protocol/message_kinds.h"

namespace {

std::uint32_t bcast_mask_of_id(const GSid_t& id) {
  unsigned h = id.w[1] >> kInstanceMaskBitsShift;
  if (h == 0) return 0;
  // A count of 8 host bits gives 0xFF, in network order the last address byte. 32 or more is
  // handled apart because shifting a 32-bit value by 32 is undefined.
  std::uint32_t host = h >= 32 ? 0xFFFFFFFFu : ((1u << h) - 1u);
  return htonl(host);
}

bool same_subnet(const GSid_t& a, const GSid_t& b) { return SUBNET_OF_ID(a) == SUBNET_OF_ID(b); }

}  // namespace

int choose_packet_offset(const packet_str& p, const std::vector<offset_candidate>& offsets, std::uint64_t* bitmap,
                         bool* logged) {
  if (bitmap) *bitmap = 0;
  if (logged) *logged = false;
  int matches = 0, remembered = -1;
  std::uint64_t bits = 0;  // every offset 0..47
  const std::uint32_t dest = p.to_id.w[0];
  for (const offset_candidate& c : offsets) {
    if (!c.controlled) continue;
    bool addressed = dest == c.my_id.w[0] ||
                     ((dest & bcast_mask_of_id(p.to_id)) == c.broadcast_mask && same_subnet(p.to_id, c.my_id));
    bool own_echo = p.kind == PING_ACK && p.from_id.w[0] == c.my_id.w[0];
    // One offset can match both ways and then counts twice, which also leads to the second pass.
    for (bool m : {addressed, own_echo}) {
      if (!m) continue;
      ++matches;
      remembered = c.offset;
      if (c.offset >= 0 && c.offset < 64) bits |= std::uint64_t{1} << c.offset;
    }
  }
  if (bitmap) *bitmap = bits;
  if (matches <= 1) return remembered;
  const auto from_offset = static_cast<int>(p.origin.server.fromOffset);
  for (const offset_candidate& c : offsets) {
    if (!c.controlled) continue;
    if (dest == c.my_id.w[0] || (same_subnet(p.to_id, c.my_id) && from_offset == c.offset)) {
      if (logged) *logged = true;
      return c.offset;
    }
    if (p.kind == PING_ACK && p.from_id.w[0] == c.my_id.w[0] && from_offset == c.offset) return c.offset;
  }
  // Several offsets matched but none was settled by address or fromOffset.
  return -1;
}
