// The topology daemon's start-up settings: command-line options and environment.
//
// Filled once by start-up on the main thread before other threads run, then read by
// every layer. Defaults are those of a daemon started without options or variables.
#pragma once

#include <sys/time.h>

#include <string>

#include "pulsard/config/ts_tunables.h"
#include "pulsard/protocol/intervals.h"

inline constexpr int kDefaultHbSocket = 4890;
inline constexpr int kHbSocketMin = 4880;
inline constexpr int kHbSocketMax = 4899;
inline constexpr const char* kDefaultServerSocket = "/var/ha/soc/pulsar/server_socket";
inline constexpr const char* kRunDirBase = "/var/ha/run/";
inline constexpr unsigned kDefaultCommitFragmentSize = 5120;
inline constexpr int kNodeNumberLimit = 2049;  // -n takes 0..2048

struct pulsar_startup {
  // Options.
  int Tunstable_interval_global = kTunstableNotGiven;  // -a
  bool background_flag = false;                        // -b
  int broadcast_enabled[kMaxNetworks];                 // -B clears an offset's flag
  int adapter_force_disable[kMaxNetworks];             // -D, -E
  int cycle_mod = 4;                                   // -c
  int frequency = -1;                                  // -h, seconds; -1 not given
  short my_node_number = -1;                           // -n; -1 not given
  bool opt_deadManSwitch = false;                      // -o deadManSwitch
  bool proclaim_given = false;                         // -p
  timeval proclaim_interval{0, 0};
  long random_delay = 100000000;                       // -r, nanoseconds
  long broadcast_delay = 2000000;                      // -s, nanoseconds
  int FIBRILLATE = kDefaultFibrillate;                 // -t + 1
  bool unlink_flag = false;                            // -u

  // Environment.
  std::string progname = "pulsard";
  std::string group_name = "pulsar";
  std::string spname;  // domain name; empty when none
  bool spname_given = false;
  std::string service_name;
  int HB_SOCKET = kDefaultHbSocket;
  std::string HB_SERVER_SOCKET = kDefaultServerSocket;
  std::string SERVER_SOCK_FNAME;
  std::string ERROR_PREFIX;
  std::string RUNDIR;
  bool should_discard_stale_messages = false;
  unsigned commit_fragment_size = kDefaultCommitFragmentSize;

  pulsar_startup();
};

// The last path component of a program path (the whole path without a "/").
std::string program_basename(const char* argv0);
