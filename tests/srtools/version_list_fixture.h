// Builds a version list file of the change-counter check: one table entry per
// (name, recorded version), or entries of any kind.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace kz::test {

struct VersionListEntry {
  std::string name;
  std::uint64_t version = 0;
  std::uint16_t kind = 2;
};

inline std::string version_list(const std::vector<VersionListEntry>& entries) {
  std::string f(16, '\0');
  std::uint32_t n = static_cast<std::uint32_t>(entries.size());
  std::memcpy(&f[8], &n, 4);
  std::string names;
  for (const auto& e : entries) {
    std::uint16_t off = static_cast<std::uint16_t>(16 + 16 * entries.size() + names.size());
    f.append(reinterpret_cast<const char*>(&e.kind), 2);
    f.append(reinterpret_cast<const char*>(&off), 2);
    f.append(reinterpret_cast<const char*>(&e.version), 8);
    f.append(4, '\0');
    names += e.name;
    names.push_back('\0');
  }
  return f + names;
}

}  // namespace kz::test
