// Process-wide state of an interface module (one module per process).
//
// Set up by the runtime's start-up on the main thread before other threads run.
// attentionSemaphore counts the events waiting for the main thread; need_to_exit
// ends the main loop. Values read by several threads are atomic.
#pragma once

#include <sys/types.h>

#include <atomic>

#include "netmon/runtime/nim_statistics_counters.h"
#include "proto/hb_module/nim_wire.h"
#include "hb_common/util/counting_semaphore.h"
#include "hb_common/util/timer.h"

inline constexpr int kNimTextMax = 255;

extern char progname[kNimTextMax + 1];
extern char nim_parameters[kNimTextMax + 1];
extern int logging_level;  // default 3

extern CountingSemaphore attentionSemaphore;
extern Timer* main_thread_timer_p;  // main thread only

extern nim_msg_version_t nim_version;  // 1.1
extern nim_statistics_counters nim_statistics;
extern nim_vendor_info_t nim_vendor_info;
extern pid_t my_pid;
extern std::atomic<bool> need_to_exit;
extern std::atomic<bool> is_dms_enabled;

// Fills nim_vendor_info with the module's identification.
void nim_fill_vendor_info();

// The deadline clock of the module's timers and pass measurements (monotonic: a
// change of the time of day moves no timer).
timeval nim_now();
