// UNIX-domain stream client and descriptor functions. One last error is kept
// for all callers. Not thread-safe; used from the dispatch thread.
#pragma once

#include "peergrpd/runtime/sock_types.h"

class SockLocal {
 public:
  // Connects a new socket to the path (at most 107 bytes; longer is refused).
  // On a connect failure the socket is closed and *handle is -1.
  static Sock_Rc open(const char* SocketName, long* handle);
  static Sock_Rc close(long handle);
  // Sends all len bytes; EAGAIN is retried 10 times, 100 microseconds apart.
  static Sock_Rc send(long handle, const char* buffer, int len, int* bytessent);
  // Receives len bytes; end of stream gives success with *bytesreceived = 0.
  static Sock_Rc receive(long handle, char* buffer, int len, int* bytesreceived);
  // blocking non-zero: blocking mode; 0: non-blocking.
  static Sock_Rc setblockmode(long handle, int blocking);
  static SOCK_ERROR Error(long handle);
};
