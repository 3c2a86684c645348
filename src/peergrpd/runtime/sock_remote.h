// UDP datagram socket functions. One last error is kept for all callers. Not
// thread-safe; used from the dispatch thread.
#pragma once

#include "peergrpd/runtime/sock_types.h"

class SockRemote {
 public:
  // Bound to all local addresses on the port (0 means SERVER_UDP_PORT);
  // broadcast allowed; buffers of 32767 bytes.
  static Sock_Rc open(unsigned short port, long* handle, SOCK_PROTOCOL protocol = UDP);
  static Sock_Rc close(long handle);
  static Sock_Rc send(long handle, SockAddress to, const char* buffer, int len, int* bytessent);
  // from->address points at text owned by the C library, overwritten by the next call.
  static Sock_Rc receive(long handle, SockAddress* from, char* buffer, int len,
                         int* bytesreceived);
  static SOCK_ERROR Error(long handle);
};
