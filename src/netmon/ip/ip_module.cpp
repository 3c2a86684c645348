/*
 * Connects the health thread, the send and receive threads and the heartbeat check through six
 * global objects that create_objects fills. Received packets are taken off the receive queue and
 * go either to the remote adapter, when they are raw ICMP, or up to the daemon; a heartbeat counts
 * only when handle_verified_heartbeat gets it back. Health answers reach the daemon through
 * on_health_status or, while a neighbour is watched, through the environment given to the
 * heartbeat check. The functions use the globals mostly without null checks, so create_objects
 * must run before them.
 */
#include "netmon/ip/ip_module.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "netmon/ip/icmp_echo.h"
#include "netmon/ip/nim_handlers_ipv4.h"
#include "netmon/runtime/daemon_link.h"
#include "proto/hb_module/nim_heartbeat_view.h"
#include "netmon/runtime/nim_address_text.h"
#include "netmon/runtime/nim_globals.h"
#include "netmon/runtime/nim_log.h"
#include "proto/hb_module/nim_message.h"

netmon_thread* netmon_thread_ptr = nullptr;
ip_local_adapter* local_adapter_p = nullptr;
heartbeat_target* heartbeat_target_p = nullptr;
remote_adapter* remote_adapter_p = nullptr;
send_thread* send_thread_p = nullptr;
receive_thread* receive_thread_p = nullptr;

namespace {

// What the remote adapter's check needs from the rest of the module. It holds no state and looks
// up the globals at each call, so the static instance below may exist before create_objects has
// run.
class ip_heartbeat_environment : public heartbeat_environment {
 public:
  void open_raw() override { local_adapter_p->open_raw(); }
  void close_raw() override { local_adapter_p->close_raw(); }
  void send_echo() override {
    const remote_adapter& r = *remote_adapter_p;
    // The low 16 bits of the missed heartbeat count are passed as the second echo argument, so it
    // changes as misses add up: 3 misses give 3, and 65537 would give 1.
    std::vector<char> echo = build_nim_echo(r.echo_identifier, static_cast<std::uint16_t>(r.missed_hbs & 0xFFFF),
                                            nim_addr_string(r.addr));
    // The send queue takes ownership of a nim_block, so the vector's bytes are copied into one.
    // The length passed below comes from the vector, which is still whole after the block has been
    // moved away.
    nim_block block(static_cast<char*>(nim_comm_malloc(echo.size())));
    std::memcpy(block.get(), echo.data(), echo.size());
    send_thread_p->queue_echo_packet(r.addr, std::move(block), static_cast<int>(echo.size()));
  }
  bool health_request_in_progress() override { return netmon_thread_ptr->is_dispatched(); }
  void request_health_once() override { netmon_thread_ptr->invoke_once(); }
  netmon_answer health_last_answer() override {
    netmon_answer a{};
    netmon_thread_ptr->get_last_answer(&a);
    return a;
  }
  void reset_health_answer() override { netmon_thread_ptr->reset_last_answer(); }
  void report_neighbour_dead() override { send_remote_adapter_dead_notification(*remote_adapter_p); }
  void report_local_adapter(const netmon_answer& answer) override { send_adapter_status_notification(answer); }
  void close_bcast() override { local_adapter_p->close_bcast(); }
  void stop_heartbeating() override { local_adapter_p->get_handlers()->stop_heartbeating(nim_version); }
  void stop_monitoring() override { local_adapter_p->get_handlers()->stop_monitoring(nim_version); }
  void count_missed_heartbeat() override {
    ++nim_statistics.missed_hbs_current;
    ++nim_statistics.missed_hbs_total;
  }
};

ip_heartbeat_environment heartbeat_env;

// Called by handle_response for a changed answer when notification is on. The broadcast socket is
// brought in line with the new state before the daemon is told of it; each answer other than up
// closes it.
void on_health_status(const netmon_answer& answer) {
  if (answer.response == NIM_NETMON_ADAPTER_IS_UP)
    local_adapter_p->open_bcast();
  else
    local_adapter_p->close_bcast();
  send_adapter_status_notification(answer);
}

bool adapter_open_probe() { return local_adapter_p != nullptr && local_adapter_p->is_opened_fct(); }

}  // namespace

