// Where the controller keeps its files, shared by the master, the library and
// the tool. Each path follows an environment variable so that private
// controllers (tests) run side by side:
//   "OPCTL_STATE_DIR"   state directory          default "/var/kz/opctl"
//   "OPCTL_SOCKET_DIR"  socket directory         default "/var/kz/opctl/soc"
//   "OPCTL_DEFS_FILE"   subsystem definitions    default "<state dir>/subsystems.def"
//   "OPCTL_LOG_FILE"    the master's log         default "<state dir>/log/opctlmd.log"
// Timing settings of the master (whole seconds):
//   "OPCTL_REPLY_TIMEOUT" (60), "OPCTL_CANCEL_GRACE" (10), "OPCTL_CURSOR_TTL" (60),
//   "OPCTL_REQUEST_WAIT" (5: how long a connection may take to send its request);
// and of the library: "OPCTL_BUSY_WAIT" (10), how long a call keeps trying a
// busy master.
// All functions read the environment on each call and are thread-safe.
#pragma once

#include <string>

namespace opctl {

std::string state_dir();
std::string socket_dir();
std::string defs_file();
std::string log_file();
// The master's request socket and the socket daemons reply to.
std::string master_socket_path();
std::string reply_socket_path();
// The directory that receives each subsystem's standard output and error.
std::string subsystem_log_dir();
// An environment variable read as a whole number of seconds in [1, 86400].
int seconds_setting(const char* name, int fallback);

// Names of every environment variable above, for passing them on to children.
extern const char* const kSettingVariables[];

}  // namespace opctl
