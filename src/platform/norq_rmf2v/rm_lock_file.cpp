#include "platform/norq_rmf2v/rm_lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "proto/rm_stream/rm_paths.h"

namespace norq_rmf2v {

namespace {

void make_dirs(const std::string& dir, mode_t last) {
  for (size_t i = 1; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), i == dir.size() ? last : 0755);
}

// The lock directory and lock files are root's alone: a user who could open a
// lock file could hold a lock on it and keep the manager from starting. An
// older directory or file of ours loses its group and other bits.
void make_private(int fd, const std::string& path) {
  struct stat st {};
  int rc = fd >= 0 ? ::fstat(fd, &st) : ::lstat(path.c_str(), &st);
  if (rc != 0 || st.st_uid != ::geteuid() || !(st.st_mode & 077)) return;
  if (fd >= 0) (void)::fchmod(fd, st.st_mode & 07700);
  else if (S_ISDIR(st.st_mode)) (void)::chmod(path.c_str(), st.st_mode & 07700);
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
  make_dirs(rmp::default_lck_dir(), 0700);
  make_private(-1, rmp::default_lck_dir());
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    *err = errno;
    *why = "the lock file " + p + " cannot be opened: " + std::strerror(*err);
    return -1;
  }
  make_private(fd, p);
  struct flock fl = first_word(F_WRLCK);
  if (::fcntl(fd, F_SETLK, &fl) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EACCES || e == EAGAIN) {
      *err = EAGAIN;
      struct flock who = first_word(F_WRLCK);
      int probe = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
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
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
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
  // Only a write lock is a manager's (a read lock stops nobody's process).
  return fl.l_type != F_WRLCK || fl.l_pid <= 0 ? 0 : fl.l_pid;
}

}  // namespace norq_rmf2v
