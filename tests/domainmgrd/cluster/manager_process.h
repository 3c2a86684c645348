// Which of a node's "domainmgrd" processes is the manager: an online manager
// also starts its guard of the monitoring daemon, the same program, which
// goes by the manager's name until it has renamed itself (from its fork to
// its exec, and on to its first steps). Found by name alone, the guard
// passes for the manager whenever it has the lower pid, as it does once the
// machine's pids wrap. A manager is never a manager's child; the guard is.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace pdtest {

inline std::string proc_text(pid_t pid, const char* what) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline bool started_by_a_manager(pid_t pid) {
  std::string stat = proc_text(pid, "stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return false;
  pid_t parent = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
  return parent > 1 && proc_text(parent, "comm") == "domainmgrd\n";
}

}  // namespace pdtest
