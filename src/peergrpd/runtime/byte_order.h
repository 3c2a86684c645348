// Byte order of records exchanged between daemons.
//
// Daemons send in their own byte order and say which one in the message; the
// receiver converts. These helpers read and write fixed-width fields at a byte
// offset in a given order, so no record is ever copied as an in-memory image.
#pragma once

#include <bit>
#include <cstdint>

enum class ByteOrder : std::uint8_t { kLittle = 0, kBig = 1 };

// The order this process writes in.
constexpr ByteOrder kHostByteOrder =
    std::endian::native == std::endian::little ? ByteOrder::kLittle : ByteOrder::kBig;

constexpr std::uint16_t swap16(std::uint16_t v) {
  return static_cast<std::uint16_t>((v << 8) | (v >> 8));
}

constexpr std::uint32_t swap32(std::uint32_t v) {
  return (v << 24) | ((v << 8) & 0x00FF0000u) | ((v >> 8) & 0x0000FF00u) | (v >> 24);
}

// Writes v into p[0..1] in the given order.
inline void put_u16(std::uint8_t* p, std::uint16_t v, ByteOrder order) {
  if (order == ByteOrder::kBig) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
  } else {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
  }
}

// Reads p[0..1] written in the given order.
inline std::uint16_t get_u16(const std::uint8_t* p, ByteOrder order) {
  return order == ByteOrder::kBig ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
                                  : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}

// Writes v into p[0..3] in the given order.
inline void put_u32(std::uint8_t* p, std::uint32_t v, ByteOrder order) {
  for (int i = 0; i < 4; ++i) {
    int shift = order == ByteOrder::kBig ? 8 * (3 - i) : 8 * i;
    p[i] = static_cast<std::uint8_t>(v >> shift);
  }
}

// Reads p[0..3] written in the given order.
inline std::uint32_t get_u32(const std::uint8_t* p, ByteOrder order) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int shift = order == ByteOrder::kBig ? 8 * (3 - i) : 8 * i;
    v |= static_cast<std::uint32_t>(p[i]) << shift;
  }
  return v;
}
