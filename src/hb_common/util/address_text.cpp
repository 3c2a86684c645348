/*
 * Formats an address word through inet_ntop, unswapped, giving "?" if that fails.
 */
#include "hb_common/util/address_text.h"

#include <arpa/inet.h>

std::string dotted_address(std::uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char buf[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &a, buf, sizeof buf) == nullptr) return "?";
  return buf;
}
