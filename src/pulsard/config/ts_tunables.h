// The machines list's tunables and the deployment realm of the topology daemon.
#pragma once

#include <sys/time.h>

inline constexpr int kMaxNetworks = 48;  // network offsets 0..47

// Where the daemon is deployed; chooses error-log templates and start-up details.
// Scoped, so that it can stand beside the protocol engine's own realm enumeration.
enum class realm : int { FELK = 0, TELVO = 1, CLUSTER = 2 };
// Whether the peer domain manager runs the daemon.
enum class Environment : int { SCAFFOLD = 0, DOMAINMGR = 1 };

// The realm's name as the dead man switch and the modules see it.
const char* realm_name(realm r);

// One list's tunables; -1 (and seconds -1 for a frequency) means not given.
struct ts_tunables {
  int frequency;                                // daemon-wide heartbeat interval, s
  int sensitivity;                              // daemon-wide missed heartbeats tolerated
  timeval per_offset_frequency[kMaxNetworks];   // per network
  int per_offset_sensitivity[kMaxNetworks];
  int fixed_priority;                           // 1..80
  int log_length;                               // log lines before a wrap
  int pinRequest;                               // bits 1 text, 2 data, 4 stack; 0 none
  int enable_ipat;
  int telvo_version;
};

// Every field not given (pinRequest 0).
void clear_ts_tunables(ts_tunables& t);

// Fixed scheduling priorities: valid 1..80, default 30.
int pulsar_sched_chk_fixed_prio_val(int value);  // 0 valid, 1 above 80, -1 below 1
void pulsar_sched_get_fixed_prio(int* dflt, int* min, int* max);
