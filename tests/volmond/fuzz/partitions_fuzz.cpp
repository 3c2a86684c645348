// Fuzz target: the kernel's partition list as the harvest reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "volmond/fsinfo/partitions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto list = volmon::parse_partitions(std::string_view(reinterpret_cast<const char*>(data), size));
  if (list.size() > volmon::kMaxPartitions) __builtin_trap();
  for (const auto& p : list)
    if (p.name.empty() || p.name.find('/') != std::string::npos) __builtin_trap();
  return 0;
}
