// Fills the runtime's hooks (peergrpd/runtime/daemon_hooks.h) with the
// daemon's own pieces: the died mark, the orderly exit, the stop condition
// (which first carries out pending stop signals) and the controller reply
// writer. Call once at start-up on the dispatch thread, before anything can
// stop the daemon.
#pragma once

#include "peergrpd/runtime/daemon_hooks.h"

void InstallDaemonRuntimeHooks();

// The stop condition as the dispatch loop sees it: pending stop signals are
// carried out first (and do not return), then the controller's request.
EStopRequest DaemonStopCondition();
