// The kernel's partition list ("/proc/partitions"): lines of major, minor,
// block count and name. Lines longer than 127 characters, lines with fewer
// than the four fields, names of whole disks (whose last character is not a
// digit) and names that could leave the device directory ('/', a leading
// '.') are skipped; at most kMaxPartitions are kept. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace volmon {

inline constexpr std::size_t kMaxPartitions = 150;

struct Partition {
  int major = 0, minor = 0;
  unsigned long long blocks = 0;
  std::string name;
};

std::vector<Partition> parse_partitions(std::string_view text);

}  // namespace volmon
