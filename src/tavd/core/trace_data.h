// A trace data record built field by field: numbers in the daemon's byte
// order at their width, texts with their terminating zero, raw bytes as they
// are. The one-time dumps write their records this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tavd/core/trace_points.h"

class trace_data {
 public:
  trace_data& u16(std::uint16_t v) { return raw(&v, 2); }
  trace_data& u32(std::uint32_t v) { return raw(&v, 4); }
  trace_data& u64(std::uint64_t v) { return raw(&v, 8); }
  trace_data& f64(double v) { return raw(&v, 8); }
  trace_data& address(const void* p) { return u64(reinterpret_cast<std::uintptr_t>(p)); }
  trace_data& text(const std::string& s) { return raw(s.c_str(), s.size() + 1); }
  trace_data& raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    if (n) bytes_.insert(bytes_.end(), b, b + n);
    return *this;
  }
  // Writes the record when the category's level is above `above` (-1: always).
  void write(tavd_trace_cat c, int above, int record_id) const {
    static const std::uint8_t none = 0;  // a record without fields is its id alone
    tavd_trace_data(c, above, record_id, bytes_.empty() ? &none : bytes_.data(), bytes_.size());
  }

 private:
  std::vector<std::uint8_t> bytes_;
};
