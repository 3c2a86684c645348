#include "peergrpd/broadcast/pb_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/prm/pb_prm.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// The library's descriptor is an epoll descriptor, not a socket, and the
// served-descriptor base sets socket buffer sizes on what it is given. Give
// the base a socket of our own to set up, then move it to the library's
// descriptor (read interest only).
long servableStandIn(long fd) {
  int type = 0;
  socklen_t len = sizeof type;
  if (fd < 0 || getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &len) == 0) return fd;
  int standIn = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return standIn >= 0 ? standIn : fd;
}

}  // namespace

PBSocket::PBSocket(long sock_fd, EPBSockType sock_type)
    : CohortTSocket(servableStandIn(sock_fd)), sockType(sock_type) {
  if (socketFd != sock_fd) {
    int standIn = socketFd;
    CohortTSocket::operator=(sock_fd);
    ::close(standIn);
  }
}

PBSocket::~PBSocket() {
  if (socketFd >= 0) ::close(socketFd);
}

void PBSocket::HandleInput() {
  switch (sockType) {
    case kReadSock:
      pbs_inhale_input_message();
      return;
    case kIcmpSock: {
      int rc = PBPrmRecvICMP();
      if (rc != 0) {
        int err = PBPrmErrno();
        GS_TRACE(TRACE_ERROR) << "PrmRecvICMP() failed with rc = " << rc << ", PrmErrno = " << err
                              << "(" << PBPrmStrerror(err) << ")" << endl;
        HA_FATAL_STOP("rc == PRM_SUCCESS");
      }
      return;
    }
  }
  HA_ASSERT(sockType == kReadSock || sockType == kIcmpSock);
}
