// The Linux distribution of the host and its architecture name.
//
// The distribution comes from "<root>/etc/os-release" (NAME and VERSION_ID)
// when that file exists: it is what every current distribution installs, and
// the older release files misname the distributions derived from the ones
// they belong to. Without it, the first release file of the older table that
// exists decides (Red Hat, SuSE, turbolinux, Mandrake, Debian, Caldera,
// UnitedLinux, in that order). `root` is "/" on a host; tests give a tree of
// their own.
#pragma once

#include <string>

namespace sysgauge::host {

struct Distro {
  std::string name;     // empty when nothing tells
  std::string version;  // "Unknown" when nothing tells
};

// Throws RMOperError naming "fopen" (a file that exists but cannot be opened)
// or "fread" (its first line cannot be read).
Distro distro_info(const std::string& root = "/");

// The older release files only (the table's order and rules).
Distro distro_from_release_files(const std::string& root);

// The value of KEY in an os-release text (quotes and escapes removed); empty
// when absent.
std::string os_release_value(const std::string& text, const std::string& key);

// The architecture name: the machine name, except "ia64" when it begins with
// "i" and a "<root>/proc/cpuinfo" line beginning with "arch" holds "IA-64".
std::string architecture(const std::string& machine, const std::string& root = "/");

}  // namespace sysgauge::host
