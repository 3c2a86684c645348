// Byte order and bounded field access for the client protocol's records.
//
// Client and daemon run on one host and speak in the host's order, but no
// record is ever copied as an in-memory image: every field is written and read
// at its stated offset and width in an explicit order (the library and the
// daemon pass kHostOrder; tests use both). The reader never reads past the
// bytes it was given: a read beyond them fails, yields 0 and leaves the reader
// failed, so a decoder checks ok() once after a run of reads.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pgwire {

enum class Order : std::uint8_t { kLittle, kBig };

inline constexpr Order kHostOrder = std::endian::native == std::endian::little ? Order::kLittle : Order::kBig;

constexpr Order other_order(Order o) { return o == Order::kLittle ? Order::kBig : Order::kLittle; }

// Appends fields to a byte vector; offsets are from the vector's start.
class Writer {
 public:
  // out must outlive the writer.
  Writer(std::vector<std::uint8_t>& out, Order order) : out_(out), order_(order) {}

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void bytes(const void* p, std::size_t n);
  void bytes(const std::string& s) { bytes(s.data(), s.size()); }
  void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
  // Text into a fixed slot of n bytes: at most n bytes of s, zero-filled.
  void fixed_text(const std::string& s, std::size_t n);
  // Zeros until the size is a multiple of 4 counted from start.
  void pad4_from(std::size_t start);
  // Rewrites a 32-bit field already written at off.
  void patch_u32(std::size_t off, std::uint32_t v);

  std::size_t size() const { return out_.size(); }
  Order order() const { return order_; }

 private:
  std::vector<std::uint8_t>& out_;
  Order order_;
};

// Reads fields from a bounded run of bytes.
class Reader {
 public:
  // The bytes must outlive the reader and every view taken from it.
  Reader(const std::uint8_t* p, std::size_t n, Order order) : p_(p), n_(n), order_(order) {}

  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  // n bytes as a string (may hold NULs); empty and failed when fewer remain.
  std::string bytes(std::size_t n);
  // A fixed slot of n bytes read as text up to its first NUL.
  std::string fixed_text(std::size_t n);
  void skip(std::size_t n);
  // A reader over the next n bytes, which this reader then skips; a failed
  // (empty) reader when fewer remain.
  Reader sub(std::size_t n);
  // Marks the reader failed (a decoder found a value it cannot accept).
  void fail() { ok_ = false; }

  bool ok() const { return ok_; }
  std::size_t offset() const { return pos_; }
  std::size_t remaining() const { return ok_ ? n_ - pos_ : 0; }
  const std::uint8_t* here() const { return p_ + pos_; }
  Order order() const { return order_; }

 private:
  bool take(std::size_t n);

  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  Order order_;
  bool ok_ = true;
};

// Single fields at an offset, for patching and peeking.
inline void store_u32(std::uint8_t* p, std::uint32_t v, Order order) {
  for (int i = 0; i < 4; ++i) {
    int shift = order == Order::kLittle ? 8 * i : 8 * (3 - i);
    p[i] = static_cast<std::uint8_t>(v >> shift);
  }
}

inline std::uint32_t load_u32(const std::uint8_t* p, Order order) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int shift = order == Order::kLittle ? 8 * i : 8 * (3 - i);
    v |= static_cast<std::uint32_t>(p[i]) << shift;
  }
  return v;
}

inline void store_u16(std::uint8_t* p, std::uint16_t v, Order order) {
  if (order == Order::kLittle) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
  } else {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
  }
}

inline std::uint16_t load_u16(const std::uint8_t* p, Order order) {
  return order == Order::kLittle ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                                 : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Writer's fixed-width fields: appended byte by byte, which stays inline
// while the vector has room.
inline void Writer::u16(std::uint16_t v) {
  std::uint8_t b[2];
  store_u16(b, v, order_);
  out_.push_back(b[0]);
  out_.push_back(b[1]);
}

inline void Writer::u32(std::uint32_t v) {
  std::uint8_t b[4];
  store_u32(b, v, order_);
  for (std::uint8_t c : b) out_.push_back(c);
}

}  // namespace pgwire
