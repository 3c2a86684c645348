// Signals. SIGHUP, SIGSEGV, SIGTRAP and SIGTERM have one-shot handlers that
// run on whichever thread receives them: SIGTERM becomes SIGUSR1 and SIGHUP
// SIGUSR2 for the signal thread, which alone takes SIGINT, SIGPIPE, SIGCONT,
// SIGUSR1 (the orderly stop) and SIGUSR2 (reload of the trusted host list
// cache) with sigwaitinfo and runs their actions in ordinary thread context.
#pragma once

// Blocks the user signals in the calling thread. Called first in main, before any
// thread starts: a thread started earlier with SIGPIPE open would take a
// process-directed SIGPIPE with its default action and end the daemon.
void cas__block_usr_signals();
// Installs the four system handlers. 0 or 103.
int cas__setup_sys_signals();
// Blocks the user signals in the calling (main) thread, so every thread
// started afterwards inherits the mask, and starts the signal thread. 0 or 103.
int cas__setup_usr_signals();
// Runs the action of a user signal (the signal thread).
void cas__usr_sig_handler(int signal);
void *cas__usr_sig_handler_routine(void *);
