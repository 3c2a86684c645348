// The daemon's use of the dead man switch (platform/deadman/vizad.h).
//
// The switch is engaged by option -o deadManSwitch or a controller request; while it
// is, the heartbeating thread re-arms it on every pass. The state is shared between the
// main thread (open, stop, exit) and the heartbeating thread (arm), so it is atomic.
#pragma once

#include <atomic>

#include "pulsard/config/ts_tunables.h"

// The open switch timer's id, 0 when none.
extern std::atomic<int> deadman;
// The id kept after a stop, reused by the next start.
extern std::atomic<int> deadman_old;
// Whether the switch is armed (its reset deadline runs).
extern std::atomic<bool> dms_engaged;

// Opens the switch under the realm's name (the kept id when there is one): 0 and the
// switch engaged, or -1 after the error was logged (and, when print_err_with_dae, put
// into the controller reply). Main thread.
int pulsar_vizad_open(bool print_err_with_dae, realm r);

// Re-arms the switch when engaged; expiration_ms is the trip period. Heartbeating
// thread (and tests).
void pulsar_vizad_rearm(int expiration_ms);

// Disarms and closes the switch when open (the exit path and a stop request). 0, or
// the disarm call's failure result. Main thread.
int pulsar_vizad_disarm_close();
