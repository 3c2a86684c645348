// Wire forms of the identity records embedded in every daemon-to-daemon group
// message. Fields are in the sender's byte order (converted on receipt, so a
// handler reads them in host order); no padding inside.
//
// InternalProviderId1 (6 bytes, level-1 messages):
//   0  2  instance
//   2  2  node
//   4  2  serial
// InternalProviderId2 (8 bytes, levels 2 and 3): the same, then
//   6  1  client level
//   7  1  client-layer (daemon) level
// The instance comes before the node, the reverse of the record's order.
//
// cohort_protocol_token (8 bytes):
//   0  4  sequence number, zero-extended (an absent one travels as 0x0000FFFF)
//   4  4  group state level, signed
//
// The client form of a provider id in notifications is the first 4 bytes of
// the daemon form (instance, node).
#pragma once

#include <cstddef>

namespace idwire {
constexpr std::size_t kProviderId1Size = 6;
constexpr std::size_t kProviderId2Size = 8;
constexpr std::size_t kClientProviderIdSize = 4;
constexpr std::size_t kProtocolTokenSize = 8;

constexpr std::size_t kIdInstance = 0;
constexpr std::size_t kIdNode = 2;
constexpr std::size_t kIdSerial = 4;
constexpr std::size_t kIdClientLevel = 6;
constexpr std::size_t kIdSuppLevel = 7;

constexpr std::size_t kTokenSequence = 0;
constexpr std::size_t kTokenLevel = 4;
}  // namespace idwire
