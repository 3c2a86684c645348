/*
 * Carries out the daemon's commands for a serial line by acting on the shared adapter, threads,
 * link state and timer. Commands that send are handed to the send thread's queue, while the check
 * for missed heartbeats is scheduled on the main thread's timer. An open has to come first:
 * starting a heartbeat, sending a message and starting a monitor are logged and dropped while the
 * adapter is closed. Closing stops both activities, waits for the threads and only then closes the
 * device.
 */
#include "netmon/serial/nim_handlers_rs232.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "netmon/runtime/daemon_link.h"
#include "netmon/runtime/nim_address_text.h"
#include "netmon/runtime/nim_globals.h"
#include "netmon/runtime/nim_log.h"
#include "netmon/runtime/thread_quiesce.h"
#include "netmon/serial/serial_module.h"
#include "proto/hb_module/nim_message.h"

using namespace serialnetmon;

namespace {

// 1500 ms becomes 1 s and 500000 usec; the split keeps tv_usec below one million.
timeval msec_to_timeval(std::uint32_t ms) {
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

std::string device_text(const nim_adap_addr_union_t* a) { return a != nullptr ? nim_addr_string(*a) : "<none>"; }

// The open data as the module uses it: sizes a frame can carry.
nim_open_data_t bounded_open_data(const nim_open_data_t& in) {
  nim_open_data_t d = in;
  const auto max_data = static_cast<std::uint32_t>(kSerialMaxFrameData);
  if (d.max_packet_size == 0) {
    nim_logf(1, "Maximum packet size 0 out of range: using %u.\n", max_data);
    d.max_packet_size = max_data;
  } else if (d.max_packet_size > max_data) {
    // pulsard asks the same of every network; a frame carries less.
    nim_logf(2, "Maximum packet size %u beyond what a frame carries: using %u.\n", in.max_packet_size, max_data);
    d.max_packet_size = max_data;
  }
  // The maximum is settled first because the minimum is held to the bounded value, not to the one
  // received. A minimum of 300 with a maximum of 200 gives 200 for both, when a frame can carry
  // 200.
  if (d.min_packet_size > d.max_packet_size) {
    nim_logf(1, "Minimum packet size %u above the maximum: using %u.\n", in.min_packet_size, d.max_packet_size);
    d.min_packet_size = d.max_packet_size;
  }
  return d;
}

void send_open_response(const nim_open_response_data_t& response) {
  NIM_message m(nim_daemon_comm(), kNimMessageSize, nullptr);
  nim_message_stat_t s = m.pack_open_response_nonIP(nim_version, &response);
  // Sent only if packing succeeded; one status covers both steps, and a failure is logged without
  // a retry.
  if (s == NIM_MESSAGE_OK) s = nim_send_to_daemon(m);
  if (s == NIM_MESSAGE_OK)
    nim_logf(2, "Response successfully sent.\n");
  else
    nim_logf(1, "Error when sending: stat %d\n", s);
}

// The close steps without the final pause; also used before a repeated open.
void close_adapter(nim_handlers_rs232& self) {
  local_adapter_p->set_closing(true);
  local_adapter_p->special_terminator();
  is_dms_enabled.store(false);
  // Must come before the wait below: the send thread counts as idle only while it has no
  // heartbeat, so with one running the wait would use up its full 10 s.
  self.stop_heartbeating(nim_version);
  self.stop_monitoring(nim_version);
  // Also needed before the wait, since the receive thread acknowledges only after it has seen
  // itself disabled.
  receive_thread_p->disable();
  wait_for_threads_to_quiesce(*send_thread_p, *receive_thread_p);
  // Last of the device steps, when both threads have let go of the line or their waits have run
  // out.
  local_adapter_p->close();
  if (nim_log* l = nim_log_p.load()) l->set_wrap_description(false, "", "");
}

}  // namespace

void nim_handlers_rs232::open(nim_msg_version_t, const nim_adap_addr_union_t* local, int, nim_addr_array, int,
                              nim_addr_array, const nim_open_data_t* data) {
  nim_logf(2, "Received an OPEN command\n");
  // Opened again over an open line, the first descriptor would be leaked and
  // still read: the adapter is closed first.
  if (local_adapter_p->is_opened_fct()) {
    nim_logf(1, "OPEN while the adapter is open: closing it first.\n");
    close_adapter(*this);
  }
  nim_open_data_t open_data = bounded_open_data(*data);
  local_adapter_p->set_open_data(open_data);
  nim_logf(2, "Minimum packet size:    %d\n", static_cast<int>(open_data.min_packet_size));
  nim_logf(2, "Maximum packet size:    %d\n", static_cast<int>(open_data.max_packet_size));
  nim_logf(2, "Number of send retries: %d\n", static_cast<int>(open_data.num_send_retries));

  nim_open_response_data_t response{};
  response.status = HA_NIM_OPEN_OK;
  response.bcast_flag = 0;

  // The order of the tests matters: the pointer is checked before the type, and the type before
  // the device member of the union is read.
  if (local == nullptr || local->addrtype != NIM_ADDR_DEVICE || local->addr.device[0] == '\0') {
    // A serial module can only open a tty named by its device path; the
    // bytes of another kind of address are not taken for one. Answered as
    // the open of a name that does not exist.
    nim_logf(1, "Local address is not a device name: %s\n", device_text(local).c_str());
    response.status = HA_NIM_SYSCALL_ERROR;
    response.errno_val = ENOENT;
    std::snprintf(response.fct_name, sizeof response.fct_name, "%s", "open()");
    receive_thread_p->enable();
    send_open_response(response);
    return;
  }
  local_adapter_p->set_addr(*local);
  nim_logf(2, "Local address: (device) %s\n", local->addr.device);

  local_adapter_p->open(&response, connected_baud_rate_from(nim_parameters));
  // Done before the receive thread is enabled, so the link state knows of the open before a packet
  // from this line is read.
  if (response.status == HA_NIM_OPEN_OK) link_state_p->opened();
  receive_thread_p->enable();
  send_open_response(response);
  if (response.status == HA_NIM_OPEN_OK)
    if (nim_log* l = nim_log_p.load()) l->set_wrap_description(true, local->addr.device, "unknown");
  // A fresh open restarts both counts. START MONITOR and STOP MONITOR reset only the current one,
  // so the total runs on from open to open.
  nim_statistics.missed_hbs_current.store(0);
  nim_statistics.missed_hbs_total.store(0);
}

void nim_handlers_rs232::close(nim_msg_version_t, const nim_adap_addr_union_t*) {
  nim_logf(2, "Received a CLOSE command\n");
  close_adapter(*this);
  nim_logf(2, "Sleeping to allow all threads to quiesce.\n");
  // Holds the calling thread for 3 s more, on top of up to about 20 s spent waiting in
  // close_adapter(). The close that precedes a repeated open skips this pause.
  sleep(3);
  nim_logf(2, "CLOSE command completed.\n");
}

void nim_handlers_rs232::send_hb(nim_msg_version_t, const nim_adap_addr_union_t* dest, int len, nim_block packet,
                                 const nim_hb_send_info_t* info) {
  // Stored before the checks, so a refused command still changes the target address, which
  // stop_heartbeating() later puts into its request. A missing destination becomes an empty device
  // name.
  heartbeat_target_p->addr = dest != nullptr ? *dest : nim_device_address("");
  nim_logf(2, "Received a START HB command. Destination: %s.\n", device_text(dest).c_str());
  if (!local_adapter_p->is_opened_fct()) {
    nim_logf(1, "Received a START HB command before OPEN.\n");
    return;
  }
  // A packet too big for a frame is taken as any other: each write of it fails with
  // its line and counts towards the write failures reported to the daemon.
  if (packet == nullptr) {
    nim_logf(1, "START HB command without a packet (length %d): dropped.\n", len);
    return;
  }
  heartbeat_target_p->is_heartbeating = true;
  // Intervals below the minimum are raised to it. An interval of 0 would otherwise make the
  // heartbeat event due again as soon as it had fired.
  std::uint32_t ms = std::max<std::uint32_t>(info->how_often_msec, kSerialMinHeartbeatMsec);
  heartbeat_target_p->how_often = msec_to_timeval(ms);
  nim_logf(4, "Device is open. HB at every %lld usec.\n", static_cast<long long>(ms) * 1000);
  // Ownership of the packet passes to the send thread here. It keeps the packet and sends it again
  // at each interval until a stop or a new start.
  send_thread_p->queue_hb_packet(heartbeat_target_p->addr, std::move(packet), len, heartbeat_target_p->how_often);
  link_state_p->sched_brate_change();
}

void nim_handlers_rs232::stop_hb(nim_msg_version_t v, const nim_adap_addr_union_t*) {
  nim_logf(2, "Received a STOP HB command.\n");
  stop_heartbeating(v);
}

// Shared by STOP HB and the close. It returns once the request is queued, so a heartbeat may still
// go out afterwards; the close therefore waits for the send thread.
void nim_handlers_rs232::stop_heartbeating(nim_msg_version_t) {
  heartbeat_target_p->is_heartbeating = false;
  send_thread_p->stop_sending_hb(heartbeat_target_p->addr);
}

void nim_handlers_rs232::send_msg(nim_msg_version_t, const nim_adap_addr_union_t* dest, int len, nim_block packet) {
  nim_logf(2, "Received a SEND MSG command. Dst: %s.\n", device_text(dest).c_str());
  if (!local_adapter_p->is_opened_fct()) {
    nim_logf(1, "Received a SEND MSG command before OPEN.\n");
    return;
  }
  if (packet == nullptr) {
    nim_logf(1, "SEND MSG command without a packet (length %d): dropped.\n", len);
    return;
  }
  // Success here means queued, not sent: queue_non_hb_packet() still drops the packet while the
  // handshake is not done.
  send_thread_p->queue_non_hb_packet(dest != nullptr ? *dest : nim_device_address(""), std::move(packet), len);
}

void nim_handlers_rs232::start_monitor(nim_msg_version_t, const nim_adap_addr_union_t* addr,
                                       const nim_hb_monitor_info_t* info) {
  // Stored even if the command is then refused because the adapter is not open.
  remote_adapter_p->addr = addr != nullptr ? *addr : nim_device_address("");
  nim_logf(2, "Received a START MONITOR command.\n");
  nim_logf(2, "Address: %s How often: %d msec Sensitivity: %d Configuration Instance: %d\n",
           device_text(addr).c_str(), static_cast<int>(info->how_often_msec), static_cast<int>(info->sensitivity),
           static_cast<int>(info->machinesInst));
  if (!local_adapter_p->is_opened_fct()) {
    nim_logf(1, "Received a START MONITOR command before OPEN.\n");
    return;
  }
  // A second START MONITOR replaces the first: never two checks at once.
  main_thread_timer_p->unschedule(remote_adapter_p->heartbeat_timer_id);
  // Cleared together with the event, because stop_monitoring() passes this id to unschedule()
  // again and it should not name an event already removed.
  remote_adapter_p->heartbeat_timer_id = 0;
  remote_adapter_p->start(remote_adapter_p->addr, *info);
  nim_statistics.missed_hbs_current.store(0);
  // Takes no arguments, so the address and the monitoring values are put into remote_adapter_p
  // first.
  schedule_heartbeat_check();
}

void nim_handlers_rs232::stop_monitor(nim_msg_version_t v, const nim_adap_addr_union_t*) {
  nim_logf(2, "Received a STOP MONITOR command.\n");
  nim_statistics.missed_hbs_current.store(0);
  stop_monitoring(v);
}

// Shared by STOP MONITOR and the close. It leaves the missed-heartbeat counts alone;
// stop_monitor() and open() reset them.
void nim_handlers_rs232::stop_monitoring(nim_msg_version_t) {
  remote_adapter_p->stop();
  main_thread_timer_p->unschedule(remote_adapter_p->heartbeat_timer_id);
  remote_adapter_p->heartbeat_timer_id = 0;
}

void nim_handlers_rs232::heartbeat_verified(nim_msg_version_t, const nim_adap_addr_union_t*, int len,
                                            nim_block packet) {
  if (packet == nullptr || len <= 0) {
    nim_logf(1, "HB VERIFIED command without a packet: dropped.\n");
    return;
  }
  // The pointer is only lent: the packet is freed when this method returns, so the callee may use
  // it only during the call.
  serialnetmon::handle_verified_heartbeat(packet.get(), len);
}
