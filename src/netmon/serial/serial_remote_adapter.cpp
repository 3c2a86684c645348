/*
 * Decides when a watched neighbour is dead: start() bounds the daemon's values and clears the
 * count, a heartbeat raises got_hb, and each check() either consumes that flag or adds a miss.
 */
#include "netmon/serial/serial_remote_adapter.h"

#include <algorithm>

#include "netmon/runtime/nim_globals.h"
#include "netmon/runtime/nim_log.h"

void serial_remote_adapter::start(const nim_adap_addr_union_t& a, const nim_hb_monitor_info_t& info) {
  addr = a;
  monitor = info;
  monitor.sensitivity = std::min(monitor.sensitivity, kSerialMaxSensitivity);
  std::uint32_t ms = std::max(monitor.how_often_msec, kSerialMinCheckIntervalMsec);
  // 1500 ms becomes {1, 500000}; 0 was raised to 10 ms above and becomes {0, 10000}.
  how_often = timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  missed_hbs = 0;
  got_hb = false;
  is_monitored = true;
}

void serial_remote_adapter::stop() {
  is_monitored = false;
  missed_hbs = 0;
  got_hb = false;
}

serial_check_result serial_remote_adapter::check() {
  if (!is_monitored) return serial_check_result::not_monitored;
  if (got_hb) {
    got_hb = false;
    missed_hbs = 0;
    nim_logf(4, "Heartbeat received.\n");
    return serial_check_result::heartbeat_seen;
  }
  ++missed_hbs;
  ++nim_statistics.missed_hbs_current;
  ++nim_statistics.missed_hbs_total;
  nim_logf(2, "Heartbeat was NOT received. Missed HBs: %u. Limit: %u \n", missed_hbs, monitor.sensitivity);
  // With a sensitivity of 3 the third miss in a row reports the death; with 0 the first does.
  return missed_hbs >= monitor.sensitivity ? serial_check_result::neighbour_dead : serial_check_result::missed;
}
