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

// The lock directory is root's alone: a user who could open a lock file could
// hold a lock on it and keep the manager from starting. An older directory of
// ours loses its group and other bits.
void make_dir_private(const std::string& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || !(st.st_mode & 077)) return;
  (void)::chmod(dir.c_str(), st.st_mode & 07700);
}

bool dir_is_private(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & 077);
}

struct flock first_word(short type) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 4;
  return fl;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// What F_GETLK finds on the first word of `fd`: F_WRLCK a manager's lock,
// F_RDLCK only readers' locks, F_UNLCK none (-1: the call failed).
int lock_on(int fd) {
  struct flock fl = first_word(F_WRLCK);
  if (::fcntl(fd, F_GETLK, &fl) != 0) return -1;
  return fl.l_type;
}

// Whether another process is replacing the lock file now: it holds the write
// lock of the new file it made (root's alone) under the fixed name `tmp`
// from before it looks whether anyone holds the old one until its rename.
bool replacing(const std::string& tmp) {
  int t = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (t < 0) return false;
  struct stat ts {};
  bool ours = ::fstat(t, &ts) == 0 && S_ISREG(ts.st_mode) && ts.st_uid == ::geteuid() && !(ts.st_mode & 077);
  int held = ours ? lock_on(t) : F_UNLCK;
  ::close(t);
  return held == F_WRLCK || held < 0;
}

enum class Replaced { kDone, kRunning, kChanged, kFailed };

// Puts a new lock file, made here and locked before anyone else can open it,
// in the place of the old one (`old`, whose state is `oldSt`), so that what
// an old descriptor of the old file holds or takes counts for nothing. Only
// one process replaces at a time: the new file is made under the fixed name
// `tmp` of the private directory and locked there first. A taker of the old
// file locks it first and then looks for that lock (replacing()); here the
// lock of the new file comes first and then the look at the old one's: of a
// taker and a replacer at most one goes on. *fd: the new file, write-locked.
Replaced replace_lock_file(int old, const struct stat& oldSt, const std::string& p, const std::string& tmp, int* fd,
                           int* err) {
  int t = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (t < 0) {
    *err = errno;
    return Replaced::kFailed;
  }
  struct stat ts {};
  struct flock fl = first_word(F_WRLCK);
  if (::fstat(t, &ts) != 0 || !S_ISREG(ts.st_mode) || ts.st_uid != ::geteuid() || (ts.st_mode & 077)) {
    ::close(t);
    *err = EPERM;
    return Replaced::kFailed;
  }
  if (::fcntl(t, F_SETLK, &fl) != 0) {
    // Another process is replacing the file now.
    ::close(t);
    return Replaced::kRunning;
  }
  // Under the lock of the new file nobody else replaces: the place still
  // holds the old file, which no manager holds.
  struct stat now {}, tnow {};
  bool still = ::lstat(p.c_str(), &now) == 0 && same_file(now, oldSt);
  bool mine = ::lstat(tmp.c_str(), &tnow) == 0 && same_file(tnow, ts);
  int held = still ? lock_on(old) : F_UNLCK;
  if (!mine || !still || held == F_WRLCK || held < 0) {
    if (mine) ::unlink(tmp.c_str());
    ::close(t);
    if (held == F_WRLCK) return Replaced::kRunning;
    if (held < 0) {
      *err = errno;
      return Replaced::kFailed;
    }
    return Replaced::kChanged;
  }
  if (::rename(tmp.c_str(), p.c_str()) != 0) {
    *err = errno;
    ::unlink(tmp.c_str());
    ::close(t);
    return Replaced::kFailed;
  }
  *fd = t;
  return Replaced::kDone;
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
  const std::string dir = rmp::default_lck_dir();
  make_dirs(dir, 0700);
  make_dir_private(dir);
  auto held_by_another = [&] {
    *err = EAGAIN;
    struct flock who = first_word(F_WRLCK);
    int probe = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    pid_t pid = probe >= 0 && ::fcntl(probe, F_GETLK, &who) == 0 && who.l_type == F_WRLCK ? who.l_pid : 0;
    if (probe >= 0) ::close(probe);
    *why = "another instance of " + name + (pid > 0 ? " (process " + std::to_string(pid) + ")" : "") +
           " holds the lock file " + p;
    return -1;
  };
  const std::string tmp = dir + "/.RM" + name + ".new";
  const bool privateDir = dir_is_private(dir);
  // A few rounds at most: another process may replace the file between our
  // open and our look at it. A replacement under way is waited for, up to
  // about two seconds (it takes a few system calls).
  int waits = 0;
  for (int round = 0; round < 3; ++round) {
    int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
      *err = errno;
      *why = "the lock file " + p + " cannot be opened: " + std::strerror(*err);
      return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      *err = errno;
      ::close(fd);
      *why = "the lock file " + p + " cannot be examined: " + std::strerror(*err);
      return -1;
    }
    // A file others could open (from before the files were private), or one
    // only readers' locks keep us from (a descriptor from that time), is
    // replaced by a new one that nobody else can have opened.
    bool stale = st.st_uid != ::geteuid() || (st.st_mode & 077);
    struct flock fl = first_word(F_WRLCK);
    if (!stale) {
      if (::fcntl(fd, F_SETLK, &fl) == 0) {
        // Held, but a replacement under way would put another file in this
        // one's place: the lock counts once none is, and the file is still
        // the one in the place.
        if (privateDir && replacing(tmp)) {
          ::close(fd);
          if (++waits > 200) {
            *err = EAGAIN;
            *why = "the lock file " + p + " is being replaced by another process (" + tmp + " stays locked)";
            return -1;
          }
          ::usleep(10000);
          --round;
          continue;
        }
        struct stat now {};
        if (::lstat(p.c_str(), &now) == 0 && same_file(now, st)) return fd;
        ::close(fd);  // replaced meanwhile: the new file is the lock
        continue;
      }
      int e = errno;
      if (e != EACCES && e != EAGAIN) {
        ::close(fd);
        *err = e;
        *why = "the lock file " + p + " cannot be locked: " + std::strerror(e);
        return -1;
      }
      int held = lock_on(fd);
      if (held == F_WRLCK) {
        ::close(fd);
        return held_by_another();
      }
      stale = held == F_RDLCK;
      if (!stale) {  // released meanwhile: try again
        ::close(fd);
        continue;
      }
    }
    if (!privateDir) {
      // A new file would be no safer: the lock is taken where it is.
      if (::fcntl(fd, F_SETLK, &fl) == 0) return fd;
      int e = errno;
      ::close(fd);
      if (e == EACCES || e == EAGAIN) return held_by_another();
      *err = e;
      *why = "the lock file " + p + " cannot be locked: " + std::strerror(e);
      return -1;
    }
    int fresh = -1, e = 0;
    Replaced r = replace_lock_file(fd, st, p, tmp, &fresh, &e);
    ::close(fd);
    switch (r) {
      case Replaced::kDone: return fresh;
      case Replaced::kRunning: return held_by_another();
      case Replaced::kChanged: continue;
      case Replaced::kFailed:
        *err = e;
        *why = "the lock file " + p + " cannot be replaced by a private one: " + std::strerror(e);
        return -1;
    }
  }
  *err = EAGAIN;
  *why = "the lock file " + p + " keeps being replaced by another process";
  return -1;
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
