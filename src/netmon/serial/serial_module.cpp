/*
 * Creates the serial module's objects and runs the main thread's reactions to received packets and
 * to the heartbeat timer. A received packet marks the link up and goes to the daemon; a watched
 * heartbeat counts only when it comes back through handle_verified_heartbeat(), which raises the
 * flag that the next heartbeat_timer_fct() consumes. The objects are shared through global
 * pointers that stay null until create_objects() has run, so that call must come first.
 */
#include "netmon/serial/serial_module.h"

#include <unistd.h>

#include <cstring>
#include <memory>

#include "netmon/runtime/daemon_link.h"
#include "proto/hb_module/nim_heartbeat_view.h"
#include "netmon/runtime/nim_globals.h"
#include "netmon/runtime/nim_log.h"
#include "netmon/serial/nim_handlers_rs232.h"
#include "proto/hb_module/nim_message.h"

namespace serialnetmon {

serial_local_adapter* local_adapter_p = nullptr;
serial_heartbeat_target* heartbeat_target_p = nullptr;
serial_remote_adapter* remote_adapter_p = nullptr;
serial_link_state* link_state_p = nullptr;
send_thread* send_thread_p = nullptr;
receive_thread* receive_thread_p = nullptr;

namespace {

// Tolerates a null adapter, so it can be asked before the objects exist.
bool adapter_open_probe() { return local_adapter_p != nullptr && local_adapter_p->is_opened_fct(); }

void queue_link_ping() {
  std::vector<char> ping = build_link_ping();
  // The ping is copied into a block of its own, since the queue takes ownership and the vector
  // ends with this function.
  nim_block block(static_cast<char*>(nim_comm_malloc(ping.size())));
  std::memcpy(block.get(), ping.data(), ping.size());
  send_thread_p->queue_non_hb_packet(nim_device_address(""), std::move(block), static_cast<int>(ping.size()));
}

}  // namespace

// Arms a single check. The id is kept so that heartbeat_check_lost() can look it up, and how_often
// must already have been set by start().
void schedule_heartbeat_check() {
  remote_adapter_p->heartbeat_timer_id =
      main_thread_timer_p->delta_schedule(&heartbeat_timer_fct, remote_adapter_p, nim_now(), remote_adapter_p->how_often);
}

void heartbeat_timer_fct(void* remote) {
  auto* r = static_cast<serial_remote_adapter*>(remote);
  // This timer has fired, so its id is forgotten before anything below can act on it.
  r->heartbeat_timer_id = 0;
  if (r->check() == serial_check_result::neighbour_dead) {
    nim_logf(2, "Local adapter is up: issuing notification for remote adapter\n");
    send_remote_adapter_dead_notification(*r);
    NIM_message_handlers* h = local_adapter_p->get_handlers();
    h->stop_heartbeating(nim_version);
    h->stop_monitoring(nim_version);
    link_state_p->reset_brate();
  }
  // Tested after the check, because a death has just called stop_monitoring(): a watch that has
  // ended gets no new timer.
  if (r->is_monitored) schedule_heartbeat_check();
}

void handle_incoming_message() {
  std::unique_ptr<receive_thread_queue_elem> e = receive_thread_p->get_packet();
  // An empty queue is normal here and simply ends the call.
  if (e == nullptr) return;
  nim_logf(20, "Handling incoming packet.\n");
  // A packet still queued from before a close says nothing about the link now.
  if (local_adapter_p->is_opened_fct()) link_state_p->traffic_seen();
  // The watched neighbour's heartbeat counts only once the daemon, which holds the
  // keys, has checked its signature and sent it back (handle_verified_heartbeat):
  // anything on the line can carry the clear fields that name it.
  if (remote_adapter_p->is_monitored && is_monitored_heartbeat(e->msg.get(), e->pack_len, remote_adapter_p->monitor))
    nim_logf(4, "Incoming packet: heartbeat, passed to the daemon to be checked.\n");
  if (!local_adapter_p->is_opened_fct()) {
    nim_logf(4, "Packet len %d discarded because connection is closed.\n", e->pack_len);
    return;
  }
  // The link was marked up above, so after a quiet spell the daemon hears of the adapter before it
  // gets the packet. The block stays owned by e and is released at return.
  send_incoming_packet(e->addr, e->pack_len, e->msg.get());
}

void handle_verified_heartbeat(const char* packet, int length) {
  if (!remote_adapter_p->is_monitored || !is_monitored_heartbeat(packet, length, remote_adapter_p->monitor)) {
    // Checked after the watch changed (a new group or instance).
    nim_logf(4, "Checked heartbeat is not the watched neighbour's: ignored.\n");
    return;
  }
  nim_logf(4, "Incoming packet: heartbeat.\n");
  // Only raises a flag: several heartbeats within one interval count as one, and the misses return
  // to 0 at the next check.
  remote_adapter_p->heartbeat_received();
}

void send_remote_adapter_dead_notification(const serial_remote_adapter& remote) {
  send_remote_adapter_down(remote.addr);
}

}  // namespace serialnetmon

using namespace serialnetmon;

// The local adapter is made before the two threads and the link state, which all take a reference
// to it.
void serial_module::create_objects() {
  remote_adapter_p = new serial_remote_adapter();
  remote_adapter_p->addr = nim_device_address("");
  heartbeat_target_p = new serial_heartbeat_target();
  heartbeat_target_p->addr = nim_device_address("");
  local_adapter_p = new serial_local_adapter(std::make_unique<nim_handlers_rs232>());
  // The lambda looks the send thread up at each call, because it does not exist yet at this point;
  // until then the queue length is 0.
  local_adapter_p->set_send_queue_size_probe([] { return send_thread_p != nullptr ? send_thread_p->get_Q_size() : 0; });
  send_thread_p = new send_thread(*local_adapter_p);
  receive_thread_p = new receive_thread(*local_adapter_p);
  link_state_p = new serial_link_state(*local_adapter_p, &queue_link_ping, [] { return remote_adapter_p->is_monitored; });
  set_adapter_open_probe(&adapter_open_probe);
}

NIM_message_handlers& serial_module::handlers() { return *local_adapter_p->get_handlers(); }

bool serial_module::packet_waiting() { return receive_thread_p->is_packet_available(); }

void serial_module::handle_packet() { handle_incoming_message(); }

// True when a neighbour is watched but no check is in the timer table; without a check its death
// would go unnoticed.
bool serial_module::heartbeat_check_lost() {
  return remote_adapter_p->is_monitored && !main_thread_timer_p->is_scheduled(remote_adapter_p->heartbeat_timer_id);
}

void serial_module::terminate_adapter() {
  // Set first, so a read in progress ends at its next empty read instead of after 21 of them.
  local_adapter_p->set_closing(true);
  handlers().stop_heartbeating(nim_version);
  handlers().stop_monitoring(nim_version);
  local_adapter_p->special_terminator();
  receive_thread_p->disable();
  // Gives both threads time to leave their 100 ms waits. What follows only logs whether they did
  // and waits no further.
  usleep(500 * 1000);
  nim_logf(2, send_thread_p->is_thread_idle_fct() ? "Send thread quiesced.\n" : "Send thread NOT yet quiesced.\n");
  nim_logf(2, receive_thread_p->is_disabled_ack_fct() ? "Receive thread quiesced.\n"
                                                      : "Receive thread NOT yet quiesced.\n");
}
