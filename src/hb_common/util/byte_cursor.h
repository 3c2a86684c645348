// Bounded readers and writers over byte buffers, in a stated byte order.
//
// Every read checks the bytes left first; the first failure sticks, so a decoder can
// read a whole record and test ok() once. Nothing here allocates or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hb_common/util/byte_order.h"

class ByteReader {
 public:
  // Reads from [data, data + size); the buffer must outlive the reader.
  ByteReader(const void* data, std::size_t size, ByteOrder order)
      : p_(static_cast<const std::uint8_t*>(data)), size_(size), order_(order) {}

  bool u8(std::uint8_t& v) { return take(1, [&](const std::uint8_t* b) { v = b[0]; }); }
  bool u16(std::uint16_t& v) { return take(2, [&](const std::uint8_t* b) { v = load_u16(b, order_); }); }
  bool i16(std::int16_t& v) {
    std::uint16_t u = 0;
    bool r = u16(u);
    v = static_cast<std::int16_t>(u);
    return r;
  }
  bool u32(std::uint32_t& v) { return take(4, [&](const std::uint8_t* b) { v = load_u32(b, order_); }); }
  bool i32(std::int32_t& v) {
    std::uint32_t u = 0;
    bool r = u32(u);
    v = static_cast<std::int32_t>(u);
    return r;
  }
  bool u64(std::uint64_t& v) { return take(8, [&](const std::uint8_t* b) { v = load_u64(b, order_); }); }
  // A word copied as it stands (address words, already in network order).
  bool raw32(std::uint32_t& v) { return take(4, [&](const std::uint8_t* b) { v = load_raw32(b); }); }
  bool bytes(void* dst, std::size_t n) {
    return take(n, [&](const std::uint8_t* b) { if (n) std::memcpy(dst, b, n); });
  }
  bool skip(std::size_t n) { return take(n, [](const std::uint8_t*) {}); }

  // Marks the reader failed (a field held a value out of range).
  void fail() { ok_ = false; }
  bool ok() const { return ok_; }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
  const std::uint8_t* cursor() const { return p_ + pos_; }
  ByteOrder order() const { return order_; }

 private:
  template <typename F>
  bool take(std::size_t n, F&& f) {
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return false;
    }
    f(p_ + pos_);
    pos_ += n;
    return true;
  }

  const std::uint8_t* p_;
  std::size_t size_;
  std::size_t pos_ = 0;
  ByteOrder order_;
  bool ok_ = true;
};

class ByteWriter {
 public:
  // Writes into [data, data + capacity); the buffer must outlive the writer.
  ByteWriter(void* data, std::size_t capacity, ByteOrder order)
      : p_(static_cast<std::uint8_t*>(data)), cap_(capacity), order_(order) {}

  bool u8(std::uint8_t v) { return put(1, [&](std::uint8_t* b) { b[0] = v; }); }
  bool u16(std::uint16_t v) { return put(2, [&](std::uint8_t* b) { store_u16(b, v, order_); }); }
  bool i16(std::int16_t v) { return u16(static_cast<std::uint16_t>(v)); }
  bool u32(std::uint32_t v) { return put(4, [&](std::uint8_t* b) { store_u32(b, v, order_); }); }
  bool i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  bool u64(std::uint64_t v) { return put(8, [&](std::uint8_t* b) { store_u64(b, v, order_); }); }
  bool raw32(std::uint32_t v) { return put(4, [&](std::uint8_t* b) { store_raw32(b, v); }); }
  bool bytes(const void* src, std::size_t n) {
    return put(n, [&](std::uint8_t* b) { if (n) std::memcpy(b, src, n); });
  }
  bool zeros(std::size_t n) { return put(n, [&](std::uint8_t* b) { std::memset(b, 0, n); }); }

  bool ok() const { return ok_; }
  std::size_t position() const { return pos_; }
  ByteOrder order() const { return order_; }

 private:
  template <typename F>
  bool put(std::size_t n, F&& f) {
    if (!ok_ || n > cap_ - pos_) {
      ok_ = false;
      return false;
    }
    f(p_ + pos_);
    pos_ += n;
    return true;
  }

  std::uint8_t* p_;
  std::size_t cap_;
  std::size_t pos_ = 0;
  ByteOrder order_;
  bool ok_ = true;
};
