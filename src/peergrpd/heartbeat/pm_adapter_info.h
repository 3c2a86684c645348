// AdapterInfo: one configured adapter as the adapter-information notices
// carry it to clients, 36 bytes in the daemon's byte order:
//
//   offset width field
//   0      4     ip_addr                     the adapter's address as the library gives it
//   4      2     node_number                 signed
//   6      2     configured                  1
//   8      2     number_of_adapters_in_node  signed
//   10     16    interface_name              zero-terminated
//   26     2     padding (zero)
//   28     4     hb_network_name_index
//   32     4     hb_network_type_index
#pragma once

#include <cstdint>

constexpr unsigned int kAdapterInfoLength = 36;

struct AdapterInfo {
  std::uint32_t ip_addr = 0;
  std::int16_t node_number = 0;
  std::int16_t configured = 0;
  std::int16_t number_of_adapters_in_node = 0;
  char interface_name[16] = {};
  std::int32_t hb_network_name_index = 0;
  std::int32_t hb_network_type_index = 0;
};

// Writes the 36 bytes in this host's order.
void pmWriteAdapterInfo(std::uint8_t* out, const AdapterInfo& a);
