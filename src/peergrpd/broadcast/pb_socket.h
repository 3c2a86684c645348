// The messaging library's descriptor, served by the dispatch loop: readable
// while the library has input for the layer, and when a resend of the
// library's is due (reading then lets the library resend). The descriptor need
// not be a socket (the library hands out an epoll descriptor). Dispatch
// thread only.
#pragma once

#include "peergrpd/runtime/cohort_tsocket.h"

enum EPBSockType { kReadSock = 0, kIcmpSock = 1 };

class PBSocket : public CohortTSocket {
 public:
  // Registers the descriptor with the loop for input.
  PBSocket(long sock_fd, EPBSockType sock_type);
  // Closes the descriptor; the base withdraws it from the loop.
  ~PBSocket() override;
  // Read socket: reads and handles one message; the loop calls again while
  // the descriptor stays readable.
  void HandleInput() override;

  EPBSockType sockType;
};
