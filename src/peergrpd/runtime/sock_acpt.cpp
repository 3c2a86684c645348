/*
 * Sets up a listening UNIX-domain socket in the constructor and hands out accepted connections,
 * optionally with the peer's user and group. A constructor cannot return a code, so callers check
 * Error() before going on to Accept. Each failing system call has its errno saved before anything
 * is printed, then mapped into lastError. The object owns the listening descriptor, while accepted
 * ones belong to the caller.
 */
#include "peergrpd/runtime/sock_acpt.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {
// Records the mapped error, prints the message, and leaves errno as it was.
template <typename... Args>
SOCK_ERROR fail(const char* format, Args... args) {
  // Printing may change errno, so it is saved first and restored last. The mapped error is passed
  // as the last argument, so each format must end with its %d.
  int saved = errno;
  SOCK_ERROR e = map_error(saved);
  std::printf(format, args..., static_cast<int>(e));
  std::fflush(stdout);
  errno = saved;
  return e;
}

// The address length covers the path bytes without a terminator: on Linux a 6-byte path gives 2 +
// 6 = 8. The size check comes first because the copy has no bound of its own.
bool fillAddress(const std::string& path, sockaddr_un* addr, socklen_t* len) {
  if (path.size() > kMaxSocketPathLength) return false;
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::memcpy(addr->sun_path, path.data(), path.size());
  *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  return true;
}
}  // namespace

SockAcpt::SockAcpt(const char* SocketName, long* handle, int noListen)
    : socketPath(SocketName ? SocketName : "") {
  sockaddr_un addr;
  socklen_t len = 0;
  if (!fillAddress(socketPath, &addr, &len)) {
    errno = ENAMETOOLONG;
    lastError = SOCK_ERROR_FILENAME_EXCED_RANGE;
    std::printf("SockAcpt::SockAcpt: socket path of %zu bytes is longer than %u, refused\n",
                socketPath.size(), kMaxSocketPathLength);
    std::fflush(stdout);
    if (handle) *handle = -1;
    return;
  }
  listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (handle) *handle = listenFd;
  if (listenFd < 0) {
    int err = errno;
    lastError = fail("server: can't open stream socket, errno=%d maperr=%d\n", err);
    return;
  }
  ::unlink(socketPath.c_str());
  // The old name is removed first, since bind fails with EADDRINUSE when the file exists, and the
  // destructor leaves the file in place.
  if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    int err = errno;
    lastError = fail("SockAcpt :: SockAcpt can't bind the socket, errno=%d maperr=%d\n", err);
    // From here on a failure keeps the descriptor open and visible in *handle; the destructor
    // closes it.
    return;
  }
  int size = 65535;
  if (::setsockopt(listenFd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
    int err = errno;
    lastError =
        fail("SockAcpt::SockAcpt: setsockopt SO_SNDBUF failed with errno=%d maperr=%d \n", err);
    return;
  }
  if (::setsockopt(listenFd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    int err = errno;
    lastError = fail("SockAcpt::SockAcpt :setsockopt SO_RCVBUF failed errno=%d maperr=%d\n", err);
    return;
  }
  // With noListen set the socket is bound but not listening, and Listen() must be called before a
  // connection can be accepted.
  if (!noListen && ::listen(listenFd, 5) != 0) {
    int saved = errno;
    lastError = map_error(saved);
    std::printf("SockAcpt::SockAcpt : listen failed with error = %d\n",
                static_cast<int>(lastError));
    std::fflush(stdout);
    errno = saved;
    return;
  }
  lastError = SOCK_NO_ERROR;
}

SockAcpt::~SockAcpt() {
  if (listenFd >= 0) ::close(listenFd);
}

Sock_Rc SockAcpt::Listen(int backlog) {
  // Values out of range on either side become 128: 0 and 500 both do, while 5 stays 5.
  if (backlog < 1 || backlog > 128) backlog = 128;
  if (::listen(listenFd, backlog) != 0) {
    int err = errno;
    lastError = fail("SockAcpt::Listen() failed with errno=%d, maperr=%d\n", err);
    return Sock_Failure;
  }
  lastError = SOCK_NO_ERROR;
  return Sock_Success;
}

Sock_Rc SockAcpt::Accept(long* commsock) {
  // The close-on-exec flag is set as part of the accept, so a program started by a concurrent fork
  // and exec cannot inherit the connection.
  int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    lastError = fail("SockAcpt::Accept returned errno=%d maperr=%d\n", err);
    return Sock_Failure;
  }
  *commsock = fd;
  lastError = SOCK_NO_ERROR;
  return Sock_Success;
}

Sock_Rc SockAcpt::AcceptAndGetUserID(long* commsock, unsigned int* euid, unsigned int* egid,
                                     int* available) {
  // Cleared before the accept, so it reads 0 on every path that does not obtain credentials.
  if (available) *available = 0;
  int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    lastError = fail("SockAcpt::AcceptAndGetUserID returned errno=%d maperr=%d\n", err);
    return Sock_Failure;
  }
  *commsock = fd;
  lastError = SOCK_NO_ERROR;
  // The kernel vouches for the peer; a path the client bound proves nothing
  // and is not ours to touch.
  ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    int err = errno;
    lastError = fail("SockAcpt::AcceptAndGetUserID: No userID available, errno=%d maperr=%d\n",
                     err);
    // The connection is kept: *commsock is valid and must be closed by the caller, while *euid and
    // *egid are left unwritten. Callers must test *available before using them.
    return Sock_Success;
  }
  if (euid) *euid = cred.uid;
  if (egid) *egid = cred.gid;
  if (available) *available = 1;
  return Sock_Success;
}
