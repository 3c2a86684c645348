/*
 * Ranks group members by turning current addresses into boot addresses and comparing those. The
 * installed lookup and LE_mode are shared state read at call time, so a list sorted before either
 * changes may be out of order afterwards. Both priority forms go through one helper, and the last
 * three functions pick the raw or numeric form.
 */
#include "pulsard/protocol/member_order.h"

#include <arpa/inet.h>

int LE_mode = 0;

namespace {

defined_addr_lookup_fn g_lookup = nullptr;

// Compares rather than subtracts because an unsigned difference wraps: 0 - 1 is 0xFFFFFFFF, and a
// large gap would not fit an int.
int cmp(std::uint32_t a, std::uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

bool higher(const GSid_t& g1, const GSid_t& g2, bool numeric) {
  std::uint32_t d1 = member_defined_addr(g1.w[0]), d2 = member_defined_addr(g2.w[0]);
  int c = numeric ? compare_ulong_LE(d1, d2) : compare_ulong(d1, d2);
  // The instance words count only when the boot addresses tie, including when the lookup gives
  // both members the same value.
  if (c != 0) return c > 0;
  return id_instance_number_compare(g1.w[1], g2.w[1]) >= 1;
}

}  // namespace

void set_defined_addr_lookup(defined_addr_lookup_fn fn) { g_lookup = fn; }

std::uint32_t member_defined_addr(std::uint32_t address) { return g_lookup ? g_lookup(address) : address; }

int compare_ulong(std::uint32_t a, std::uint32_t b) { return cmp(a, b); }
int compare_ulong_LE(std::uint32_t a, std::uint32_t b) { return cmp(ntohl(a), ntohl(b)); }

bool higher_priority(const GSid_t& g1, const GSid_t& g2) { return higher(g1, g2, false); }
bool higher_priority_LE(const GSid_t& g1, const GSid_t& g2) { return higher(g1, g2, true); }
bool higher_or_same_priority(const GSid_t& g1, const GSid_t& g2) { return g1 == g2 || higher(g1, g2, false); }
bool higher_or_same_priority_LE(const GSid_t& g1, const GSid_t& g2) { return g1 == g2 || higher(g1, g2, true); }

// Gives 0 for two instances with one boot address, where higher_priority can still tell them
// apart.
int compare_priority(const GSid_t& id1, const GSid_t& id2) {
  return compare_ulong(member_defined_addr(id1.w[0]), member_defined_addr(id2.w[0]));
}
int compare_priority_LE(const GSid_t& id1, const GSid_t& id2) {
  return compare_ulong_LE(member_defined_addr(id1.w[0]), member_defined_addr(id2.w[0]));
}

// Uses the stored boot address without a lookup. The result is three-way, so a sort wanting a
// less-than test must check for a negative value.
int defined_and_id_compare_funct(const defined_and_id& a, const defined_and_id& b) {
  return compare_ulong(a.defined, b.defined);
}
int defined_and_id_compare_LE_funct(const defined_and_id& a, const defined_and_id& b) {
  return compare_ulong_LE(a.defined, b.defined);
}

int member_compare_addresses(std::uint32_t a, std::uint32_t b) {
  return LE_mode ? compare_ulong_LE(a, b) : compare_ulong(a, b);
}
bool member_higher_priority(const GSid_t& g1, const GSid_t& g2) {
  return LE_mode ? higher_priority_LE(g1, g2) : higher_priority(g1, g2);
}
bool member_higher_or_same_priority(const GSid_t& g1, const GSid_t& g2) {
  return LE_mode ? higher_or_same_priority_LE(g1, g2) : higher_or_same_priority(g1, g2);
}
