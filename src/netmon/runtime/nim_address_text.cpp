/*
 * Chooses the text form by the address type, since that tells which union member is filled.
 * Results are returned as strings of their own, so threads share no buffer.
 */
#include "netmon/runtime/nim_address_text.h"

#include <arpa/inet.h>

#include <cstring>

std::string nim_ipv4_string(std::uint32_t address_network_order) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address_network_order;
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

std::string nim_addr_string(const nim_adap_addr_union_t& a) {
  char text[INET6_ADDRSTRLEN] = {};
  switch (a.addrtype) {
    case NIM_ADDR_IPV4:
      return nim_ipv4_string(a.addr.in4.sin_addr.s_addr);
    case NIM_ADDR_IPV6:
      if (inet_ntop(AF_INET6, &a.addr.in6.sin6_addr, text, sizeof text) != nullptr) return text;
      return "<invalid address>";
    case NIM_ADDR_DEVICE:
      // The length is bounded by the field, so a device name that fills it needs no terminating
      // zero.
      return std::string(a.addr.device, strnlen(a.addr.device, sizeof a.addr.device));
    default:
      return "<invalid address>";
  }
}
