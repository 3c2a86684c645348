// UNIX-domain stream listener that also tells who connected.
//
// The connecting client's user and group come from the kernel (the peer
// credentials of the connection), never from anything the client names.
// Failures are printed on standard output and kept for Error(). Not
// thread-safe; the daemon uses it from its dispatch thread.
#pragma once

#include <string>

#include "peergrpd/runtime/sock_types.h"

class SockAcpt {
 public:
  // Creates the socket (its descriptor goes to *handle at once), removes any
  // file of that name, binds, sets buffer sizes and, unless noListen, listens
  // with a backlog of 5. A path over 107 bytes is refused before anything is
  // made (*handle = -1). Failure shows in Error().
  SockAcpt(const char* SocketName, long* handle, int noListen);
  // Closes the listening descriptor; the socket file stays.
  virtual ~SockAcpt();
  SockAcpt(const SockAcpt&) = delete;
  SockAcpt& operator=(const SockAcpt&) = delete;

  // Backlog clamped to 1..128; below 1 means 128.
  Sock_Rc Listen(int backlog);
  Sock_Rc Accept(long* commsock);
  // Accepts one connection; *available = 1 with the client's effective user
  // and group when the kernel reports them, else 0 (the connection stands).
  Sock_Rc AcceptAndGetUserID(long* commsock, unsigned int* euid, unsigned int* egid,
                             int* available);
  SOCK_ERROR Error() const { return lastError; }
  int Descriptor() const { return listenFd; }

 private:
  int listenFd = -1;
  SOCK_ERROR lastError = SOCK_NO_ERROR;
  std::string socketPath;
};
