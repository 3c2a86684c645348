// A table file built the way the migration tool writes one, for the format
// tests and as a fuzz seed.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace kz::test {

// Builds a table file the way the migration tool writes one: metadata with its length
// patched last, rows, one commit record; numbers in the given byte order.
inline std::string migration_style_file(bool big_endian) {
  auto u32 = [&](std::string& s, std::uint32_t v) {
    if (big_endian) v = __builtin_bswap32(v);
    s.append(reinterpret_cast<const char*>(&v), 4);
  };
  std::string f;
  u32(f, 0);
  u32(f, 0);
  u32(f, 1);
  u32(f, big_endian ? 1 : 0);
  u32(f, 0);
  u32(f, 3);  // cols
  u32(f, 1);  // vcols
  // Indirect area: default of Name (none), then names "Variety\0Name\0Level\0".
  const std::string area = std::string("Variety\0Name\0Level\0", 19);
  struct D {
    std::uint32_t name, type, qual;
  } d[] = {{0, 2, 3}, {8, 8, 2}, {13, 5, 2}};
  for (auto& x : d) {
    u32(f, x.name);
    u32(f, x.type);
    u32(f, x.qual);
    u32(f, 0);
    u32(f, 0);
    u32(f, 0);  // default: 0 / empty anchor
    u32(f, 0);
  }
  f += area;
  std::uint32_t mlen = static_cast<std::uint32_t>(f.size());
  std::uint32_t ml = big_endian ? __builtin_bswap32(mlen) : mlen;
  std::memcpy(&f[0], &ml, 4);
  // One row: Variety 1 (int32 at slot offset 0), Name "pd1" (anchor 0/4), Level 2^40.
  std::string row;
  u32(row, 0);
  u32(row, 0);
  u32(row, 2);
  u32(row, 0);
  std::int32_t variety = 1;
  std::uint32_t vb = big_endian ? __builtin_bswap32(static_cast<std::uint32_t>(variety)) : static_cast<std::uint32_t>(variety);
  row.append(reinterpret_cast<const char*>(&vb), 4);
  row.append(4, '\0');
  u32(row, 0);
  u32(row, 4);
  std::uint64_t level = 1ull << 40;
  if (big_endian) level = __builtin_bswap64(level);
  row.append(reinterpret_cast<const char*>(&level), 8);
  row.append("pd1\0", 4);
  std::uint32_t rl = static_cast<std::uint32_t>(row.size());
  rl = big_endian ? __builtin_bswap32(rl) : rl;
  std::memcpy(&row[0], &rl, 4);
  f += row;
  u32(f, 24);
  u32(f, 0);
  u32(f, 0xFFFFFFFFu);
  u32(f, 8);
  std::uint64_t tcc = 42;
  if (big_endian) tcc = __builtin_bswap64(tcc);
  f.append(reinterpret_cast<const char*>(&tcc), 8);
  return f;
}

}  // namespace kz::test
