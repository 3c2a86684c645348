/*
 * Translates comma-separated option texts into mount flags, checking each word against a fixed
 * table. It starts from nosuid and nodev, which no table entry can clear, and stops at the first
 * unknown word.
 */
#include "volmond/fsinfo/mount_options.h"

#include <sys/mount.h>

#include <cstring>

namespace volmon {

namespace {

struct Allowed {
  const char* name;
  // Bits to switch on and bits to switch off; the access time options clear each other, so the
  // last one given wins.
  unsigned long set, clear;
};
const Allowed kAllowed[] = {
    {"ro", MS_RDONLY, 0},
    {"rw", 0, MS_RDONLY},
    {"noexec", MS_NOEXEC, 0},
    {"exec", 0, MS_NOEXEC},
    {"noatime", MS_NOATIME, MS_RELATIME | MS_STRICTATIME},
    {"relatime", MS_RELATIME, MS_NOATIME | MS_STRICTATIME},
    {"strictatime", MS_STRICTATIME, MS_NOATIME | MS_RELATIME},
    {"nodiratime", MS_NODIRATIME, 0},
    {"lazytime", MS_LAZYTIME, 0},
    {"sync", MS_SYNCHRONOUS, 0},
    {"dirsync", MS_DIRSYNC, 0},
};

}  // namespace

MountFlags mount_flags(const std::vector<std::string>& optionTexts) {
  MountFlags m;
  m.flags = MS_NOSUID | MS_NODEV;
  for (const std::string& t : optionTexts) {
    std::size_t pos = 0;
    // The <= lets an empty last piece through, which is skipped like other blank pieces.
    while (pos <= t.size()) {
      std::size_t end = t.find(',', pos);
      if (end == std::string::npos) end = t.size();
      std::string o = t.substr(pos, end - pos);
      pos = end + 1;
      std::size_t a = o.find_first_not_of(" \t"), b = o.find_last_not_of(" \t");
      o = a == std::string::npos ? "" : o.substr(a, b - a + 1);
      if (o.empty()) continue;
      const Allowed* found = nullptr;
      for (const Allowed& x : kAllowed)
        if (o == x.name) found = &x;
      if (!found) {
        m.ok = false;
        m.refused = o;
        return m;
      }
      m.flags = (m.flags & ~found->clear) | found->set;
    }
  }
  m.text = "nosuid,nodev";
  m.text += (m.flags & MS_RDONLY) ? ",ro" : ",rw";
  // Entries that set no bit are skipped, and read-only is already written: "ro, noatime" gives
  // "nosuid,nodev,ro,noatime".
  for (const Allowed& x : kAllowed)
    if (x.set && x.set != MS_RDONLY && (m.flags & x.set)) m.text += std::string(",") + x.name;
  return m;
}

}  // namespace volmon
