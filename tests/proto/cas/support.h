// Helpers of the protocol tests: bytes as hexadecimal text, items built by
// hand, and the code the last failure recorded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "proto/cas/tlv_codec.h"

namespace castest {

using Bytes = std::vector<unsigned char>;

inline std::string hex(const unsigned char *p, std::size_t n) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", p[i]);
    s += b;
  }
  return s;
}
inline std::string hex(const Bytes &b) { return hex(b.data(), b.size()); }

inline void put16(Bytes &b, std::uint16_t v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v));
}
inline void put32(Bytes &b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}
inline void int_item(Bytes &b, std::uint16_t tag, std::uint32_t v) {
  put16(b, tag);
  put32(b, 4);
  put32(b, v);
}
inline void bytes_item(Bytes &b, std::uint16_t tag, const std::string &v) {
  put16(b, tag);
  put32(b, static_cast<std::uint32_t>(v.size()));
  b.insert(b.end(), v.begin(), v.end());
}
// A string item: the text and its NUL.
inline void text_item(Bytes &b, std::uint16_t tag, const std::string &v) { bytes_item(b, tag, v + std::string(1, '\0')); }

// The message number of the calling thread's error object (0 when none).
inline int last_msgnum() {
  cu_error_t *e = nullptr;
  if (cu_get_error_1(&e) != 0 || e == nullptr) return 0;
  int n = e->cu_msg_num;
  cu_rel_error_1(e);
  return n;
}

// A fresh, growable output buffer.
struct Out {
  cas_outbuf b{nullptr, 0, 0, true};
  ~Out() { cas__safe_free(b.base, b.capacity); }
  Bytes bytes() const { return Bytes(b.base, b.base + b.cursor); }
};

}  // namespace castest
