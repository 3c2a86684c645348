// The route records that the topology daemon publishes in shared memory for the
// other processes of the node.
//
// route_sequence, 52 bytes, one per destination node number (segment 2 holds 2049 of
// them, 106548 bytes, indexed by node number):
//   0   u32  sequence_number  the table's sequence number when the route was made;
//                             0 = no valid route
//   4   u16  length           hops (1 for a neighbour and for the local node)
//   6   u16  nonip            0: over IP networks with usable source routing;
//                             1: found only by the search over all networks
//   8   11 x u32  ip_option   the adapter address of each hop, first hop first, as
//                             the daemon holds address words (network-order bytes);
//                             the local node's own route is the single host integer
//                             0x7F000001
// memory_configuration_data, 12 bytes (segment 1):
//   0   u32  sequence_number     the table's sequence number of the last publication
//   4   u32  number_of_nodes     always 2049
//   8   u32  number_of_adapters  network offsets per node
// The segments are shared only between processes of one host, so the integers are
// in host byte order; the encoders below write each field at its offset, never an
// in-memory image. Plain functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/hb_client/route_record.h"  // kMaxRouteHops: a route names at most 11 hops

inline constexpr std::size_t kRouteSequenceSize = 52;
inline constexpr std::size_t kRouteTableEntries = 2049;
inline constexpr std::size_t kRouteTableSize = kRouteSequenceSize * kRouteTableEntries;  // 106548
inline constexpr std::size_t kMemoryConfigurationSize = 12;

struct Hb_Source_Route {
  std::uint32_t address[kMaxRouteHops];
};

struct route_sequence {
  std::uint32_t sequence_number;
  std::uint16_t length;
  std::uint16_t nonip;
  Hb_Source_Route ip_option;
};

struct memory_configuration_data {
  std::uint32_t sequence_number;
  std::uint32_t number_of_nodes;
  std::uint32_t number_of_adapters;
};

// 52 bytes at out.
void encode_route_sequence(std::uint8_t* out, const route_sequence& r);
void decode_route_sequence(const std::uint8_t* in, route_sequence& r);
// 12 bytes at out.
void encode_memory_configuration(std::uint8_t* out, const memory_configuration_data& m);
void decode_memory_configuration(const std::uint8_t* in, memory_configuration_data& m);
