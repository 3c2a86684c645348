// The upstream neighbour on a serial link and its heartbeat check.
//
// A serial link has no second path to probe: the check only counts intervals
// without a heartbeat of the watched group, and at the sensitivity the neighbour is
// dead. Main thread only.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "proto/hb_module/nim_wire.h"
#include "hb_common/util/timer.h"

// Bounds on the daemon's monitor data: intervals are at least 10 ms, and a
// sensitivity beyond this would never let a death be seen.
inline constexpr std::uint32_t kSerialMaxSensitivity = 100000;
inline constexpr std::uint32_t kSerialMinCheckIntervalMsec = 10;

enum class serial_check_result {
  not_monitored,   // nothing to do, no further check
  heartbeat_seen,  // a heartbeat came since the last check
  missed,          // one more miss, below the sensitivity
  neighbour_dead,  // the misses reached the sensitivity
};

class serial_remote_adapter {
 public:
  // Starts watching addr with the daemon's monitor data.
  void start(const nim_adap_addr_union_t& addr, const nim_hb_monitor_info_t& info);
  // Stops watching (the caller cancels the check).
  void stop();
  // A heartbeat of the watched group arrived.
  void heartbeat_received() { got_hb = true; }
  // One check: counts a heartbeat or a miss (with the statistics).
  serial_check_result check();

  bool is_monitored = false;
  nim_adap_addr_union_t addr{};
  nim_hb_monitor_info_t monitor{};
  timeval how_often{0, 0};
  unsigned missed_hbs = 0;
  bool got_hb = false;
  timer_id_t heartbeat_timer_id = 0;
};

// The downstream neighbour this link heartbeats. Main thread only.
struct serial_heartbeat_target {
  bool is_heartbeating = false;
  nim_adap_addr_union_t addr{};
  timeval how_often{0, 0};
};
