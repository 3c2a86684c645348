// The process record of /proc/<pid>/stat and /proc/<pid>/status.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "dae/dae_internal.h"

namespace {

// Reads a whole /proc file into buf (terminated); the length, or -1 with the detail set.
ssize_t read_whole(const char* path, char* buf, size_t size) {
  int fd;
  // A signal may interrupt open before it finishes, so EINTR means try again, not failure.
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    DAE_SET_ERRNO("open", errno);
    return -1;
  }
  size_t used = 0;
  // One byte stays free for the terminator, so a longer file is cut at size - 1 bytes without an
  // error. A read may return less than asked for; only 0 marks the end.
  while (used < size - 1) {
    ssize_t n = ::read(fd, buf + used, size - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      DAE_SET_ERRNO("read", errno);
      ::close(fd);
      return -1;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  buf[used] = '\0';
  return static_cast<ssize_t>(used);
}

}  // namespace

int dae_getprocs(int pid, dae_procinfo* rec) {
  char path[64];
  char buf[4096];
  // Zeroed first, so after a failure the record holds zeros plus whatever was parsed before it.
  std::memset(rec, 0, sizeof *rec);
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  if (read_whole(path, buf, sizeof buf) < 0) return -1;
  // The command name may itself hold ")" or blanks: everything after the last ")" is fields.
  char* close = std::strrchr(buf, ')');
  if (!close) {
    DAE_SET_ERRNO("strrchr", EINVAL);
    return -1;
  }
  *close = '\0';
  // The text now ends where the last ")" stood, so for "42 (a) b) S 1" the name after the first
  // "(" is "a) b".
  char* open = std::strchr(buf, '(');
  if (!open || std::sscanf(buf, "%ld", &rec->pid) != 1) {
    DAE_SET_ERRNO("sscanf", EINVAL);
    return -1;
  }
  std::snprintf(rec->comm, sizeof rec->comm, "%.15s", open + 1);
  char st = 0;
  // The skipped %*d field is not counted, hence six conversions rather than seven.
  if (std::sscanf(close + 1, " %c %ld %ld %ld %ld %*d %lu", &st, &rec->ppid, &rec->pgrp, &rec->sid, &rec->tty,
                  &rec->flags) != 6) {
    DAE_SET_ERRNO("sscanf", EINVAL);
    return -1;
  }
  // Any state letter not listed, such as 'I', gives 0.
  rec->state = (st == 'D' || st == 'R' || st == 'S') ? 4 : st == 'T' ? 3 : st == 'Z' ? 2 : 0;
  std::snprintf(path, sizeof path, "/proc/%d/status", pid);
  if (read_whole(path, buf, sizeof buf) < 0) return -1;
  // The leading newline ties the match to the start of a line. The first number after it is the
  // real user id.
  const char* uid = std::strstr(buf, "\nUid:");
  if (!uid) {
    DAE_SET_ERRNO("strstr", EINVAL);
    return -1;
  }
  if (std::sscanf(uid, "\nUid:\t%ld", &rec->uid) != 1) {
    DAE_SET_ERRNO("sscanf", EINVAL);
    return -1;
  }
  return 1;
}
