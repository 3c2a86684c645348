#include "pulsard/clients/server_socket_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool owner_trusted(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// mkdir -p with mode 0755 for every missing directory up to and including dir.
bool make_directories(const std::string& dir, int& err) {
  if (dir.empty()) return true;
  std::string prefix;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    prefix = dir.substr(0, pos);
    if (prefix.empty()) continue;
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      err = errno;
      return false;
    }
  }
  return true;
}

void split(const std::string& path, std::string& dir, std::string& name) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir = ".";
    name = path;
  } else {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un a;
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  return a;
}

// Whether a process accepts connections on the socket file at path.
bool someone_listens(const std::string& path) {
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return false;
  sockaddr_un a = address_of(path);
  int rc = ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // A full backlog (EAGAIN) also means someone serves it.
  bool listening = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
  ::close(probe);
  return listening;
}

}  // namespace

const char* socket_file_step_text(SocketFileStep s) {
  switch (s) {
    case SocketFileStep::kNone: return "no error";
    case SocketFileStep::kPath: return "socket path empty or too long";
    case SocketFileStep::kDirectory: return "socket directory missing or not safe";
    case SocketFileStep::kOccupied: return "socket path taken by a file that is not a stale socket";
    case SocketFileStep::kInUse: return "socket path served by a running daemon";
    case SocketFileStep::kBind: return "bind failed";
    case SocketFileStep::kMode: return "socket mode could not be set";
  }
  return "unknown step";
}

bool ServerSocketFile::bind(int fd, const std::string& path, mode_t mode, SocketFileStep& step, int& err) {
  step = SocketFileStep::kNone;
  err = 0;
  if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    step = SocketFileStep::kPath;
    err = path.empty() ? EINVAL : ENAMETOOLONG;
    return false;
  }
  std::string dir, name;
  split(path, dir, name);
  if (name.empty()) {
    step = SocketFileStep::kPath;
    err = EINVAL;
    return false;
  }
  if (!make_directories(dir, err)) {
    step = SocketFileStep::kDirectory;
    return false;
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) {
    step = SocketFileStep::kDirectory;
    err = errno;
    return false;
  }
  struct stat ds;
  bool safe = ::fstat(dfd, &ds) == 0 && S_ISDIR(ds.st_mode) && owner_trusted(ds.st_uid) &&
              ((ds.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (ds.st_mode & S_ISVTX) != 0);
  if (!safe) {
    ::close(dfd);
    step = SocketFileStep::kDirectory;
    err = EPERM;
    return false;
  }

  struct stat es;
  if (::fstatat(dfd, name.c_str(), &es, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(es.st_mode) || !owner_trusted(es.st_uid)) {
      ::close(dfd);
      step = SocketFileStep::kOccupied;
      err = EEXIST;
      return false;
    }
    if (someone_listens(path)) {
      ::close(dfd);
      step = SocketFileStep::kInUse;
      err = EADDRINUSE;
      return false;
    }
    if (::unlinkat(dfd, name.c_str(), 0) != 0 && errno != ENOENT) {
      err = errno;
      ::close(dfd);
      step = SocketFileStep::kOccupied;
      return false;
    }
  } else if (errno != ENOENT) {
    err = errno;
    ::close(dfd);
    step = SocketFileStep::kDirectory;
    return false;
  }

  sockaddr_un a = address_of(path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    err = errno;
    ::close(dfd);
    step = SocketFileStep::kBind;
    return false;
  }
  struct stat bs;
  if (::fstatat(dfd, name.c_str(), &bs, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(bs.st_mode)) {
    err = errno ? errno : EEXIST;
    ::close(dfd);
    step = SocketFileStep::kMode;
    return false;
  }
  path_ = path;
  dev_ = bs.st_dev;
  ino_ = bs.st_ino;
  bound_ = true;
  if (::fchmodat(dfd, name.c_str(), mode, 0) != 0) {
    err = errno;
    ::close(dfd);
    remove();
    step = SocketFileStep::kMode;
    return false;
  }
  ::close(dfd);
  return true;
}

void ServerSocketFile::remove() {
  if (!bound_) return;
  bound_ = false;
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_)
    ::unlink(path_.c_str());
}
