// The daemon's use of the dead man switch (platform/deadman/vizad.h).
//
// The switch is engaged by option -o deadManSwitch or a controller request; while it
// is, the heartbeating thread re-arms it on every pass and records when (TdmsReset).
// A stop request disarms it and keeps its timer for the next start; the exit path
// closes it. The state is shared between the main thread (open, stop, exit, options)
// and the heartbeating thread (arm), so what both touch is atomic.
#pragma once

#include <sys/time.h>

#include <atomic>

#include "pulsard/config/ts_tunables.h"

// The open switch timer's id, 0 when none.
extern std::atomic<int> deadman;
// The id kept after a stop, reused by the next start.
extern std::atomic<int> deadman_old;
// Whether the switch is armed: its reset deadline TdmsReset runs.
extern std::atomic<bool> dms_engaged;
// How long a critical client has to acknowledge a node notification (8 s at start).
// Main thread.
extern timeval client_dms_expiration;
// The trip period asked for through the controller, milliseconds; 0 none. Main thread.
extern int ext_dms_expire;

// Opens the switch under the realm's name (the kept id when there is one): 0 and the
// switch engaged, or -1 after the error was logged (and, when print_err_with_dae, put
// into the controller reply). Main thread.
int pulsar_vizad_open(bool print_err_with_dae, realm r);

// Re-arms the switch when engaged; expiration_ms is the trip period; a successful arm
// restarts TdmsReset. Heartbeating thread (and tests).
void pulsar_vizad_rearm(int expiration_ms);

// Disarms the switch and keeps its timer for the next start: 0 (also when it was not
// open), or the disarm call's result, the switch then staying armed. Main thread.
int pulsar_vizad_stop();

// Disarms and closes the switch when open (the exit path and the halt modes that
// disarm). 0, or the disarm call's failure result. Main thread or the signal path.
int pulsar_vizad_disarm_close();

// The time of the last arm or reset on the monotonic clock (seconds 0x7FFFFFFF when
// the switch is not armed).
timeval dms_last_reset();
