#include "peergrpd/broadcast/pb_socket.h"

#include <unistd.h>

#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/prm/pb_prm.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {
constexpr int kMaxMessagesPerPass = 64;
}

PBSocket::PBSocket(long sock_fd, EPBSockType sock_type) : CohortTSocket(sock_fd), sockType(sock_type) {}

PBSocket::~PBSocket() {
  if (socketFd >= 0) ::close(socketFd);
}

void PBSocket::HandleInput() {
  switch (sockType) {
    case kReadSock:
      // The library reads datagrams in batches: the ones it holds already
      // would not make the descriptor readable again, and would wait for
      // the next datagram to arrive. They are handled in this pass; what is
      // still in the socket wakes the next one.
      for (int i = 0; i < kMaxMessagesPerPass; ++i) {
        pbs_inhale_input_message();
        if (!PBPrmMessagesWaiting()) break;
      }
      return;
    case kIcmpSock: {
      int rc = PBPrmRecvICMP();
      if (rc != 0) {
        int err = PBPrmErrno();
        GS_TRACE(TRACE_ERROR) << "PrmRecvICMP() failed with rc = " << rc << ", PrmErrno = " << err
                              << "(" << PBPrmStrerror(err) << ")" << endl;
        HA_FATAL_STOP_COND(rc == PRM_SUCCESS);
      }
      return;
    }
  }
  HA_ASSERT(sockType == kReadSock || sockType == kIcmpSock);
}
