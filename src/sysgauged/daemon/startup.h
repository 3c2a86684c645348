// The host manager's start-up and run: trace component, daemon object,
// asynchronous signals blocked for every thread, the control point over the
// given class table, one request thread, the controller loop, and the
// teardown. Start-up failures are written to standard error and end the
// process with a failure status.
#pragma once

#include "sysgauged/daemon/sysgauge_rmcp.h"

namespace sysgauge {

constexpr const char* kRmName = "ZEQ.Sysgauge";

// Runs the manager; returns the controller loop's exit code.
int run_manager(const ClassEntry* classes, unsigned count);

// "sysgauged -s": asks the running manager (the holder of its lock file) to
// stop. 0 when it was asked or none runs, 1 when it cannot be asked.
int stop_running_manager();

// Blocks the asynchronous signals for the calling thread (and so for every
// thread it starts); SIGTERM, SIGPIPE and the fault signals stay deliverable.
void block_async_signals();

}  // namespace sysgauge