void ip_module::create_objects() {
  const char* no_echo = std::getenv("HA_NIM_DISABLE_ECHOs");
  // Only the exact value YES turns the echo off; an unset variable or "yes" leaves it on.
  bool ping_enabled = no_echo == nullptr || std::strcmp(no_echo, "YES") != 0;
  // The remote adapter must exist before the health thread object, whose detection time callback
  // uses it without a null check.
  remote_adapter_p = new remote_adapter(ping_enabled);
  // Keeps the low 16 bits of the process id, the width of an ICMP identifier: pid 70000 gives
  // 4464.
  remote_adapter_p->echo_identifier = static_cast<std::uint16_t>(my_pid & 0xFFFF);
  heartbeat_target_p = new heartbeat_target();
  // The constructor starts the thread while local_adapter_p is still null, hence the null test in
  // the second callback, which runs on that thread.
  netmon_thread_ptr = new netmon_thread([] { return remote_adapter_p->get_detection_time(); },
                                        [] { return local_adapter_p != nullptr && local_adapter_p->no_netmon(); },
                                        &on_health_status);
  local_adapter_p = new ip_local_adapter(std::make_unique<nim_handlers_ipv4>());
  send_thread_p = new send_thread(*local_adapter_p);
  receive_thread_p = new receive_thread(*local_adapter_p);
  set_adapter_open_probe(&adapter_open_probe);
}

NIM_message_handlers& ip_module::handlers() { return *local_adapter_p->get_handlers(); }

bool ip_module::health_answer_waiting() { return netmon_thread_ptr->is_response_available(); }

void ip_module::handle_health_answer() {
  // With a neighbour watched, answers are not reported from here: the heartbeat check asked for
  // them and reads them with health_last_answer.
  bool notify = local_adapter_p->is_opened_fct() && !remote_adapter_p->is_monitored;
  netmon_thread_ptr->handle_response(notify);
  if (local_adapter_p->is_opened_fct()) {
    // Read only after handle_response, which has stored the new answer, so the log's wrap
    // description shows the current state.
    netmon_answer last{};
    netmon_thread_ptr->get_last_answer(&last);
    if (nim_log* l = nim_log_p.load())
      l->set_wrap_description(true, nim_addr_string(local_adapter_p->get_addr()), netmon_response_string(last.response));
  }
}

bool ip_module::packet_waiting() { return receive_thread_p->is_packet_available(); }

void ip_module::handle_packet() { handle_incoming_message(); }

// True when a neighbour is watched but no check is scheduled for it, a state in which its silence
// would go unnoticed.
bool ip_module::heartbeat_check_lost() {
  return remote_adapter_p->is_monitored && !main_thread_timer_p->is_scheduled(remote_adapter_p->heartbeat_timer_id);
}

// Marks the adapter as closing first, then stops the producers of work: heartbeats, monitoring,
// health polling and reception. The threads get one fixed half second to settle; the two log lines
// only record whether they did, and the function returns either way.
void ip_module::terminate_adapter() {
  local_adapter_p->set_closing(true);
  handlers().stop_heartbeating(nim_version);
  handlers().stop_monitoring(nim_version);
  local_adapter_p->special_terminator();
  netmon_thread_ptr->deactivate();
  receive_thread_p->disable();
  usleep(500 * 1000);
  nim_logf(2, send_thread_p->is_thread_idle_fct() ? "Send thread quiesced.\n" : "Send thread NOT yet quiesced.\n");
  nim_logf(2, receive_thread_p->is_disabled_ack_fct() ? "Receive thread quiesced.\n"
                                                      : "Receive thread NOT yet quiesced.\n");
}

void schedule_heartbeat_check() {
  remote_adapter_p->heartbeat_timer_id =
      main_thread_timer_p->delta_schedule(&heartbeat_timer_fct, remote_adapter_p, nim_now(), remote_adapter_p->how_often);
}

void heartbeat_timer_fct(void* remote) {
  auto* r = static_cast<remote_adapter*>(remote);
  // The timer has fired, so its id no longer names a scheduled entry. It is cleared before the
  // check runs, as the check can reach stop_monitoring through the environment.
  r->heartbeat_timer_id = 0;
  // Each timer entry serves one check, and the next is scheduled here. is_monitored is read after
  // the check because the check itself may have ended the watch.
  if (r->check(heartbeat_env) && r->is_monitored) schedule_heartbeat_check();
}

