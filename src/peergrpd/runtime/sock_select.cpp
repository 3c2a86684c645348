/*
 * Wraps select() so that a failure is mapped and kept for Error(), while the caller still gets the
 * plain result and errno.
 */
#include "peergrpd/runtime/sock_select.h"

#include <cerrno>
#include <cstdio>

namespace {
SOCK_ERROR gLastError = SOCK_NO_ERROR;
bool gInitialised = false;
}  // namespace

Sock_Rc SockSelect::SockSelectInitialize() {
  gInitialised = true;
  return Sock_Success;
}

int SockSelect::sockselect(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                           timeval* timeout) {
  // The sets hold FD_SETSIZE descriptors; select() must not read past them.
  if (nfds > FD_SETSIZE) nfds = FD_SETSIZE;
  int rc = ::select(nfds, readfds, writefds, exceptfds, timeout);
  if (rc == -1) {
    int err = errno;
    gLastError = map_error(err);
    // A signal such as SIGCHLD ends the wait with EINTR; that is recorded but not printed, being
    // routine.
    if (err != EINTR) {
      std::printf("SockSelect::sockselect:  returned errno=%d maperr=%d\n", err,
                  static_cast<int>(gLastError));
      std::fflush(stdout);
    }
    errno = err;
  } else {
    // A timeout, where rc is 0, also clears the error.
    gLastError = SOCK_NO_ERROR;
  }
  return rc;
}

SOCK_ERROR SockSelect::Error(long) { return gLastError; }
