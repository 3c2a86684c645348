/*
 * Keeps the member bit map and its count in step: adding counts a member once, and clearing resets
 * both.
 */
#include "proto/hb_client/subscription_record.h"

#include <cstring>

bool subscription_add_member(Hb_Subscription_Group& g, long n) {
  if (n < 0 || n >= static_cast<long>(kAdapterListBytes * 8)) return false;
  // Bits run from the high end: member 10 is byte 1, mask 0x80 >> 2 = 0x20.
  std::uint8_t bit = static_cast<std::uint8_t>(0x80u >> (n % 8));
  if (!(g.Hb_member_list[n / 8] & bit)) {
    g.Hb_member_list[n / 8] |= bit;
    ++g.Hb_num_members;
  }
  return true;
}

bool subscription_has_member(const Hb_Subscription_Group& g, long n, long limit) {
  if (n < 0 || n >= limit || n >= static_cast<long>(kAdapterListBytes * 8)) return false;
  return (g.Hb_member_list[n / 8] & (0x80u >> (n % 8))) != 0;
}

void subscription_clear_members(Hb_Subscription_Group& g) {
  std::memset(g.Hb_member_list, 0, sizeof g.Hb_member_list);
  g.Hb_num_members = 0;
  g.Hb_cursor = 0;
}
