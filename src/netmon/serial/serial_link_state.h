// What the serial module knows of its own link, and the timers that keep it moving.
//
// A serial link has no interface flags to read: the link counts as up while
// traffic arrives. The first packet after a quiet spell reports the local adapter
// up to the daemon; 8 s without any packet, while no neighbour is watched, report
// it down (while one is watched, the heartbeat check decides). A ping every 5 s
// keeps an idle link carrying traffic. The link starts at the default speed and
// takes the configured speed 5 s after heartbeating starts; a neighbour death or a
// local down fall back to the default. Main thread only (the timers run in the
// main thread's table).
#pragma once

#include <functional>
#include <vector>

#include "netmon/serial/serial_local_adapter.h"
#include "hb_common/util/timer.h"

inline constexpr int kSerialPingSeconds = 5;
inline constexpr int kSerialNoTrafficSeconds = 8;
inline constexpr int kSerialBaudSwitchSeconds = 5;
inline constexpr int kSerialPingPacketSize = 76;

// The link ping: a 76-byte daemon packet of zeros whose kind word (offset 8, host
// order) is HA_NIM_PING (21).
std::vector<char> build_link_ping();

// HA_NIM_ADAPTER_STATUS with state up or down (errno 0, code 0, no function name).
void send_local_adapter_status_notification(bool up);

class serial_link_state {
 public:
  // adapter must outlive this object; queue_ping hands one ping to the send thread;
  // neighbour_watched says whether the heartbeat check runs.
  serial_link_state(serial_local_adapter& adapter, std::function<void()> queue_ping,
                    std::function<bool()> neighbour_watched);
  serial_link_state(const serial_link_state&) = delete;
  serial_link_state& operator=(const serial_link_state&) = delete;

  // At a successful open: not up yet; the ping timer runs from now on.
  void opened();
  // A packet arrived: the link is up and the no-traffic timer moves 8 s ahead.
  void traffic_seen();
  void adapter_is_up();
  void adapter_is_down();
  void sched_adapter_down();
  // At every start of heartbeating: the configured speed in 5 s.
  void sched_brate_change();
  // Back to the default speed at the next write; a pending switch is cancelled.
  void reset_brate();

  bool is_up() const { return is_up_; }
  bool is_ping_running() const { return nonip_send_ping_timer_id_ != 0; }

 private:
  static void nonip_send_ping_fct(void* self);
  static void no_traffic_adapter_down_timer_fct(void* self);
  static void nonip_change_rate_timer_fct(void* self);
  void schedule_or_move(timer_id_t& id, timer_function_t fn, int seconds);

  serial_local_adapter& adapter_;
  std::function<void()> queue_ping_;
  std::function<bool()> neighbour_watched_;
  bool is_up_ = false;
  timer_id_t nonip_send_ping_timer_id_ = 0;
  timer_id_t nonip_no_traffic_timer_id_ = 0;
  timer_id_t nonip_change_brate_timer_id_ = 0;
};
