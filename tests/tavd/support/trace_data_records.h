// The data records of one id in the daemon's trace, decoded from the hex the
// trace library writes, and a reader of their fields (as trace_data builds
// them: numbers in this host's order, texts with their zero).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/tavd/support/trace_records.h"

namespace kz::test {

inline std::vector<std::vector<std::uint8_t>> trace_data_records(const std::string& trace, int id) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const std::string& r : trace_records(trace, id)) {
    if (r.rfind("data ", 0) != 0) continue;
    std::vector<std::uint8_t> b;
    for (std::size_t i = 5; i + 1 < r.size(); i += 2) {
      auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
      b.push_back(static_cast<std::uint8_t>(hex(r[i]) << 4 | hex(r[i + 1])));
    }
    out.push_back(std::move(b));
  }
  return out;
}

// Reads the fields of one record in order; a read past its end gives zeros
// and an empty text, and sets `bad`.
class DataFields {
 public:
  explicit DataFields(const std::vector<std::uint8_t>& b) : b_(b) {}
  std::string text() {
    const void* nul = at_ < b_.size() ? std::memchr(b_.data() + at_, 0, b_.size() - at_) : nullptr;
    if (!nul) {
      bad = true;
      return "";
    }
    const char* from = reinterpret_cast<const char*>(b_.data() + at_);
    std::string s(from, static_cast<const char*>(nul));
    at_ += s.size() + 1;
    return s;
  }
  template <class T>
  T num() {
    T v{};
    if (at_ + sizeof v > b_.size()) {
      bad = true;
      return v;
    }
    std::memcpy(&v, b_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }
  std::vector<std::uint8_t> bytes(std::size_t n) {
    if (at_ + n > b_.size()) {
      bad = true;
      return {};
    }
    std::vector<std::uint8_t> v(b_.begin() + static_cast<long>(at_), b_.begin() + static_cast<long>(at_ + n));
    at_ += n;
    return v;
  }
  bool at_end() const { return at_ == b_.size(); }
  bool bad = false;

 private:
  const std::vector<std::uint8_t>& b_;
  std::size_t at_ = 0;
};

}  // namespace kz::test
