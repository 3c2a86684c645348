// The mount options a client other than root may ask for when it brings a
// file system online. Every mount such a client has made is nosuid and nodev;
// it may add only options from this list (comma-separated, in any of the
// option texts given):
//   ro rw noexec exec noatime relatime strictatime nodiratime lazytime sync dirsync
// Nothing reaches the file system's own option data. Pure; any thread.
#pragma once

#include <string>
#include <vector>

namespace volmon {

struct MountFlags {
  bool ok = true;
  std::string refused;       // the first option not allowed
  unsigned long flags = 0;   // MS_* flags, MS_NOSUID | MS_NODEV always
  std::string text;          // the options in force, "nosuid,nodev,..." (for the trace)
};

MountFlags mount_flags(const std::vector<std::string>& optionTexts);

}  // namespace volmon
