/*
 * Appends fields to a byte vector and reads them back from a bounded run. Each read first asks
 * take() for its whole width and moves the position only on success, so after one failure later
 * reads yield zero or empty.
 */
#include "proto/peer_grp/wire_order.h"

#include <cstring>

namespace pgwire {

void Writer::bytes(const void* p, std::size_t n) {
  if (n == 0) return;
  const auto* b = static_cast<const std::uint8_t*>(p);
  out_.insert(out_.end(), b, b + n);
}

void Writer::fixed_text(const std::string& s, std::size_t n) {
  std::size_t k = s.size() < n ? s.size() : n;
  bytes(s.data(), k);
  zeros(n - k);
}

void Writer::pad4_from(std::size_t start) {
  while ((out_.size() - start) % 4) out_.push_back(0);
}

void Writer::patch_u32(std::size_t off, std::uint32_t v) { store_u32(out_.data() + off, v, order_); }

// Comparing with n_ - pos_ instead of adding n to pos_ keeps a huge n from wrapping; pos_ never
// exceeds n_.
bool Reader::take(std::size_t n) {
  if (!ok_ || n > n_ - pos_) {
    ok_ = false;
    return false;
  }
  return true;
}

std::uint8_t Reader::u8() {
  if (!take(1)) return 0;
  return p_[pos_++];
}

std::uint16_t Reader::u16() {
  if (!take(2)) return 0;
  std::uint16_t v = load_u16(p_ + pos_, order_);
  pos_ += 2;
  return v;
}

std::uint32_t Reader::u32() {
  if (!take(4)) return 0;
  std::uint32_t v = load_u32(p_ + pos_, order_);
  pos_ += 4;
  return v;
}

std::string Reader::bytes(std::size_t n) {
  if (!take(n)) return {};
  std::string s(reinterpret_cast<const char*>(p_ + pos_), n);
  pos_ += n;
  return s;
}

// Consumes the whole slot: "ab" in 8 bytes returns 2 characters but moves 8. Without a NUL, all n
// bytes are text.
std::string Reader::fixed_text(std::size_t n) {
  if (!take(n)) return {};
  const auto* start = reinterpret_cast<const char*>(p_ + pos_);
  const void* nul = std::memchr(start, 0, n);
  std::size_t len = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : n;
  pos_ += n;
  return std::string(start, len);
}

void Reader::skip(std::size_t n) {
  if (take(n)) pos_ += n;
}

// A failure here marks both readers failed.
Reader Reader::sub(std::size_t n) {
  if (!take(n)) {
    Reader r(p_, 0, order_);
    r.ok_ = false;
    return r;
  }
  Reader r(p_ + pos_, n, order_);
  pos_ += n;
  return r;
}

}  // namespace pgwire
