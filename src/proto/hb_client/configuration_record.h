// Hb_Configuration: the daemon's configuration as clients see it.
//
// Compacted form (the body of HB_CONFIGURATION_INFO and HB_CONFIGURATION_UPDATE),
// 28 n + 3092 bytes for n adapters:
//   off          width  field                 meaning                         order
//   0            2      local_node_number     0xFFFF while not known          message order
//   2            2      padding               zero
//   4            4      Hb_max_nodes          2049                            message order
//   8            4      Hb_adapters_per_node  48                              message order
//   12           4      Hb_num_adapters       n                               message order
//   16           4      Hb_num_networks       48                              message order
//   20 + 28 i    28     Hb_Adapter i:                                         
//                       +0  u32  Hb_ip_address   the address as held         network order
//                       +4  i16  Hb_network      network offset, 48 = none   message order
//                       +6  16   Hb_adapter_type interface name, NUL-term.   bytes
//                       +22 2    padding
//                       +24 u32  Hb_adapter_num  node x 48 + offset          message order
//   20 + 28 n + 64 k  64  Hb_Network k (k = 0..47): name[48], type[16]       bytes
// Full form (the body of HB_SEND_CONFIG_INFO): the same header and adapter records,
// but the network records at the fixed offset 2753876 (after 98352 adapter slots);
// a request body holds at most 12344 bytes, so only the header and the first
// adapter records ever arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/hb_client/client_kinds.h"

inline constexpr std::size_t kConfigHeaderSize = 20;
inline constexpr std::size_t kConfigAdapterSize = 28;
inline constexpr std::size_t kConfigNetworkSize = 64;
inline constexpr std::size_t kConfigNetworksSize = kConfigNetworkSize * HB_MAX_NETWORKS;  // 3072
inline constexpr std::size_t kConfigFullNetworksAt =
    kConfigHeaderSize + kConfigAdapterSize * HB_MAX_ADAPTERS;  // 2753876
inline constexpr std::uint16_t kUnknownNodeNumber = 0xFFFF;
inline constexpr std::int16_t kNoNetworkOffset = HB_MAX_NETWORKS;

constexpr std::size_t compact_configuration_size(std::size_t adapters) {
  return kConfigHeaderSize + kConfigAdapterSize * adapters + kConfigNetworksSize;
}

struct Hb_Adapter {
  std::uint32_t Hb_ip_address = 0;  // network order, as held
  std::int16_t Hb_network = kNoNetworkOffset;
  char Hb_adapter_type[16] = {};
  std::uint32_t Hb_adapter_num = 0;
};

struct Hb_Network {
  char Hb_network_name[48] = {};
  char Hb_network_type[16] = {};
};

struct Hb_Configuration {
  std::uint16_t local_node_number = kUnknownNodeNumber;
  std::int32_t Hb_max_nodes = HB_MAX_NODES;
  std::int32_t Hb_adapters_per_node = HB_MAX_NETWORKS;
  std::int32_t Hb_num_networks = HB_MAX_NETWORKS;
  std::vector<Hb_Adapter> adapters;  // Hb_num_adapters is its size
  Hb_Network networks[HB_MAX_NETWORKS];
};
