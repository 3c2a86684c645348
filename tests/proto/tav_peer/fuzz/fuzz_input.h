// The input form of the peer protocol fuzz targets: a run of fragments, each
// a u16 little-endian length and that many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace peer_fuzz {

inline std::vector<std::vector<std::uint8_t>> split(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<std::uint8_t>> out;
  std::size_t at = 0;
  while (at + 2 <= size && out.size() < 64) {
    std::size_t n = data[at] | (data[at + 1] << 8);
    at += 2;
    if (n > size - at) n = size - at;
    out.emplace_back(data + at, data + at + n);
    at += n;
  }
  return out;
}

inline void append(std::vector<std::uint8_t>* out, const std::vector<std::uint8_t>& frag) {
  out->push_back(static_cast<std::uint8_t>(frag.size()));
  out->push_back(static_cast<std::uint8_t>(frag.size() >> 8));
  out->insert(out->end(), frag.begin(), frag.end());
}

}  // namespace peer_fuzz
