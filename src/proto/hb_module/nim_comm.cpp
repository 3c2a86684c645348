/*
 * Sets up and runs one end of the daemon-module stream socket. The constructor either connects
 * (module) or binds and listens (daemon), and the daemon then needs accept before data can flow.
 * Until accept, fd_ and listen_fd_ hold the same descriptor, which is why closing and shutting
 * down compare the two. bound_ and connected_ decide whether this end removes the socket path.
 */
#include "proto/hb_module/nim_comm.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// "/usr/sbin/mod" with pid 42 and a null directory gives "/tmp/mod.42". A name cut at 255
// characters is still over the constructor's limit of 103 and is refused there.
std::string nim_comm_socket_name(const char* dirname, const char* pname, pid_t pid) {
  const char* base = pname ? std::strrchr(pname, '/') : nullptr;
  base = base ? base + 1 : (pname ? pname : "");
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s/%s.%d", dirname ? dirname : "/tmp", base, static_cast<int>(pid));
  return buf;
}

char* get_NIM_comm_ud_sockname(const char* dirname, const char* pname, pid_t pid) {
  static char buf[256];
  std::string s = nim_comm_socket_name(dirname, pname, pid);
  std::snprintf(buf, sizeof buf, "%s", s.c_str());
  return buf;
}

namespace {

// The zero fill supplies the terminating NUL; path must be shorter than sun_path, which the
// constructor's length check ensures.
void fill_address(sockaddr_un& a, const char* path) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path, std::strlen(path));
}

}  // namespace

NIM_comm::NIM_comm(int is_nim, const char* socket_name, nim_comm_status_t& status, int& error) : is_nim_(is_nim) {
  status = NIM_COMM_STAT_OK;
  error = 0;
  std::size_t len = socket_name ? std::strlen(socket_name) : 0;
  if (len == 0 || len > static_cast<std::size_t>(kNimSocketNameMax)) {
    status = NIM_COMM_STAT_SOCKET_ERROR;
    error = len == 0 ? EINVAL : ENAMETOOLONG;
    return;
  }
  std::memcpy(socket_name_, socket_name, len);
  socket_name_[len] = '\0';

  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    status = NIM_COMM_STAT_SOCKET_ERROR;
    error = errno;
    return;
  }
  int size = kNimSocketBuffer;
  (void)::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);

  sockaddr_un addr;
  fill_address(addr, socket_name_);

  if (is_nim_) {
    auto addrlen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
    int last_errno = 0;
    // The daemon may not have bound or begun to listen yet, so only these two errors are retried.
    // Ten attempts sleep nine times, as none follows the last.
    for (int attempt = 0; attempt < kNimConnectAttempts; ++attempt) {
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), addrlen) == 0) {
        // Checked before connected_ is set, so that a refused listener's path is not unlinked by
        // the destructor.
        if (!peer_allowed(fd_)) {
          last_errno = EPERM;
          break;
        }
        connected_ = true;
        return;
      }
      last_errno = errno;
      if (last_errno != ENOENT && last_errno != ECONNREFUSED) break;
      if (attempt + 1 < kNimConnectAttempts) ::sleep(1);
    }
    ::close(fd_);
    fd_ = -1;
    status = NIM_COMM_STAT_CONNECT_ERROR;
    error = last_errno;
    return;
  }

  ::unlink(socket_name_);
  // bind fails while a file exists at the path, hence the unlink first.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    status = NIM_COMM_STAT_BIND_ERROR;
    error = errno;
    return;
  }
  // Set at once, so that the destructor removes the path even when a later step fails.
  bound_ = true;
  // Never through a link that someone put in place of the socket after the bind.
  if (::fchmodat(AT_FDCWD, socket_name_, 0660, AT_SYMLINK_NOFOLLOW) != 0) {
    // Without /proc the library cannot change a mode without following links; then
    // only a path that still is a socket gets its mode.
    struct stat st;
    bool done = (errno == EOPNOTSUPP || errno == ENOTSUP) && ::lstat(socket_name_, &st) == 0 &&
                S_ISSOCK(st.st_mode) && ::chmod(socket_name_, 0660) == 0;
    if (!done) {
      status = NIM_COMM_STAT_BIND_ERROR;
      error = errno ? errno : EPERM;
      return;
    }
  }
  // Not set before this point: after an earlier failure close_socket still sees fd_ as its own and
  // closes it.
  listen_fd_ = fd_;
  if (::listen(fd_, 1) != 0) {
    status = NIM_COMM_STAT_LISTEN_ERROR;
    error = errno;
  }
}

