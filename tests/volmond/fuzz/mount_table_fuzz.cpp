// Fuzz target: a file system or mount table's text, read line by line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "volmond/fsinfo/mount_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const volmon::MountLine& m : volmon::parse_mount_table(text, 255))
    if (m.device.empty() || m.device[0] == '#' || m.raw.size() > 255) __builtin_trap();
  volmon::parse_mount_table(text, 127);
  return 0;
}
