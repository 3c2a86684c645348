// Signal handling of pulsard.
//
// Signals fall into classes: 0 default action (SIGCHLD, SIGCONT, SIGSYS, real-time), 1
// uncatchable, 2 faults (SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSTKFLT:
// a dump handler when "HA_NIM_NO_CORE" is set, else a core), 3 SIGHUP (refresh), 4
// SIGINT, SIGQUIT, SIGTERM (exit), 5 the rest (no handler; logged when recorded).
//
// Decision: the exit and refresh signals (classes 3 and 4) are blocked in every thread
// and taken by one signal thread with sigwait. It records them and wakes the main loop,
// whose next input step (handle_caught_signals) leaves through the orderly exit path
// on the main thread. No log line, lock or allocation is ever made in a signal
// handler. Should the main thread not leave within the grace period, the signal thread
// ends the process itself (dead man switch disarmed first, message 602, exit 1).
// A handler that wrote its lines and ended the process at once, from whatever thread
// the signal reached, would leave the adapters in their groups (the peers would take
// them for dead after the detection time, not see them leave) and write logs from a
// signal handler; so an exit signal ends the daemon as a controller's stop does, with
// the exit status of the orderly exit: 255 for a signal (1 only when the grace ran
// out), as docs/pulsard.md says.
#pragma once

#include <functional>

// Classifies the signals, blocks classes 3 and 4 in the calling thread (threads created
// later inherit that) and installs the fault dump handler when "HA_NIM_NO_CORE" is set.
// Call on the main thread before any other thread starts.
void signal_init();

enum class SignalThreadStart { kStarted, kAttributes, kCreate };

// Starts the signal thread (system scope, 32 KiB stack; a scope that cannot be set is
// reported with message 739 and the thread started anyway). wake is called (on the
// signal thread) after a signal was recorded; last_resort runs on the signal thread
// when the main thread has not left exit_grace_ms after an exit signal, and must not
// return. Says which step failed when no thread runs: the caller must not go on, since
// the exit signals stay blocked and nothing would ever take them.
SignalThreadStart start_signal_thread(std::function<void()> wake, std::function<void(int sig)> last_resort,
                                      int exit_grace_ms = 20000);

// Main thread: -1 when no signal was recorded since the last call; otherwise logs each
// recorded signal of classes 4 and 5 (message 737), clears the record and returns the
// highest recorded exit signal (0 when none asks the daemon to exit). A recorded SIGHUP
// is kept for take_refresh_request.
int handle_caught_signals();

// True once after a SIGHUP was recorded.
bool take_refresh_request();

// Unblocks every signal but the exit and refresh ones in the calling thread; every
// daemon thread but the signal thread starts with it.
void thread_set_defl_mask();

// The class of a signal (0..5).
int signal_class(int sig);
