// The files volmond reads and writes. The daemon uses the defaults; tests
// point them at fixtures.
#pragma once

#include <string>

namespace volmon {

struct SystemFiles {
  std::string partitions = "/proc/partitions";
  std::string fstab = "/etc/fstab";
  std::string mtab = "/etc/mtab";
  std::string mtabTemp = "/etc/mtab~";
  std::string mounts = "/proc/mounts";
  std::string devDir = "/dev/";
  // Devices must be block devices (tests of images in regular files clear it).
  bool blockDevicesOnly = true;
};

}  // namespace volmon
