// The daemon's entry: command line, the start-up sequence in its fixed order,
// the select() control loop, the three signals it catches (through flags and
// a self-pipe) and how it ends. Main thread.
#pragma once

#include <csignal>

extern sigset_t signal_mask;  // SIGALRM, SIGTERM, SIGCHLD

// Parses the options (":R:T:d:mMnNrs:"); reports errors as error-log entry 3
// and goes on.
void parse_options(int argc, char** argv);
// Start-up steps 20 to 22: the signal pipe, the handlers, the signal mask.
void init_signals();
// The listening sockets and what follows them (start-up step 28).
void open_comm_interfaces();
// Runs passes until a stop ends the daemon. Never returns.
[[noreturn]] void ctrl_loop();
// The whole daemon.
int tavd_main(int argc, char** argv);

// Sets the entries of the parts above the core (tavd_services and the
// session layer's hooks); layers.cpp lists them.
void tavd_register_layers();
