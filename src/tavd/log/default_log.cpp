// The default log: the daemon's standard error, the file "default" in the log
// directory, rotated to "default.last" at 256 KB.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tavd/base/paths.h"
#include "tavd/base/tavd_exit.h"
#include "tavd/log/log.h"

namespace {

constexpr off_t kRotateSize = 262144;

// Set while standard error is the file named "default"; clear after a
// rotation that renamed it to "default.last" but could not finish.
bool g_stderr_is_default = true;

// Makes fd the daemon's standard error.
void put_on_stderr(int fd) {
  if (::close(2) != 0 && errno != EBADF) {
    log_syscall_err(TAVD_HERE, "close", errno);
    tavd_exit(1);
  }
  int got = ::fcntl(fd, F_DUPFD, 2);
  if (got < 0) {
    log_syscall_err(TAVD_HERE, "fcntl", errno);
    tavd_exit(1);
  }
  if (got != 2) log_assert(TAVD_HERE, got, 2, "stderr");
  ::close(fd);
}

}  // namespace

void log_open_default() {
  std::string path = tavd_paths::default_log();
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    log_entry(TAVD_EL_DEFAULT_LOG, TAVD_HERE, {errno, path.c_str()});
    tavd_exit(0);
  }
  put_on_stderr(fd);
  g_stderr_is_default = true;
}

void log_test_default() {
  struct stat st {};
  if (::fstat(2, &st) != 0) {
    log_syscall_err(TAVD_HERE, "fstat", errno);
    tavd_exit(1);
  }
  if (st.st_size < kRotateSize) return;
  std::string cur = tavd_paths::default_log(), last = cur + ".last", fresh = cur + ".new";
  struct stat named {};
  if (::stat(g_stderr_is_default ? cur.c_str() : last.c_str(), &named) != 0) {
    log_syscall_err(TAVD_HERE, "stat", errno);
    tavd_exit(1);
  }
  if (named.st_dev != st.st_dev || named.st_ino != st.st_ino)
    log_assert(TAVD_HERE, static_cast<long>(named.st_ino), static_cast<long>(st.st_ino), "default log");
  int fd = ::open(fresh.c_str(), O_WRONLY | O_TRUNC | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    log_entry(TAVD_EL_DEFAULT_LOG, TAVD_HERE, {errno, fresh.c_str()});
    tavd_exit(0);
  }
  if (g_stderr_is_default) {
    if (::rename(cur.c_str(), last.c_str()) != 0) {
      log_syscall_err(TAVD_HERE, "rename", errno);
      ::close(fd);
      return;
    }
    g_stderr_is_default = false;
  }
  if (::rename(fresh.c_str(), cur.c_str()) != 0) {
    log_syscall_err(TAVD_HERE, "rename", errno);
    ::close(fd);
    return;
  }
  put_on_stderr(fd);
  g_stderr_is_default = true;
  log_error(TAVD_EL_LOG_CHANGED, TAVD_HERE, 2, cur.c_str(), static_cast<int>(cur.size() + 1), 0);
}
