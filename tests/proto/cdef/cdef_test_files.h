// The test classes of tests/tavd/classes assembled in memory, and small tools for
// damaging an image at a chosen field while keeping its integrity word right.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cdefasm/class_source.h"
#include "proto/cdef/cdef_codec.h"
#include "proto/cdef/cdef_format.h"

namespace kz::test {

inline std::string source_text(const std::string& name) {
  const char* root = std::getenv("HA_SOURCE_DIR");
  std::ifstream in(std::string(root ? root : ".") + "/tests/tavd/classes/" + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The assembled class; empty when the source does not assemble (the test then fails).
inline kz::cdefasm::Assembly assemble(const std::string& name, std::string* error) {
  kz::cdefasm::Assembly a;
  if (!kz::cdefasm::parse_class_source(source_text(name), name, &a, error)) return {};
  return a;
}

inline std::vector<std::uint8_t> image_of(const std::string& name) {
  std::string error;
  return kz::cdef::encode_cdef(assemble(name, &error).file);
}

inline std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t o) {
  return static_cast<std::uint32_t>(b[o]) | static_cast<std::uint32_t>(b[o + 1]) << 8 |
         static_cast<std::uint32_t>(b[o + 2]) << 16 | static_cast<std::uint32_t>(b[o + 3]) << 24;
}
inline void put32(std::vector<std::uint8_t>& b, std::size_t o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[o + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put16(std::vector<std::uint8_t>& b, std::size_t o, std::uint16_t v) {
  b[o] = static_cast<std::uint8_t>(v);
  b[o + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void reseal(std::vector<std::uint8_t>& b) { put32(b, 4, kz::cdef::integrity_word(b.data(), b.size())); }

// File offset of the first section of `type`, and its anchor's offset.
inline std::size_t section(const std::vector<std::uint8_t>& b, std::uint32_t type, std::size_t* anchor = nullptr) {
  std::uint32_t n = get32(b, kz::cdef::hdr::kDsectCount);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::size_t a = kz::cdef::hdr::kSize + 16 * i;
    if (get32(b, a) == type) {
      if (anchor) *anchor = a;
      return get32(b, a + 4);
    }
  }
  return 0;
}

}  // namespace kz::test
