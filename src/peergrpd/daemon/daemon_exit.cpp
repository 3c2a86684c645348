#include "peergrpd/daemon/daemon_exit.h"

#include <pthread.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "dae/dae.h"
#include "peergrpd/daemon/daemon_identity.h"
#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/daemon/opctl_socket.h"
#include "peergrpd/runtime/trace_stream.h"
#include "platform/kz_cu/cu.h"
#include "platform/opctl/opctl.h"

namespace {
constexpr int kSelfStopAttempts = 10;
constexpr int kServeWaits = 150;
}  // namespace

int startMiniThread(unsigned long* tid, void* (*fn)(void*)) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  pthread_attr_setstacksize(&attr, cu_pick_thread_stacksize_1(32768));
  pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM);
  rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  if (rc == 0) {
    pthread_t thread;
    rc = pthread_create(&thread, &attr, fn, nullptr);
    if (rc == 0 && tid) *tid = static_cast<unsigned long>(thread);
  }
  pthread_attr_destroy(&attr);
  return rc;
}

void* stubSelfStopOPCTL(void*) {
  for (int attempt = 0; attempt < kSelfStopAttempts; ++attempt) {
    int rc = OPCTL_EAGAIN;
    while (rc == OPCTL_EAGAIN && OPCTLSocket::ConnectionExists() && !OPCTLSocket::StopConditionSet()) {
      opctlrep reply {};
      short length = static_cast<short>(sizeof reply);
      rc = opctlstop("", daemon_name.c_str(), 0, OPCTL_STOP_NORMAL, &length, &reply, 0);
    }
    if (!OPCTLSocket::ConnectionExists() && OPCTLSocket::StopConditionSet()) break;
    ::usleep(50000);
  }
  return nullptr;
}

void* stubHandleOPCTL(void*) {
  if (!OPCTLSocket::ConnectionExists() || OPCTLSocket::StopConditionSet()) return nullptr;
  for (int i = 0; i < kServeWaits; ++i) {
    if (!OPCTLSocket::ConnectionExists() || OPCTLSocket::StopConditionSet()) break;
    int fd = OPCTLSocket::theOPCTLSocketFd.load();
    if (fd < 0 || fd >= FD_SETSIZE) break;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval limit {0, 100000};
    int rc = ::select(fd + 1, &readable, nullptr, nullptr, &limit);
    if (rc > 0 && FD_ISSET(fd, &readable)) dae_OPCTL_req();
  }
  return nullptr;
}

void exitTheDaemon(int code) {
  if (OPCTLSocket::ConnectionExists() && !OPCTLSocket::StopConditionSet() && gDomainInfo.IsInited() &&
      gDomainInfo.IsDomainCLUSTER() && gDomainInfo.IsDomainMgrEnv()) {
    GS_TRACE(TRACE_FYI) << "Trying to exit daemon gracefully" << endl;
    OPCTLSocket::ExitGracefully = true;
    unsigned long tid = 0;
    if (startMiniThread(&tid, stubSelfStopOPCTL) == 0) {
      stubHandleOPCTL(nullptr);
      // Give the thread a moment to leave the controller library before the
      // process tears its statics down; never wait long for it.
      timespec until {};
      clock_gettime(CLOCK_REALTIME, &until);
      until.tv_sec += 1;
      pthread_timedjoin_np(static_cast<pthread_t>(tid), nullptr, &until);
    }
  }
  GS_TRACE(TRACE_FYI) << "PEERGRP daemon exits with code=" << code << endl;
  std::exit(code);
}
