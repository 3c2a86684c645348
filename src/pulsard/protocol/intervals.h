// Protocol timing: every interval and retry limit of a network follows from its
// heartbeat interval T (may be below a second) and its sensitivity F (heartbeat
// checks an adapter may miss before it counts as dead); the daemon-wide intervals
// follow from all configured networks.
//
// offset_timing holds one network's intervals and limits under the names the
// per-network state uses; that state is meant to inherit from it (struct server_state
// : offset_timing), so the fields read as its own. Deadlines that these intervals end
// run on the monotonic clock (hb_time.h). Main thread only.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <span>

#include "pulsard/protocol/protocol_version.h"

// Tunstable_interval_global when the command line gave none.
inline constexpr int kTunstableNotGiven = 0x7FFFFFFF;
inline constexpr int kDefaultFibrillate = 8;

struct offset_timing {
  timeval Tproclaim_interval;
  timeval Tgrace_interval[2];
  timeval Thbeat_send_interval;        // T
  timeval Thbeat_send_interval_saved;  // the configured T while a version change forces whole seconds
  timeval Thbeat_rcv_interval;
  timeval Tunstable_interval;
  timeval TifUnstableSetNCT_interval;
  timeval Tjoin_interval;
  timeval Tjoin_batch_interval;
  timeval Tptcack_interval;
  timeval Tcommitack_interval;
  timeval Tcommitbroadcastack_interval;
  timeval Tcommit_interval;
  timeval Tnodeconnectivity_interval;
  timeval Tgroupconnectivity_interval;
  timeval TcurrentGroupconnectivity_interval;  // set by the connectivity code, not here
  timeval Tproclaim_interval_saved;
  timeval Tadapterconfiguration_interval;
  timeval TnonIPconnected_interval;
  timeval TcommitFragAck_interval;
  timeval Tdefault_interval;
  int FIBRILLATE;  // F
  int MAX_PTC_RETRY;
  int MAX_COMMIT_RETRY;
  int MAX_ACK_RETRY;
};

// Recomputes the network's intervals from its T, with N = last_node + 2 (last_node
// the index of the last other adapter on the network, -1 for none). With
// Tunstable_interval_global given, the unstable interval takes its seconds (keeping
// its microseconds); otherwise 10T plus 3 s per 64 adapters.
void adjust_per_offset_time_intervals(offset_timing& t, int last_node, int Tunstable_interval_global);

// F := the daemon default, MAX_PTC_RETRY := F - 1, the other limits the same.
void init_per_offset_retry_limits(offset_timing& t, int default_F);
// From the network's own F: (3F - 3) / 2 for a sub-second T, else F - 1; at least 3.
void adjust_per_offset_retry_limits(offset_timing& t);

// The machines list's tunables as they apply to one network; -1 (seconds -1 for the
// frequency) means not given.
struct offset_tunables {
  timeval per_offset_frequency;
  int frequency;  // whole seconds
  int per_offset_sensitivity;
  int sensitivity;
};

// Applies the tunables: T from the network's own frequency, else the list's, else
// 1 s (stored as T and as the saved T, intervals recomputed); F from the network's
// own sensitivity, else the list's (retry limits adjusted), else the daemon default.
void per_offset_tunables(offset_timing& t, const offset_tunables& tun, int default_F, int last_node,
                         int Tunstable_interval_global);

// After the group's protocol version moved from previous to current: back to the
// saved T when sub-second heartbeats became possible, or T rounded up to whole
// seconds when they stopped being possible. 1 when T changed (the caller recomputes
// the intervals and logs "New HB send frequency").
int adjust_Thbeat_send_interval(offset_timing& t, version previous, version current);

struct daemonwide_timing {
  timeval Tzero_interval;
  timeval Tping_interval;
  timeval Tnetmon_interval;
  timeval Tgrace_period_interval;
  timeval Tnode_grace_period_interval;
  timeval Tdefault_interval;
  timeval Tnodereachability_interval;
  timeval Trefresh_quiesce_interval;
  timeval Trefresh_propagate_interval;
  timeval Tsimdeath_interval;
  timeval Tnode_unstable_interval;
  timeval Tdefault_node_unstable_interval;
  timeval Tunstable_quarantine_interval;
  timeval TreadSecAgain_interval;
  timeval Tcompute_resources_interval;
  timeval TdmsResetInterval;
  timeval TdmsExpireInterval;  // the dead man switch trip period
  unsigned slowest_adapter_death_interval_sec;
  // The trip period the controller asked for (ext_dms_expire, seconds; 0 none): held
  // with the intervals so that every recomputation (a commit, a refresh) keeps it.
  int ext_dms_expire_sec = 0;
};

// The start-up values, F being the daemon default.
void init_daemonwide_time_intervals(daemonwide_timing& d, int default_F);

// From the configured networks (after their tunables are applied, at refresh, and
// when the controller changes the dead man switch): the slowest death detection 2T x F,
// node reachability at the shortest T, refresh quiesce 20 x the longest T, refresh
// propagation at the shortest proclaim interval, node unstable at the longest unstable
// interval, and the dead man switch trip period: ext_dms_expire_sec seconds when the
// controller set one (> 0), else the slowest detection time.
void adjust_daemonwide_time_intervals(daemonwide_timing& d, std::span<const offset_timing* const> configured,
                                      int default_F, int ext_dms_expire_sec);

// The main loop's wait, step by step: earliest := the sooner of earliest and
// start + interval, for a running start (a stopped one is skipped).
void earliest_deadline(timeval& earliest, const timeval& start, const timeval& interval);
// earliest - now (0 when passed), but never below 0.5 s.
timeval wait_interval_until(const timeval& earliest, const timeval& now);

// Seconds a simulated death lasts on one network with heartbeat interval T,
// sensitivity F and last node index n (see the daemon's documentation); the daemon
// takes the largest over its networks.
long simulate_death_seconds(const timeval& T, int F, int last_node);

// Notices the time of day being set back: the first call only remembers; later
// calls return true with the difference when the time of day is earlier than the
// one remembered by at least a second. Deadlines need no repair (they run on the
// monotonic clock); the caller logs the step and moves wall-clock timer entries.
class TimeOfDayWatch {
 public:
  bool check(const timeval& now_wall, timeval& backward_by);
  const timeval& remembered() const { return last_; }

 private:
  bool seen_ = false;
  timeval last_{0, 0};
};
