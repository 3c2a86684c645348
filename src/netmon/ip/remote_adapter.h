// The upstream neighbour whose heartbeats this adapter watches, and the heartbeat
// check that tells a dead neighbour from a dead local adapter.
//
// Every check interval the check counts whether a matching heartbeat arrived. After
// misses it starts ICMP echoes to the neighbour (a reply raises the tolerated misses
// for a grace period: the neighbour's host lives, perhaps only its daemon is slow)
// and asks the adapter health thread about the local adapter. Once the misses reach
// the limit it reports the neighbour dead when the local adapter is up or unknown,
// and the local adapter down otherwise. Main thread only.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "netmon/ip/netmon_answer.h"
#include "proto/hb_module/nim_wire.h"
#include "hb_common/util/timer.h"

// What the check does to the rest of the module; the IP module wires these to its
// health thread, adapter, send thread and daemon link.
class heartbeat_environment {
 public:
  virtual ~heartbeat_environment() = default;
  virtual void open_raw() = 0;
  virtual void close_raw() = 0;
  virtual void send_echo() = 0;
  virtual bool health_request_in_progress() = 0;
  virtual void request_health_once() = 0;
  virtual netmon_answer health_last_answer() = 0;
  virtual void reset_health_answer() = 0;
  virtual void report_neighbour_dead() = 0;
  virtual void report_local_adapter(const netmon_answer& answer) = 0;
  virtual void close_bcast() = 0;
  virtual void stop_heartbeating() = 0;
  // Ends monitoring (the check then no longer reschedules itself).
  virtual void stop_monitoring() = 0;
  virtual void count_missed_heartbeat() = 0;
};

class remote_adapter {
 public:
  // ping_enabled: echoes may be sent (HA_NIM_DISABLE_ECHOs is not "YES").
  explicit remote_adapter(bool ping_enabled);

  // Starts watching addr with the daemon's monitor data (check interval at least
  // 10 ms, sensitivity bounded).
  void start(const nim_adap_addr_union_t& addr, const nim_hb_monitor_info_t& info);
  // Stops watching (the caller cancels the check).
  void stop();

  // One heartbeat check; true when the check is to be scheduled again.
  bool check(heartbeat_environment& env);

  // A heartbeat of the watched group arrived.
  void heartbeat_received() { got_hb = true; }
  // An ICMP datagram from the raw socket (the whole IP datagram).
  void handle_raw_packet(const nim_adap_addr_union_t& source, const char* packet, int length);

  unsigned missed_hb_start_send_echos() const;
  unsigned missed_hb_start_self_death() const;
  unsigned get_active_sensitivity() const;
  unsigned missed_hb_get_adapter_status() const;
  timeval get_detection_time() const;

  bool is_monitored = false;
  nim_adap_addr_union_t addr{};
  nim_hb_monitor_info_t monitor{};
  timeval how_often{0, 0};
  unsigned missed_hbs = 0;
  bool got_hb = false;
  bool got_ping = false;
  bool ping_enabled;
  bool is_grace_period_on = false;
  timer_id_t heartbeat_timer_id = 0;
  netmon_answer saved_answer{};
  std::uint16_t echo_identifier = 0;  // low 16 bits of the process id

 private:
  void refresh_saved_answer(heartbeat_environment& env);
};

// Longest sensitivity taken from the daemon: beyond it the limits would overflow.
inline constexpr std::uint32_t kMaxSensitivity = 100000;
// The shortest check interval: only 0 is raised, since a check rescheduled at
// the time it ran would loop for ever on the main thread.
inline constexpr std::uint32_t kMinCheckIntervalMsec = 1;
