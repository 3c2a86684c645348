/*
 * Gives the runtime one table of plain functions through which it reaches the daemon's mark file,
 * exit, stop test, signal service and reply writer. The stop test joins two sources: stops noted
 * by signal handlers and the request held in stopRequested.
 */
#include "peergrpd/daemon/runtime_wiring.h"

#include "dae/dae.h"
#include "peergrpd/daemon/daemon_exit.h"
#include "peergrpd/daemon/mark_file.h"
#include "peergrpd/daemon/opctl_socket.h"
#include "peergrpd/daemon/signal_handling.h"

namespace {
void markToDie() { Make_MarkFile_To_Die(); }
void informPuts(const char* text) { dae_inform_puts(text); }
}  // namespace

EStopRequest DaemonStopCondition() {
  // While a signal stop is already being carried out, this nested call returns at once and the
  // switch reports whatever stopRequested holds.
  ServePendingSignals();
  switch (OPCTLSocket::stopRequested.load()) {
    case OPCTLSocket::noStopRequested: return EStopRequest::kNone;
    case OPCTLSocket::voluntaryStopRequested: return EStopRequest::kNormal;
    case OPCTLSocket::forceStopRequested: return EStopRequest::kForced;
    case OPCTLSocket::cancelStopRequested: return EStopRequest::kCancel;
    default: return EStopRequest::kUnknown;
  }
}

void InstallDaemonRuntimeHooks() {
  DaemonHooks hooks;
  hooks.makeMarkFileToDie = markToDie;
  hooks.exitTheDaemon = exitTheDaemon;
  hooks.stopCondition = DaemonStopCondition;
  hooks.informPuts = informPuts;
  hooks.serveSignals = ServePendingSignals;
  SetDaemonHooks(hooks);
}
