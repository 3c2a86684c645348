#include "platform/norq_rmf2v/rm_lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "proto/rm_stream/rm_paths.h"

namespace norq_rmf2v {

namespace {

void make_dirs(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0755);
}

struct flock first_word(short type) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 4;
  return fl;
}

}  // namespace

std::string RMLockFile::path(const std::string& name) { return rmp::rm_lock_file(rmp::default_lck_dir(), name); }

int RMLockFile::take(const std::string& name, int* err, std::string* why) {
  std::string p = path(name);
  if (p.empty()) {
    *err = EINVAL;
    *why = "the resource manager name \"" + name + "\" cannot name its lock file";
    return -1;
  }
  make_dirs(rmp::default_lck_dir());
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    *err = errno;
    *why = "the lock file " + p + " cannot be opened: " + std::strerror(*err);
    return -1;
  }
  struct flock fl = first_word(F_WRLCK);
  if (::fcntl(fd, F_SETLK, &fl) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EACCES || e == EAGAIN) {
      *err = EAGAIN;
      struct flock who = first_word(F_WRLCK);
      int probe = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      pid_t pid = probe >= 0 && ::fcntl(probe, F_GETLK, &who) == 0 && who.l_type != F_UNLCK ? who.l_pid : 0;
      if (probe >= 0) ::close(probe);
      *why = "another instance of " + name + (pid > 0 ? " (process " + std::to_string(pid) + ")" : "") +
             " holds the lock file " + p;
    } else {
      *err = e;
      *why = "the lock file " + p + " cannot be locked: " + std::strerror(e);
    }
    return -1;
  }
  return fd;
}

pid_t RMLockFile::holder(const std::string& name, std::string* why) {
  std::string p = path(name);
  if (p.empty()) {
    *why = "the resource manager name \"" + name + "\" cannot name its lock file";
    return -1;
  }
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return 0;  // never ran here
    *why = "the lock file " + p + " cannot be opened: " + std::strerror(errno);
    return -1;
  }
  struct flock fl = first_word(F_WRLCK);
  int rc = ::fcntl(fd, F_GETLK, &fl);
  int e = errno;
  ::close(fd);
  if (rc != 0) {
    *why = "the lock file " + p + " cannot be asked: " + std::strerror(e);
    return -1;
  }
  return fl.l_type == F_UNLCK || fl.l_pid <= 0 ? 0 : fl.l_pid;
}

}  // namespace norq_rmf2v
