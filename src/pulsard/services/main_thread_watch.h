// Watching the main thread's progress between state checks.
#pragma once

#include <sys/time.h>

#include <atomic>

// Set by the heartbeating thread: when it last ran and the longest gap it saw, in
// tenths of seconds since the last report.
extern std::atomic<long> Tlast_hb_thread_run_ms;
extern std::atomic<long> Tmax_hb_thread_not_run_ms;

// Called at every state check: after more than 8 s since the previous call, reports a
// late heartbeat (message 122, 791, error-log entry, resource sample). now is the
// monotonic clock.
void verify_main_thread_blocked(const timeval& now);

// "HB_DEBUG_BLOCKED_DAEMON" set to exactly "YES" turns the debugging aid on.
void main_thread_blocked_init_debug();
bool is_debugging_main_thread_blocked();
// A place for a debugger's breakpoint before the daemon gives up on its main thread.
void main_thread_blocked_debug();
