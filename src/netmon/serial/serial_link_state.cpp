/*
 * Tracks whether a serial link is up from the traffic seen on it, and reports changes to the
 * daemon. Incoming traffic marks the link up and pushes back a no-traffic deadline; when that
 * expires the link may be declared down, which also returns the line to its default speed.
 * Separate timers send pings and carry out a delayed speed change. The state is not locked and the
 * callbacks come from main_thread_timer_p, so calls belong on the thread that runs that timer.
 */
#include "netmon/serial/serial_link_state.h"

#include "netmon/runtime/daemon_link.h"
#include "proto/hb_module/nim_heartbeat_view.h"
#include "netmon/runtime/nim_globals.h"
#include "netmon/runtime/nim_log.h"
#include "proto/hb_module/nim_message.h"
#include "hb_common/util/byte_order.h"
#include "hb_common/util/timer_time.h"

std::vector<char> build_link_ping() {
  std::vector<char> p(kSerialPingPacketSize, 0);
  store_u32(p.data() + kPacketKindOffset, static_cast<std::uint32_t>(HA_NIM_PING), kHostOrder);
  return p;
}

// A failure to pack skips the send, and either failure is only logged. The callers have already
// changed is_up_, so a lost report is not repeated until the state changes again.
void send_local_adapter_status_notification(bool up) {
  nim_adapter_status_t status{};
  status.state = up ? HA_NIM_ADAPTER_IS_UP : HA_NIM_ADAPTER_IS_DOWN;
  NIM_message m(nim_daemon_comm(), kNimMessageSize, nullptr);
  nim_message_stat_t s = m.pack_adapter_status(nim_version, &status);
  if (s == NIM_MESSAGE_OK) s = nim_send_to_daemon(m);
  if (s == NIM_MESSAGE_OK)
    nim_logf(2, "Adapter status successfully sent.\n");
  else
    nim_logf(1, "Error when sending adapter status: stat %d\n", s);
}

serial_link_state::serial_link_state(serial_local_adapter& adapter, std::function<void()> queue_ping,
                                     std::function<bool()> neighbour_watched)
    : adapter_(adapter), queue_ping_(std::move(queue_ping)), neighbour_watched_(std::move(neighbour_watched)) {}

// Keeps at most one pending timer per id, where 0 means none was set. A repeated call moves the
// deadline: with a wait of T seconds, calls at 0 and T - 1 make it expire at 2T - 1. The timer
// holds a plain this pointer, so the object must outlive it.
void serial_link_state::schedule_or_move(timer_id_t& id, timer_function_t fn, int seconds) {
  timeval when = Timer_add_time(nim_now(), timeval{seconds, 0});
  if (id != 0 && main_thread_timer_p->is_scheduled(id))
    main_thread_timer_p->reschedule(id, when);
  else
    id = main_thread_timer_p->schedule(fn, this, when);
}

void serial_link_state::opened() {
  // Starts as down without telling the daemon; the first traffic then produces an up report.
  is_up_ = false;
  // The ping timer re-arms itself, so a second open must not start another chain beside it.
  if (nonip_send_ping_timer_id_ == 0)
    nonip_send_ping_timer_id_ = main_thread_timer_p->delta_schedule(&serial_link_state::nonip_send_ping_fct, this,
                                                                   nim_now(), timeval{kSerialPingSeconds, 0});
}

void serial_link_state::nonip_send_ping_fct(void* self_ptr) {
  auto* self = static_cast<serial_link_state*>(self_ptr);
  if (self->adapter_.is_opened_fct()) {
    nim_logf(4, "Sending a ping packet.\n");
    self->queue_ping_();
  }
  // Re-armed even while the adapter is closed, so pings resume by themselves once it is open
  // again.
  self->nonip_send_ping_timer_id_ = main_thread_timer_p->delta_schedule(&serial_link_state::nonip_send_ping_fct, self,
                                                                       nim_now(), timeval{kSerialPingSeconds, 0});
}

void serial_link_state::traffic_seen() {
  adapter_is_up();
  sched_adapter_down();
}

void serial_link_state::adapter_is_up() {
  if (is_up_) return;
  nim_logf(2, "Local adapter is now up.\n");
  is_up_ = true;
  send_local_adapter_status_notification(true);
}

void serial_link_state::adapter_is_down() {
  // Repeated calls neither report again nor touch the speed.
  if (!is_up_) return;
  is_up_ = false;
  send_local_adapter_status_notification(false);
  reset_brate();
}

void serial_link_state::sched_adapter_down() {
  schedule_or_move(nonip_no_traffic_timer_id_, &serial_link_state::no_traffic_adapter_down_timer_fct,
                   kSerialNoTrafficSeconds);
}

void serial_link_state::no_traffic_adapter_down_timer_fct(void* self_ptr) {
  auto* self = static_cast<serial_link_state*>(self_ptr);
  // The timer has fired, so its id is cleared before sched_adapter_down can store a new one.
  self->nonip_no_traffic_timer_id_ = 0;
  nim_logf(2, "No incoming traffic to local adapter: timer expired.\n");
  // With the adapter closed the deadline is not renewed; the next traffic_seen sets it again.
  if (!self->adapter_.is_opened_fct()) return;
  // While the neighbour is watched, silence does not take the link down; the wait starts over.
  if (self->neighbour_watched_()) {
    nim_logf(2, "Remote adapter is monitored: re-schedule.\n");
    self->sched_adapter_down();
    return;
  }
  nim_logf(2, "Declaring local adapter down.\n");
  self->adapter_is_down();
}

// The configured speed is applied only when the timer fires, and another call before that restarts
// the wait.
void serial_link_state::sched_brate_change() {
  nim_logf(20, "sched_brate_change(): invoked. timer id %d.\n", static_cast<int>(nonip_change_brate_timer_id_));
  schedule_or_move(nonip_change_brate_timer_id_, &serial_link_state::nonip_change_rate_timer_fct,
                   kSerialBaudSwitchSeconds);
}

void serial_link_state::nonip_change_rate_timer_fct(void* self_ptr) {
  auto* self = static_cast<serial_link_state*>(self_ptr);
  self->nonip_change_brate_timer_id_ = 0;
  nim_logf(20, "nonip_change_rate_timer_fct: called: is_opened %d\n", self->adapter_.is_opened_fct() ? 1 : 0);
  if (self->adapter_.is_opened_fct()) self->adapter_.set_changed_baud_rate(self->adapter_.connected_baud_rate());
}

void serial_link_state::reset_brate() {
  // The pending change is cancelled first; left running, it would later move the line off the
  // default speed again.
  main_thread_timer_p->unschedule(nonip_change_brate_timer_id_);
  nonip_change_brate_timer_id_ = 0;
  adapter_.set_changed_baud_rate(DEFAULT_BAUD_RATE);
}