// close_socket skips a descriptor that is still the listener, and the next line closes that one,
// so neither is closed twice.
NIM_comm::~NIM_comm() {
  close_socket();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  remove_socket_path();
}

void NIM_comm::remove_socket_path() {
  // Either side removes the path it met the other on: a module whose daemon ended
  // without its own clean-up leaves no socket file behind.
  if (bound_ || connected_) ::unlink(socket_name_);
  bound_ = connected_ = false;
}

// A failed credential query counts as a refusal. The pid is compared only on the daemon side and
// only after expect_peer gave one.
bool NIM_comm::peer_allowed(int fd) const {
  ucred cred{};
  socklen_t n = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) != 0) return false;
  if (cred.uid != 0 && cred.uid != ::geteuid()) return false;
  if (!is_nim_ && expected_pid_ != 0 && cred.pid != expected_pid_) return false;
  return true;
}

// Every failure leaves the listening socket as it was, so accept can be called again; after a
// success a second call gets EBADF.
void NIM_comm::accept(nim_comm_status_t& status, int& error) {
  if (listen_fd_ < 0) {
    status = NIM_COMM_STAT_ACCEPT_ERROR;
    error = EBADF;
    return;
  }
  int c;
  do {
    c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (c < 0 && errno == EINTR);
  if (c < 0) {
    status = NIM_COMM_STAT_ACCEPT_ERROR;
    error = errno;
    return;
  }
  if (!peer_allowed(c)) {
    ::close(c);
    status = NIM_COMM_STAT_ACCEPT_ERROR;
    error = EPERM;
    return;
  }
  int size = kNimSocketBuffer;
  (void)::setsockopt(c, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  (void)::setsockopt(c, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::close(listen_fd_);
  // From here fd_ differs from the listener, so close_socket and shutdown_writer act on it.
  listen_fd_ = -1;
  fd_ = c;
}

// A close after part of the data also returns 0, and the partial count is lost. Asking for 0 bytes
// returns 0 too, so callers skip empty reads.
int NIM_comm::read_data(void* buf, int n) {
  auto* p = static_cast<char*>(buf);
  int done = 0;
  while (done < n) {
    ssize_t r = ::recv(fd_, p + done, static_cast<std::size_t>(n - done), 0);
    if (r == 0) return 0;
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<int>(r);
  }
  return n;
}

// The lock is held over the whole loop because one message may take several sends.
int NIM_comm::write_data(const void* buf, int n) {
  std::lock_guard<std::mutex> lock(write_mutex_);
  const auto* p = static_cast<const char*>(buf);
  int done = 0;
  while (done < n) {
    ssize_t r = ::send(fd_, p + done, static_cast<std::size_t>(n - done), MSG_NOSIGNAL);
    if (r == 0) return 0;
    if (r < 0) {
      if (errno == EINTR) continue;
      // A vanished peer is reported as 0, as in read_data, and not as an error.
      return errno == EPIPE ? 0 : -1;
    }
    done += static_cast<int>(r);
  }
  return n;
}

void NIM_comm::close_socket() {
  if (fd_ >= 0 && fd_ != listen_fd_) ::close(fd_);
  fd_ = -1;
}

// Takes no lock, so it does not wait for a writer blocked in write_data.
void NIM_comm::shutdown_writer() {
  if (fd_ >= 0 && fd_ != listen_fd_) ::shutdown(fd_, SHUT_WR);
}
