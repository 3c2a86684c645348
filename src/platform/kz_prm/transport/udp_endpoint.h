// The instance's UDP socket and the descriptor callers select on.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "platform/kz_prm/config/node_table.h"

namespace kzprm {

class UdpEndpoint {
 public:
  UdpEndpoint() = default;
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;
  // Closes all three descriptors (the process-wide instance is never destroyed,
  // so a caller that closes the select descriptor itself is safe).
  ~UdpEndpoint();

  // Binds a new non-blocking socket to port on all addresses. Returns 0 or
  // an errno value (EADDRINUSE when the port is taken).
  int open(uint16_t port);

  // Takes over an already bound UDP socket. Returns 0 or an errno value.
  int adopt(int fd);

  uint16_t port() const { return port_; }

  // The epoll descriptor: readable while a datagram waits, while
  // setMessagesWaiting(true) is in force, or once a wake-up set by
  // armWakeup() is due.
  int selectFd() const { return epollFd_; }

  // Source address put on outgoing datagrams (network order); 0 = the kernel's choice.
  void setSource(uint32_t address) { source_ = address; }

  // One datagram of a batch: where it goes and its parts.
  struct Outgoing {
    Endpoint to;
    iovec parts[3];
    int count = 0;
  };
  // Sends the datagrams in as few system calls as it can, without blocking.
  // Returns how many the kernel took; *firstErr gets the errno of the first
  // that it did not (0 when all went). A datagram that fails is lost, as on
  // the wire, and the rest are still sent.
  int sendMany(const Outgoing* datagrams, int count, int* firstErr);

  // Reads up to slots datagrams without blocking, datagram i into
  // buf + i * slotSize, in one system call. sizes[i] gets its full size (which
  // may exceed slotSize: then only slotSize bytes were kept) and froms[i] its
  // source. Returns how many were read (0 when none waits), or -1 with *err
  // set on a socket error.
  int receiveMany(uint8_t* buf, size_t slotSize, int slots, size_t* sizes, Endpoint* froms, int* err);

  // Keeps the select descriptor readable while messages wait in the library.
  void setMessagesWaiting(bool waiting);
  bool messagesWaitingSignalled() const { return waiting_; }

  // Makes the select descriptor readable after delayMs (at least 1 ms), so a
  // caller that only calls in when its descriptor is readable still gets its
  // resends on time. A negative delay (nothing due) leaves an armed wake-up
  // to run out: the caller is then woken once more for nothing.
  void armWakeup(int64_t delayMs);

 private:
  int finishOpen();
  // Fills msg with to's address and, when a source is set and withSource, its packet info.
  void address(msghdr& msg, sockaddr_in& sa, char* control, size_t controlSize, const Endpoint& to,
               bool withSource) const;

  int udpFd_ = -1;
  int epollFd_ = -1;
  int eventFd_ = -1;
  int timerFd_ = -1;
  static int64_t monotonicMs();
  int64_t armedAt_ = -1;  // when the armed wake-up is due (monotonic ms); -1 none
  uint16_t port_ = 0;
  uint32_t source_ = 0;
  bool waiting_ = false;
};

}  // namespace kzprm
