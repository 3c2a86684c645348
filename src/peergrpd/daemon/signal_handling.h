// The daemon's signals: six caught by one handler, seven fault signals left
// to their default action so the system writes a full core dump.
//
// The handler itself only notes what arrived and wakes the dispatch loop
// (both async-signal-safe); the work (trace lines, the mark file, the exit)
// runs on the dispatch thread at the end of the loop pass in which the
// signal arrived, or at once when the loop was waiting. SIGINT ends the
// daemon as a forced stop, SIGTERM as a normal one, both with exit code 9;
// SIGCHLD has the loop reap children; SIGUSR1, SIGUSR2 and SIGPIPE are
// traced and ignored.
#pragma once

// Installs handler for one handled signal (which > 0; others are left alone)
// or for all of them (which = 0); out-of-range numbers are only traced.
// Keeps each signal's mask and flags, clears the one-shot flag, and adds the
// no-stopped-children flag for SIGCHLD. Dispatch thread.
void set_handled_signals(int which, void (*handler)(int));

// Gives one signal (which > 0) or every full-dump signal (which = 0) its
// default action. Dispatch thread.
void set_fulldump_signals(int which);

// The handler (async-signal-safe).
void handle_signals(int sig);

// "SIGTERM"; "SIG_NONEXIST" for 0 and 31 to 64 (and anything else).
const char* SignalName(int sig);

// Makes the descriptor through which the handler wakes the dispatch loop;
// needs the dispatch loop's instance. Call once, before the handlers go in.
void InstallSignalWakeup();

// Carries out what signals left to do: traces ignored signals and, for a
// stop signal, ends the daemon. Dispatch thread; also for loops of the upper
// layers that wait at start-up. Returns only when no stop is pending.
void ServePendingSignals();

// The controller's cancel stop, as its SIGTERM handler during start-up:
// noted here, carried out by ServePendingSignals (exit code 7).
void NoteCancelStopSignal(int sig);

// True once a stop signal is waiting to be carried out (any thread).
bool StopSignalPending();
