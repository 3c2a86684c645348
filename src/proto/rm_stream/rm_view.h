// Bounded, byte-order-aware access to the records of the resource-manager
// stream: a View reads fields of one message (or any byte range) and never
// outside it, a Writer builds one. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/kz_cu/kz_types.h"
#include "proto/rm_stream/rm_stream.h"
#include "proto/wire/byte_order.h"

namespace rmp {

// Reads of fields of [data, data + size). A read that does not fit returns 0 and
// clears ok(): a caller checks ok() once after reading what it needs.
class View {
 public:
  View() = default;
  View(const std::uint8_t* data, std::size_t size, ByteOrder order) : data_(data), size_(size), order_(order) {}

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  ByteOrder order() const { return order_; }
  bool ok() const { return ok_; }
  void fail() const { ok_ = false; }

  bool has(std::uint64_t off, std::uint64_t n) const { return off <= size_ && n <= size_ - off; }
  std::uint8_t u8(std::uint64_t off) const { return fits(off, 1) ? data_[off] : 0; }
  std::uint16_t u16(std::uint64_t off) const { return fits(off, 2) ? load_u16(data_ + off, order_) : 0; }
  std::uint32_t u32(std::uint64_t off) const { return fits(off, 4) ? load_u32(data_ + off, order_) : 0; }
  std::uint64_t u64(std::uint64_t off) const { return fits(off, 8) ? load_u64(data_ + off, order_) : 0; }
  // A resource handle (u16 header, u16 location, four u32 ids).
  kz_resource_handle_t handle(std::uint64_t off) const {
    kz_resource_handle_t h{};
    if (!fits(off, 20)) return h;
    h.header = u16(off);
    h.location = u16(off + 2);
    h.id1 = u32(off + 4);
    h.id2 = u32(off + 8);
    h.id3 = u32(off + 12);
    h.id4 = u32(off + 16);
    return h;
  }
  // The NUL-terminated text at `off`, or null when none ends inside the view
  // (`off` kNone is an absent text and does not clear ok()).
  const char* text(std::uint64_t off) const {
    if (off == kNone) return nullptr;
    if (off >= size_) {
      ok_ = false;
      return nullptr;
    }
    if (!std::memchr(data_ + off, 0, size_ - off)) {
      ok_ = false;
      return nullptr;
    }
    return reinterpret_cast<const char*>(data_ + off);
  }
  // The bytes [off, off + n) as a view of their own (empty and failed when they do
  // not fit).
  View sub(std::uint64_t off, std::uint64_t n) const {
    if (!fits(off, n)) return View(nullptr, 0, order_);
    return View(data_ + off, static_cast<std::size_t>(n), order_);
  }
  // Whether `count` entries of `size` bytes fit from `off` (overflow-safe).
  bool array_fits(std::uint64_t off, std::uint64_t count, std::uint64_t size) const {
    if (off > size_) return false;
    return size == 0 || count <= (size_ - off) / size;
  }

 private:
  bool fits(std::uint64_t off, std::uint64_t n) const {
    if (has(off, n)) return true;
    ok_ = false;
    return false;
  }
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  ByteOrder order_ = kHostOrder;
  mutable bool ok_ = true;
};

// A record under construction in one byte order. put_* write at an offset inside
// what has been reserved; append_* grow the record.
class Writer {
 public:
  explicit Writer(std::size_t fixed = 0, ByteOrder order = kHostOrder) : buf_(fixed, 0), order_(order) {}
  ByteOrder order() const { return order_; }
  std::size_t size() const { return buf_.size(); }
  std::uint8_t* at(std::size_t off) { return buf_.data() + off; }
  void reserve_to(std::size_t n) {
    if (buf_.size() < n) buf_.resize(n, 0);
  }
  void put_u8(std::size_t off, std::uint8_t v) {
    reserve_to(off + 1);
    buf_[off] = v;
  }
  void put_u16(std::size_t off, std::uint16_t v) {
    reserve_to(off + 2);
    store_u16(buf_.data() + off, v, order_);
  }
  void put_u32(std::size_t off, std::uint32_t v) {
    reserve_to(off + 4);
    store_u32(buf_.data() + off, v, order_);
  }
  void put_u64(std::size_t off, std::uint64_t v) {
    reserve_to(off + 8);
    store_u64(buf_.data() + off, v, order_);
  }
  void put_handle(std::size_t off, const kz_resource_handle_t& h) {
    put_u16(off, h.header);
    put_u16(off + 2, h.location);
    put_u32(off + 4, h.id1);
    put_u32(off + 8, h.id2);
    put_u32(off + 12, h.id3);
    put_u32(off + 16, h.id4);
  }
  void put_bytes(std::size_t off, const void* p, std::size_t n) {
    reserve_to(off + n);
    if (n) std::memcpy(buf_.data() + off, p, n);
  }
  // Appends at the end, first padding to `align`; returns where the bytes start.
  std::size_t append(const void* p, std::size_t n, std::size_t align = 1) {
    pad(align);
    std::size_t at = buf_.size();
    buf_.resize(at + n, 0);
    if (n) std::memcpy(buf_.data() + at, p, n);
    return at;
  }
  std::size_t append_text(const std::string& s) { return append(s.c_str(), s.size() + 1); }
  std::size_t append_zero(std::size_t n, std::size_t align = 1) {
    pad(align);
    std::size_t at = buf_.size();
    buf_.resize(at + n, 0);
    return at;
  }
  void pad(std::size_t align) {
    if (align > 1) buf_.resize((buf_.size() + align - 1) / align * align, 0);
  }
  Bytes& bytes() { return buf_; }
  // The finished message: padded to a multiple of 8 (unless `padded` is false:
  // the daemon's own notifications are sent at their table lengths), word 0 =
  // kind and length.
  Bytes finish_message(std::uint8_t kind, bool padded = true) {
    if (padded) pad(8);
    store_u32(buf_.data(), (static_cast<std::uint32_t>(kind) << 24) | static_cast<std::uint32_t>(buf_.size()), order_);
    return std::move(buf_);
  }

 private:
  Bytes buf_;
  ByteOrder order_;
};

inline std::uint8_t arch_of(ByteOrder o) { return o == ByteOrder::kLittle ? kArchLittle : kArchBig; }

// Resource tags.
inline std::uint32_t tag_index(std::uint64_t tag) { return static_cast<std::uint32_t>(tag & 0xFFFFFF); }
inline std::uint32_t tag_position(std::uint64_t tag) { return static_cast<std::uint32_t>((tag >> 24) & 0xFFFFFF); }
inline std::uint16_t tag_class(std::uint64_t tag) { return static_cast<std::uint16_t>(tag >> 48); }
inline std::uint64_t make_tag(std::uint16_t class_id, std::uint32_t index, std::uint32_t position = 0) {
  return (static_cast<std::uint64_t>(class_id) << 48) | (static_cast<std::uint64_t>(position & 0xFFFFFF) << 24) |
         (index & 0xFFFFFF);
}
inline std::uint64_t tag_with_position(std::uint64_t tag, std::uint32_t position) {
  return (tag & ~(std::uint64_t{0xFFFFFF} << 24)) | (static_cast<std::uint64_t>(position & 0xFFFFFF) << 24);
}

}  // namespace rmp
