// The daemon routing request: the body of the local client request
// HB_DAEMON_ROUTING_REQUEST (host order) and of DAEMON_ROUTING_MESSAGE (the sender's
// order). Only the used part travels:
//   0            u32  port_number             reliable-messaging port of the receivers
//   4            i32  ttl                     daemons the message may still pass
//   8            u32  daemon_routing_version  must be 1
//   12           40   expansion               reserved, carried unchanged, never converted
//   52           u32  num_nodes               destinations, 1..2048
//   56           4n   list                    destination node numbers, 0..2048
//   56 + 4n      u32  size                    payload length, 1..9995
//   60 + 4n      size msg                     the payload, opaque
// A DAEMON_ROUTING_PRM_MESSAGE (kind 30) carries the payload alone, from
// {first-hop address, 0xDEADBEEF} in {port_number, 0xDEADBEEF} to the same ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr std::size_t kDaemonRoutingHeaderSize = 56;
inline constexpr std::size_t kDaemonRoutingExpansionSize = 40;
inline constexpr int kDaemonRoutingMaxNodes = 2048;
inline constexpr std::uint32_t kDaemonRoutingMaxPayload = 9995;  // size + 4 at most 9999
inline constexpr std::uint32_t kDaemonRoutingVersion = 1;
inline constexpr std::uint32_t kDeadBeef = 0xDEADBEEF;

struct daemon_routing_request {
  std::uint32_t port_number;
  std::int32_t ttl;
  std::uint32_t daemon_routing_version;
  std::uint8_t expansion[kDaemonRoutingExpansionSize];
  std::vector<std::int32_t> dest_nodes;  // num_nodes entries
  std::vector<std::uint8_t> msg;         // size bytes
};
