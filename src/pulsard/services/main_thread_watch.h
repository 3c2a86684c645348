// Watching the main thread's progress: the late-heartbeat report of the state checks
// and the heartbeating thread's stop of a daemon whose main thread or processor use
// has run away.
#pragma once

#include <sys/time.h>

#include <atomic>

// When the heartbeating thread last ran and the longest gap between its steps since
// the last report, in milliseconds of the monotonic clock.
extern std::atomic<long> Tlast_hb_thread_run_ms;
extern std::atomic<long> Tmax_hb_thread_not_run_ms;

// A step of the heartbeating thread (its monotonic time and the gap since its previous
// step). Heartbeating thread.
void note_heartbeating_thread_step(const timeval& now, const timeval& gap);

// Called at every state check: after more than 8 s since the previous call, reports a
// late heartbeat (message 122, 791, error-log entry, resource sample). now is the
// monotonic clock. Main thread.
void verify_main_thread_blocked(const timeval& now);

// The heartbeating thread's stop of the daemon: why is "processor" (almost all of
// the processor used, message 253) or "main thread" (no progress for
// main_thread_seconds, message 254). Takes a logged resource sample, writes the
// error-log entry and the message, waits 1 s and aborts. Never returns.
[[noreturn]] void heartbeating_thread_stops_daemon(const char* why, int main_thread_seconds);

// "HB_DEBUG_BLOCKED_DAEMON" set to exactly "YES" turns the debugging aid on.
void main_thread_blocked_init_debug();
bool is_debugging_main_thread_blocked();
// A place for a debugger's breakpoint before the daemon gives up on its main thread.
void main_thread_blocked_debug();
