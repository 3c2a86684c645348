// Resource managers outlive the monitoring daemon that started them (a new
// daemon finds them through their lock files), so a test node stops them
// itself: first the daemon, which would start a stopped manager again for the
// requests of the others, then every manager still holding a lock under the
// node's directory (SIGTERM, SIGKILL after 10 s).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/tavd/support/tavd_node.h"

namespace tavdtest {

// The pid holding the write lock of a lock file, or 0.
inline pid_t lock_holder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_len = 4;
  int rc = ::fcntl(fd, F_GETLK, &fl);
  ::close(fd);
  return rc == 0 && fl.l_type != F_UNLCK ? fl.l_pid : 0;
}

inline void stop_daemon_and_managers(TavdNode& node) {
  using namespace std::chrono_literals;
  if (int pid = node.pid(); pid > 0 && ::kill(pid, 0) == 0) {
    node.opctl("stop kztav -c");
    for (int i = 0; i < 250 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
  }
  std::error_code ec;
  std::vector<pid_t> pids;
  for (const auto& e : std::filesystem::directory_iterator(node.var() + "/IW/lck/mc", ec)) {
    if (e.path().filename().string().rfind("RM", 0) != 0) continue;
    if (pid_t pid = lock_holder(e.path().string()); pid > 0 && ::kill(pid, SIGTERM) == 0) pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
  }
}

}  // namespace tavdtest
