// select() with error mapping. Not thread-safe; used from the dispatch thread.
#pragma once

#include <sys/select.h>

#include "peergrpd/runtime/sock_types.h"

class SockSelect {
 public:
  static Sock_Rc SockSelectInitialize();
  // select()'s result; on -1 the mapped error is kept (and printed unless the
  // wait was interrupted) and errno is preserved. nfds is capped at FD_SETSIZE.
  static int sockselect(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                        timeval* timeout);
  static SOCK_ERROR Error(long handle);
};
