/*
 * Opens a bound UDP socket and sends or receives one datagram per call. Addresses cross the
 * interface as dotted text with the port in host byte order, and are converted to and from network
 * order here. Failures go through one shared last error, which the next successful open, send or
 * receive resets.
 */
#include "peergrpd/runtime/sock_remote.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {
SOCK_ERROR gLastError = SOCK_NO_ERROR;

// The format gets the mapped error, not errno itself. errno is put back after printing so the
// caller can still read the cause.
Sock_Rc failWith(const char* format, int err) {
  gLastError = map_error(err);
  std::printf(format, static_cast<int>(gLastError));
  std::fflush(stdout);
  errno = err;
  return Sock_Failure;
}
}  // namespace

Sock_Rc SockRemote::open(unsigned short port, long* handle, SOCK_PROTOCOL) {
  if (port == 0) port = SERVER_UDP_PORT;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  *handle = fd;
  // The handle is stored before this test, so it is -1 when no socket could be made. On the later
  // failures it holds an open descriptor that the caller must close.
  if (fd < 0) return failWith("SockRemote::SockRemote : Couldn't open socket with error = %d\n", errno);
  int size = 32767;
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0)
    return failWith("SockRemote::SockRemote : setsockopt SO_SNDBUF failed with error %d \n", errno);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
    return failWith("SockRemote::SockRemote :setsockopt SO_RCVBUF failed with error %d", errno);
  // Without this option Linux refuses a send to a broadcast address with EACCES.
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    int err = errno;
    gLastError = map_error(err);
    std::printf("SockRemote::SockRemote : setsockopt SO_BROADCAST failed");
    std::fflush(stdout);
    errno = err;
    return Sock_Failure;
  }
  sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return failWith("SockRemote::SockRemote : Couldn't bind socket. Error = %d \n", errno);
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return failWith("SockRemote::SockRemote : getsockname failed with error = %d \n", errno);
  gLastError = SOCK_NO_ERROR;
  return Sock_Success;
}

Sock_Rc SockRemote::close(long handle) {
  ::close(static_cast<int>(handle));
  return Sock_Success;
}

Sock_Rc SockRemote::send(long handle, SockAddress to, const char* buffer, int len,
                         int* bytessent) {
  sockaddr_in addr {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(to.port);
  // Only numeric IPv4 text is accepted; a host name is not resolved and fails with EINVAL, as does
  // a null address.
  if (!to.address || ::inet_aton(to.address, &addr.sin_addr) == 0) {
    errno = EINVAL;
    return failWith("SockRemote::send returned errno = %d\n", EINVAL);
  }
  // A datagram goes out whole or not at all, so unlike a stream send this needs no loop.
  ssize_t r = ::sendto(static_cast<int>(handle), buffer, static_cast<size_t>(len), 0,
                       reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (r < 0) return failWith("SockRemote::send returned errno = %d\n", errno);
  *bytessent = static_cast<int>(r);
  gLastError = SOCK_NO_ERROR;
  return Sock_Success;
}

Sock_Rc SockRemote::receive(long handle, SockAddress* from, char* buffer, int len,
                            int* bytesreceived) {
  sockaddr_in addr {};
  socklen_t alen = sizeof addr;
  // One call takes one datagram. If it is longer than len, the rest is discarded: 1500 bytes read
  // with len 1000 lose 500. An empty datagram gives success with 0 bytes, which does not mean the
  // peer has closed.
  ssize_t r = ::recvfrom(static_cast<int>(handle), buffer, static_cast<size_t>(len), 0,
                         reinterpret_cast<sockaddr*>(&addr), &alen);
  if (r < 0)
    return failWith("SockRemote::receive : receive returned  error.  errno = %d\n", errno);
  *bytesreceived = static_cast<int>(r);
  if (from) {
    // The text sits in a static buffer of the C library, so a caller that keeps the address must
    // copy it before the next receive.
    from->address = ::inet_ntoa(addr.sin_addr);
    from->port = ntohs(addr.sin_port);
    from->addressLength = alen;
  }
  gLastError = SOCK_NO_ERROR;
  return Sock_Success;
}

SOCK_ERROR SockRemote::Error(long) { return gLastError; }
