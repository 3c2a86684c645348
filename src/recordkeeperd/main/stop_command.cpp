/*
 * Asks the kernel which process holds the first 4 bytes of the manager's lock file and signals it,
 * without taking the lock or waiting for that process to exit.
 */
#include "recordkeeperd/main/stop_command.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "proto/rm_stream/rm_paths.h"

namespace rkmain {

int stop_running_manager(const char* rmName) {
  std::string path = rmp::rm_lock_file(rmp::default_lck_dir(), rmName);
  if (path.empty()) return 1;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;  // never ran here
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 4;
  // With no conflicting lock F_GETLK sets l_type to F_UNLCK, and the test below returns 0.
  int rc = ::fcntl(fd, F_GETLK, &fl);
  ::close(fd);
  if (rc != 0) return 1;
  if (fl.l_type != F_WRLCK || fl.l_pid <= 0) return 0;  // a read lock is no manager's
  return ::kill(fl.l_pid, SIGTERM) == 0 ? 0 : 1;
}

}  // namespace rkmain
