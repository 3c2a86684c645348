// pulsard's link to the subsystem controller, through the daemon library (dae/dae.h).
//
// daemon_init attaches the daemon (a daemon started from a shell is daemonised by the
// library, unless "HB_FOREGROUND" is "YES": then a daemon whose parent is not the
// controller stays in the foreground, in its session and with its descriptors, which
// tests and debugging want). The controller's requests are then served on the main
// thread by read_OPCTL, which calls the hooks below; the hooks write their replies with
// dae_inform_printf / dae_error_printf.
#pragma once

#include <functional>

struct controller_hooks {
  std::function<void()> stop;                 // stop normal or forced: the orderly exit (code 64)
  std::function<void()> refresh;              // refresh request
  std::function<void(bool long_form)> status; // status report into the reply
  // Numbered requests (256 and above); the result is the reply code, 0 for success.
  std::function<int(short request, short parm1, short parm2, const void* data, int size)> other;
};

// Attaches to the controller with the hooks (kept for the process's life). *OPCTL_socket
// receives the controller channel (-1 without one), *under_controller 1 when the
// controller started the daemon. On failure the library's error goes to standard error
// and the process exits with status 255. Returns 0. Main thread, before other threads.
int daemon_init(int* OPCTL_socket, int* under_controller, controller_hooks hooks);

// Whether daemon_init will leave the caller: started from a shell (not by the
// controller, not by process 1, not kept in the foreground), the daemon library moves
// the daemon into a process of its own and the caller sees status 0 at once.
bool daemon_init_leaves_the_caller();

// Serves at most one pending controller request without waiting (nothing without the
// controller). Main thread.
void read_OPCTL();

// The subsystem name the controller knows this daemon by ("" when it has none); asked
// once and kept.
const char* controller_subsystem_name();
