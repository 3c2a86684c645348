// Reading and writing the fixed-width fields of daemon messages at byte
// offsets. A message is written in this daemon's byte order and converted to
// it on receipt, so handlers read host order; the swaps serve the conversion.
#pragma once

#include <cstdint>

#include "peergrpd/runtime/byte_order.h"

namespace hf {
inline std::uint16_t rd16(const std::uint8_t* p) { return get_u16(p, kHostByteOrder); }
inline std::uint32_t rd32(const std::uint8_t* p) { return get_u32(p, kHostByteOrder); }
inline std::int32_t rdi32(const std::uint8_t* p) { return static_cast<std::int32_t>(rd32(p)); }
inline void wr16(std::uint8_t* p, std::uint16_t v) { put_u16(p, v, kHostByteOrder); }
inline void wr32(std::uint8_t* p, std::uint32_t v) { put_u32(p, v, kHostByteOrder); }
inline void wri32(std::uint8_t* p, std::int32_t v) { wr32(p, static_cast<std::uint32_t>(v)); }
inline void swap16(std::uint8_t* p) {
  std::uint8_t t = p[0];
  p[0] = p[1];
  p[1] = t;
}
inline void swap32(std::uint8_t* p) {
  std::uint8_t a = p[0], b = p[1];
  p[0] = p[3];
  p[1] = p[2];
  p[2] = b;
  p[3] = a;
}
// Rounds a byte offset up to a multiple of 4.
constexpr std::uint32_t align4(std::uint32_t n) { return (n + 3u) & ~3u; }
}  // namespace hf
