// Splits one fuzz input into the pieces a target feeds its decoder: small
// numbers that steer the target and length-prefixed records. Reading past the
// end yields zeros and empty records, so every input is usable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzzin {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  std::size_t left() const { return size_ - pos_; }

  std::uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t u16() {
    std::uint16_t hi = u8();
    return static_cast<std::uint16_t>(hi << 8 | u8());
  }
  // The next n bytes (fewer at the end).
  std::span<const std::uint8_t> bytes(std::size_t n) {
    if (n > left()) n = left();
    std::span<const std::uint8_t> out(data_ + pos_, n);
    pos_ += n;
    return out;
  }
  // A record: a 16-bit big-endian length, then that many bytes.
  std::span<const std::uint8_t> record() { return bytes(u16()); }
  std::span<const std::uint8_t> rest() { return bytes(left()); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace fuzzin
