/*
 * Connects to a UNIX-domain path and moves whole messages over the resulting stream. The kernel
 * may take or deliver fewer bytes than asked, so send and receive loop until the full length is
 * done. The caller owns the descriptor that open returns and passes it to the other functions. The
 * result of the latest recording call is kept in one variable shared by all handles, so Error()
 * must be read before another call replaces it.
 */
#include "peergrpd/runtime/sock_local.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {
SOCK_ERROR gLastError = SOCK_NO_ERROR;

// The errno value comes in as an argument, so calls made in between, such as a close, cannot
// disturb it.
void record(const char* format, int err) {
  gLastError = map_error(err);
  std::printf(format, err, static_cast<int>(gLastError));
  std::fflush(stdout);
  errno = err;
}
}  // namespace

Sock_Rc SockLocal::open(const char* SocketName, long* handle) {
  *handle = -1;
  // A null name counts as length 0.
  std::size_t n = SocketName ? std::strlen(SocketName) : 0;
  if (n > kMaxSocketPathLength) {
    gLastError = SOCK_ERROR_FILENAME_EXCED_RANGE;
    std::printf("SockLocal::open: socket path of %zu bytes is longer than %u, refused\n", n,
                kMaxSocketPathLength);
    std::fflush(stdout);
    errno = ENAMETOOLONG;
    return Sock_Failure;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    record("SockLocal::open returned errno=%d maperr=%d\n", errno);
    return Sock_Failure;
  }
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, SocketName, n);
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    // Saved before the close, which could overwrite the reason the connect failed.
    int err = errno;
    ::close(fd);
    record("SockLocal::open() connect returned errno=%d maperr=%d\n", err);
    return Sock_Failure;
  }
  *handle = fd;
  // The handle is already set, so if a buffer size is refused the caller gets Sock_Failure
  // together with a connected descriptor that it still has to close.
  int size = 65535;
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
    int err = errno;
    gLastError = map_error(err);
    std::printf("SockLocal :: SockLocal : setsockopt SO_SNDBUF failed with error %d \n",
                static_cast<int>(gLastError));
    errno = err;
    return Sock_Failure;
  }
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
    int err = errno;
    gLastError = map_error(err);
    std::printf("SockLocal::SockLocal :setsockopt SO_RCVBUF failed %d\n",
                static_cast<int>(gLastError));
    errno = err;
    return Sock_Failure;
  }
  gLastError = SOCK_NO_ERROR;
  return Sock_Success;
}

Sock_Rc SockLocal::close(long handle) {
  ::close(static_cast<int>(handle));
  return Sock_Success;
}

Sock_Rc SockLocal::send(long handle, const char* buffer, int len, int* bytessent) {
  int done = 0;
  int againTries = 0;
  while (done < len) {
    // Resumes after the bytes already taken: if 600 of 1000 are accepted, the next call offers the
    // 400 left.
    ssize_t r = ::send(static_cast<int>(handle), buffer + done, static_cast<size_t>(len - done), 0);
    if (r > 0) {
      done += static_cast<int>(r);
      continue;
    }
    if (r == 0) {
      gLastError = SOCK_NO_ERROR;
      *bytessent = 0;
      return Sock_Failure;
    }
    int err = errno;
    if (err == EINTR) continue;
    // The count covers the whole call and is not reset by progress, so the eleventh EAGAIN fails.
    // *bytessent then tells how much had gone out.
    if (err == EAGAIN && againTries < 10) {
      ++againTries;
      ::usleep(100);
      continue;
    }
    gLastError = map_error(err);
    *bytessent = done;
    errno = err;
    return Sock_Failure;
  }
  gLastError = SOCK_NO_ERROR;
  *bytessent = len;
  return Sock_Success;
}

Sock_Rc SockLocal::receive(long handle, char* buffer, int len, int* bytesreceived) {
  int done = 0;
  // A len of 0 skips the loop and gives success with 0 bytes, the same answer as end of stream.
  while (done < len) {
    ssize_t r = ::recv(static_cast<int>(handle), buffer + done, static_cast<size_t>(len - done), 0);
    if (r > 0) {
      done += static_cast<int>(r);
      continue;
    }
    if (r == 0) {
      // The peer has gone; what arrived before is of no use to the caller.
      gLastError = SOCK_NO_ERROR;
      *bytesreceived = 0;
      return Sock_Success;
    }
    int err = errno;
    // Only an interrupted call is repeated. On a non-blocking socket EAGAIN ends the call as a
    // failure; the *bytesreceived bytes have already left the socket and sit in the buffer, so the
    // caller must continue after them.
    if (err == EINTR) continue;
    gLastError = map_error(err);
    *bytesreceived = done;
    errno = err;
    return Sock_Failure;
  }
  gLastError = SOCK_NO_ERROR;
  *bytesreceived = done;
  return Sock_Success;
}

Sock_Rc SockLocal::setblockmode(long handle, int blocking) {
  // FIONBIO takes the opposite sense: 1 turns non-blocking mode on.
  int nonBlocking = blocking ? 0 : 1;
  if (::ioctl(static_cast<int>(handle), FIONBIO, &nonBlocking) != 0) {
    gLastError = map_error(errno);
    return Sock_Failure;
  }
  gLastError = SOCK_NO_ERROR;
  return Sock_Success;
}

// The handle is ignored; the answer concerns the latest recorded call on any socket.
SOCK_ERROR SockLocal::Error(long) { return gLastError; }