void handle_incoming_message() {
  std::unique_ptr<receive_thread_queue_elem> e = receive_thread_p->get_packet();
  // An empty queue is no error; there is simply nothing to handle.
  if (e == nullptr) return;
  nim_logf(20, "Handling incoming packet.\n");
  // Raw packets are handled before the open test below, so an echo reply reaches the remote
  // adapter even when the adapter is not open for daemon traffic.
  if (e->packet_type == RCV_QUEUE_RAW_PACKET) {
    remote_adapter_p->handle_raw_packet(e->addr, e->msg.get(), e->pack_len);
    return;
  }
  // The watched neighbour's heartbeat counts only once the daemon, which holds the
  // keys, has checked its signature and sent it back (handle_verified_heartbeat):
  // kind, groups and instance travel in clear, so any host could send them. It goes
  // up like every other packet; one from another address than the neighbour's is
  // no heartbeat of it and the daemon treats it as an ordinary packet.
  if (remote_adapter_p->is_monitored && is_monitored_heartbeat(e->msg.get(), e->pack_len, remote_adapter_p->monitor)) {
    if (same_ipv4_address(e->addr, remote_adapter_p->addr))
      nim_logf(4, "Incoming packet: heartbeat, passed to the daemon to be checked.\n");
    else
      nim_logf(4, "Heartbeat of the watched group from %s, not from the neighbour %s: passed up as a packet.\n",
               nim_addr_string(e->addr).c_str(), nim_addr_string(remote_adapter_p->addr).c_str());
  }
  if (!local_adapter_p->is_opened_fct()) {
    nim_logf(4, "Packet len %d discarded because connection is closed.\n", e->pack_len);
    return;
  }
  send_incoming_packet(e->addr, e->pack_len, e->msg.get());
}

bool same_ipv4_address(const nim_adap_addr_union_t& a, const nim_adap_addr_union_t& b) {
  // Two addresses that are not both IPv4 never match, even when they are identical. Both values
  // are in network byte order, so they compare without conversion.
  return a.addrtype == NIM_ADDR_IPV4 && b.addrtype == NIM_ADDR_IPV4 && a.addr.in4.sin_addr.s_addr == b.addr.in4.sin_addr.s_addr;
}

void handle_verified_heartbeat(const nim_adap_addr_union_t& source, const char* packet, int length) {
  // The watch is tested again because it may have changed while the packet was with the daemon. A
  // heartbeat of the former neighbour must not count for the new one.
  if (!remote_adapter_p->is_monitored || !same_ipv4_address(source, remote_adapter_p->addr) ||
      !is_monitored_heartbeat(packet, length, remote_adapter_p->monitor)) {
    // Checked after the watch changed (a new neighbour, group or instance).
    nim_logf(4, "Checked heartbeat from %s is not the watched neighbour's: ignored.\n", nim_addr_string(source).c_str());
    return;
  }
  nim_logf(4, "Incoming packet: heartbeat.\n");
  remote_adapter_p->heartbeat_received();
  // A live neighbour needs no echo probing, so the raw socket is closed once its heartbeat has
  // been counted.
  local_adapter_p->close_raw();
}

void send_remote_adapter_dead_notification(const remote_adapter& remote) {
  send_remote_adapter_down(remote.addr);
}

void send_adapter_status_notification(const netmon_answer& answer) {
  nim_adapter_status_t status = adapter_status_of(answer);
  NIM_message m(nim_daemon_comm(), kNimMessageSize, nullptr);
  nim_message_stat_t s = m.pack_adapter_status(nim_version, &status);
  // Sends only what was packed without error; s keeps the first failure, so the log line below
  // covers both steps.
  if (s == NIM_MESSAGE_OK) s = nim_send_to_daemon(m);
  if (s == NIM_MESSAGE_OK)
    nim_logf(2, "Adapter status successfully sent.\n");
  else
    nim_logf(1, "Error when sending adapter status: stat %d\n", s);
}
