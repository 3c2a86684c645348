// Fuzz target: a file system or mount table's text, read line by line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "volmond/fsinfo/mount_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // A counting line is never a comment (its device field as written does not
  // begin with "#"; an escaped "#" is a device name) and never over the bound.
  for (const volmon::MountLine& m : volmon::parse_mount_table(text, 255)) {
    std::size_t first = m.raw.find_first_not_of(" \t\r\v\f");
    if (m.device.empty() || first == std::string::npos || m.raw[first] == '#' || m.raw.size() > 255) __builtin_trap();
  }
  volmon::parse_mount_table(text, 127);
  return 0;
}
