// How the daemon ends: exit statuses and the core file.
#pragma once

// Set once set_core_signals has run; from then on a non-zero status aborts so
// that a core file is written in the working directory.
extern bool core_signals_set;

// Ends the daemon: exit(status) for 0 or before set_core_signals, abort()
// for a non-zero status afterwards. Never returns.
[[noreturn]] void tavd_exit(int status);

// Restores the default action of SIGABRT, SIGFPE, SIGBUS and SIGSEGV, sets
// core_signals_set and raises the soft and hard limits of the resources 0 to
// 10 (CPU time up to file locks, the core-file size among them) to unlimited,
// ignoring failures, so a core can be written whatever the daemon was
// started with.
void set_core_signals();
