/*
 * Renders addresses, ids and id lists as log text, each function building on the one before, so
 * the "<unknown>" placeholder also shows up inside ids and lists.
 */
#include "pulsard/membership/id_text.h"

#include <cstdio>

#include "hb_common/util/address_text.h"

std::string address_text(std::uint32_t address) {
  if (address == UNKNOWN_IP_ADDR) return "<unknown>";
  return dotted_address(address);
}

std::string gsid_text(const GSid_t& id) {
  char buf[24];
  std::snprintf(buf, sizeof buf, ":0x%08x", id.w[1]);
  return address_text(id.w[0]) + buf;
}

std::string gsid_array_text(const GSid_array& a) {
  std::string out;
  int n = GSid_array_count(a);
  for (int i = 0; i < n; ++i) out += "\t" + gsid_text(a.id[i]) + "\n";
  return out;
}
