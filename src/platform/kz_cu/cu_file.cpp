/*
 * Opens a path without waiting, checks the open descriptor rather than the path, and returns it,
 * or a stream over it, only when it is a regular file.
 */
#include "platform/kz_cu/cu_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

int cu_open_regular_1(const char* path, int flags, struct stat* st) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  int fd;
  do {
    fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat own;
  struct stat* s = st ? st : &own;
  int e = 0;
  if (::fstat(fd, s) != 0) e = errno;
  else if (!S_ISREG(s->st_mode)) e = EINVAL;
  else if (int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) e = errno;
  if (e) {
    ::close(fd);
    // close() may overwrite errno, so the saved cause is put back after it.
    errno = e;
    return -1;
  }
  return fd;
}

FILE* cu_fopen_regular_1(const char* path) {
  int fd = cu_open_regular_1(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  FILE* f = ::fdopen(fd, "r");
  if (!f) {
    int e = errno;
    ::close(fd);
    errno = e;
  }
  return f;
}
