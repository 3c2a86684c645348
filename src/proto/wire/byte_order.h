// Explicit byte order for every record a program puts on a wire, a socket or a file.
//
// Records are never sent as in-memory images: each field is stored at its documented
// offset with the width and order stated here, so 32- and 64-bit builds and hosts of
// either order produce the same bytes. Address words (IPv4 addresses as the socket
// layer gives them, already in network order) are copied unchanged with the raw_
// helpers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

enum class ByteOrder : std::uint8_t { kLittle, kBig };

inline constexpr ByteOrder kHostOrder =
    std::endian::native == std::endian::little ? ByteOrder::kLittle : ByteOrder::kBig;

constexpr ByteOrder other_order(ByteOrder o) {
  return o == ByteOrder::kLittle ? ByteOrder::kBig : ByteOrder::kLittle;
}

inline std::uint16_t load_u16(const void* p, ByteOrder o) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return o == ByteOrder::kLittle ? static_cast<std::uint16_t>(b[0] | (b[1] << 8))
                                 : static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

inline std::uint32_t load_u32(const void* p, ByteOrder o) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  if (o == ByteOrder::kLittle)
    return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
           (std::uint32_t{b[3]} << 24);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

inline std::uint64_t load_u64(const void* p, ByteOrder o) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  std::uint64_t lo = load_u32(b, o), hi = load_u32(b + 4, o);
  return o == ByteOrder::kLittle ? (hi << 32) | lo : (lo << 32) | hi;
}

inline void store_u16(void* p, std::uint16_t v, ByteOrder o) {
  auto* b = static_cast<std::uint8_t*>(p);
  if (o == ByteOrder::kLittle) {
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
  } else {
    b[0] = static_cast<std::uint8_t>(v >> 8);
    b[1] = static_cast<std::uint8_t>(v);
  }
}

inline void store_u32(void* p, std::uint32_t v, ByteOrder o) {
  auto* b = static_cast<std::uint8_t*>(p);
  for (int i = 0; i < 4; ++i) {
    int shift = o == ByteOrder::kLittle ? 8 * i : 8 * (3 - i);
    b[i] = static_cast<std::uint8_t>(v >> shift);
  }
}

inline void store_u64(void* p, std::uint64_t v, ByteOrder o) {
  auto* b = static_cast<std::uint8_t*>(p);
  auto lo = static_cast<std::uint32_t>(v), hi = static_cast<std::uint32_t>(v >> 32);
  store_u32(b, o == ByteOrder::kLittle ? lo : hi, o);
  store_u32(b + 4, o == ByteOrder::kLittle ? hi : lo, o);
}

// A word whose bytes are already in their wire order (an IPv4 address word).
inline std::uint32_t load_raw32(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store_raw32(void* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline std::uint16_t load_raw16(const void* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void store_raw16(void* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
