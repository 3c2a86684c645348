// Builds the same logical record in either byte order, field by field, so a
// test can say "the big-endian bytes converted equal the little-endian bytes".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "proto/wire/byte_order.h"

namespace wiretest {

struct Field {
  std::size_t off;
  int width;  // 1, 2, 4 or 8
  std::uint64_t value;
};
struct Raw {
  std::size_t off;
  std::string bytes;  // copied as they stand (texts, opaque data)
};

struct RecordSpec {
  std::size_t size = 0;
  std::vector<Field> fields;
  std::vector<Raw> raws;

  void w8(std::size_t off, std::uint64_t v) { fields.push_back({off, 1, v}); }
  void w16(std::size_t off, std::uint64_t v) { fields.push_back({off, 2, v}); }
  void w32(std::size_t off, std::uint64_t v) { fields.push_back({off, 4, v}); }
  void w64(std::size_t off, std::uint64_t v) { fields.push_back({off, 8, v}); }
  void text(std::size_t off, const std::string& s) { raws.push_back({off, s + std::string(1, '\0')}); }
  void bytes(std::size_t off, const std::string& s) { raws.push_back({off, s}); }

  std::vector<std::uint8_t> build(ByteOrder o) const {
    std::vector<std::uint8_t> r(size, 0);
    for (const Raw& x : raws)
      for (std::size_t i = 0; i < x.bytes.size() && x.off + i < size; ++i) r[x.off + i] = static_cast<std::uint8_t>(x.bytes[i]);
    for (const Field& f : fields) {
      if (f.off + static_cast<std::size_t>(f.width) > size) continue;
      switch (f.width) {
        case 1: r[f.off] = static_cast<std::uint8_t>(f.value); break;
        case 2: store_u16(r.data() + f.off, static_cast<std::uint16_t>(f.value), o); break;
        case 4: store_u32(r.data() + f.off, static_cast<std::uint32_t>(f.value), o); break;
        default: store_u64(r.data() + f.off, f.value, o); break;
      }
    }
    return r;
  }
};

// "" when equal, else where the two buffers first differ (for assertion messages).
inline std::string first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a == b) return "";
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  char buf[96];
  std::snprintf(buf, sizeof buf, "sizes %zu/%zu, first difference at byte %zu (0x%02x vs 0x%02x)", a.size(), b.size(), i,
                i < a.size() ? a[i] : 0, i < b.size() ? b[i] : 0);
  return buf;
}

}  // namespace wiretest
