// Test fixtures of wire bytes, written field by field in a chosen byte order without
// going through the codecs under test.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

class Wire {
 public:
  explicit Wire(bool big_endian) : big_(big_endian) {}

  Wire& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Wire& u16(std::uint16_t v) { return put(v, 2); }
  Wire& u32(std::uint32_t v) { return put(v, 4); }
  Wire& i32(std::int32_t v) { return put(static_cast<std::uint32_t>(v), 4); }
  Wire& u64(std::uint64_t v) { return put(v, 8); }
  Wire& raw(std::initializer_list<std::uint8_t> bytes) {
    b.insert(b.end(), bytes);
    return *this;
  }
  Wire& raw(const std::vector<std::uint8_t>& bytes) {
    b.insert(b.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Wire& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  // A text in a fixed field, zero-filled.
  Wire& text(const char* s, std::size_t width) {
    std::size_t n = std::strlen(s);
    for (std::size_t i = 0; i < width; ++i) b.push_back(i < n ? static_cast<std::uint8_t>(s[i]) : 0);
    return *this;
  }
  // An IPv4 address word as it travels: network order, whatever the message order.
  Wire& ip(const char* dotted) {
    std::uint32_t a = ntohl(inet_addr(dotted));
    return raw({static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16),
                static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)});
  }
  Wire& port(std::uint16_t p) { return raw({static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)}); }

  std::size_t size() const { return b.size(); }
  bool big() const { return big_; }

  std::vector<std::uint8_t> b;

 private:
  Wire& put(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
      int shift = big_ ? 8 * (width - 1 - i) : 8 * i;
      b.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    return *this;
  }
  bool big_;
};

// Hex text of a byte run, for assertion messages.
inline std::string hex(const std::uint8_t* p, std::size_t n) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", p[i]);
    s += buf;
    if (i % 4 == 3) s += ' ';
  }
  return s;
}
inline std::string hex(const std::vector<std::uint8_t>& v) { return hex(v.data(), v.size()); }
