// kz_pmsg_header: the 8 bytes that begin every group of the monitoring
// daemon's client protocol (and every message of its resource-manager stream).
//
//   offset width field               meaning
//   0      u32   kz_pmsg_length      bytes of the whole group, this header included,
//                                    signature blocks excluded (group's byte order)
//   4      u8    kz_pmsg_version     protocol version, 0x10 to 0x14 on client groups
//   5      u8    kz_pmsg_arch_props  low two bits 2: the group is little-endian;
//                                    any other value: big-endian (we write 1)
//   6      u8    kz_pmsg_proto_type  1 client protocol, 2 resource-manager stream
//   7      u8    kz_pmsg_spare       0
//
// The order of every multi-byte field of a group is the one its byte 5 names,
// so a reader learns the order before it reads the length word.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/wire/byte_order.h"

namespace tavp {

inline constexpr std::size_t kPmsgHeaderSize = 8;
inline constexpr std::size_t kOffPmsgLength = 0;
inline constexpr std::size_t kOffPmsgVersion = 4;
inline constexpr std::size_t kOffPmsgArchProps = 5;
inline constexpr std::size_t kOffPmsgProtoType = 6;
inline constexpr std::size_t kOffPmsgSpare = 7;

inline constexpr std::uint8_t kArchLittle = 2;
inline constexpr std::uint8_t kArchBig = 1;
inline constexpr std::uint8_t kProtoClient = 1;
inline constexpr std::uint8_t kProtoResourceManager = 2;

// Protocol versions of the client protocol.
inline constexpr std::uint8_t kVersion10 = 0x10;  // start session without negotiation
inline constexpr std::uint8_t kVersion11 = 0x11;  // negotiated set-up
inline constexpr std::uint8_t kVersion12 = 0x12;  // protection check and signing
inline constexpr std::uint8_t kVersion13 = 0x13;  // sequence check (see group_check.h)
inline constexpr std::uint8_t kVersion14 = 0x14;  // peer-domain class commands
inline constexpr std::uint8_t kLowestVersion = kVersion10;
inline constexpr std::uint8_t kHighestVersion = kVersion14;
// The daemon's versions in its order of preference.
inline constexpr std::uint8_t kDaemonVersions[] = {kVersion14, kVersion13, kVersion12, kVersion11};

inline bool version_known(unsigned v) { return v >= kLowestVersion && v <= kHighestVersion; }

// The byte order an arch-props byte names.
inline ByteOrder order_of_arch(std::uint8_t arch) {
  return (arch & 0x3) == kArchLittle ? ByteOrder::kLittle : ByteOrder::kBig;
}
inline std::uint8_t arch_of_order(ByteOrder o) { return o == ByteOrder::kLittle ? kArchLittle : kArchBig; }

// The order of the group that begins at p (at least 8 bytes).
inline ByteOrder group_order(const void* p) {
  return order_of_arch(static_cast<const std::uint8_t*>(p)[kOffPmsgArchProps]);
}

struct PmsgHeader {
  std::uint32_t length = 0;
  std::uint8_t version = 0;
  std::uint8_t arch_props = kArchLittle;
  std::uint8_t proto_type = kProtoClient;
  std::uint8_t spare = 0;
};

// Reads the header in the order its own byte 5 names.
inline PmsgHeader decode_pmsg_header(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  PmsgHeader h;
  h.arch_props = b[kOffPmsgArchProps];
  h.length = load_u32(b + kOffPmsgLength, order_of_arch(h.arch_props));
  h.version = b[kOffPmsgVersion];
  h.proto_type = b[kOffPmsgProtoType];
  h.spare = b[kOffPmsgSpare];
  return h;
}

// Writes the header; the length in the order h.arch_props names.
inline void encode_pmsg_header(const PmsgHeader& h, void* p) {
  auto* b = static_cast<std::uint8_t*>(p);
  store_u32(b + kOffPmsgLength, h.length, order_of_arch(h.arch_props));
  b[kOffPmsgVersion] = h.version;
  b[kOffPmsgArchProps] = h.arch_props;
  b[kOffPmsgProtoType] = h.proto_type;
  b[kOffPmsgSpare] = h.spare;
}

}  // namespace tavp
