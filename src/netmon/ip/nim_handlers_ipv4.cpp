#include "netmon/ip/nim_handlers_ipv4.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netmon/ip/ip_module.h"
#include "netmon/runtime/daemon_link.h"
#include "netmon/runtime/nim_address_text.h"
#include "netmon/runtime/nim_globals.h"
#include "netmon/runtime/nim_log.h"
#include "netmon/runtime/thread_quiesce.h"

namespace {

timeval msec_to_timeval(std::uint32_t ms) {
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

bool is_ipv4(const nim_adap_addr_union_t* a) { return a != nullptr && a->addrtype == NIM_ADDR_IPV4; }

// The open data as the module uses it: sizes the sockets can honour.
nim_open_data_t bounded_open_data(const nim_open_data_t& in) {
  nim_open_data_t d = in;
  if (d.max_packet_size == 0 || d.max_packet_size > kMaxPacketSizeLimit) {
    nim_logf(1, "Maximum packet size %u out of range: using %u.\n", in.max_packet_size, kMaxPacketSizeLimit);
    d.max_packet_size = kMaxPacketSizeLimit;
  }
  if (d.min_packet_size > d.max_packet_size) {
    nim_logf(1, "Minimum packet size %u above the maximum: using %u.\n", in.min_packet_size, d.max_packet_size);
    d.min_packet_size = d.max_packet_size;
  }
  return d;
}

std::vector<sockaddr_in> collect_ipv4(const char* what, int n, const nim_adap_addr_union_t* list) {
  nim_logf(2, "%d other %s adapters to ping.\n", n, what);
  std::vector<sockaddr_in> out;
  for (int i = 0; list != nullptr && i < n; ++i) {
    nim_logf(2, "   %s.\n", nim_addr_string(list[i]).c_str());
    if (list[i].addrtype == NIM_ADDR_IPV4 && out.size() < static_cast<std::size_t>(kNetmonMapEntries))
      out.push_back(list[i].addr.in4);
  }
  return out;
}

void send_open_response(const nim_open_response_data_t& response) {
  sockaddr_in bcast{};
  const nim_adap_addr_union_t& b = local_adapter_p->get_bcast_addr();
  if (b.addrtype == NIM_ADDR_IPV4) bcast = b.addr.in4;
  NIM_message m(nim_daemon_comm(), kNimMessageSize, nullptr);
  nim_message_stat_t s = m.pack_open_response_IPv4(nim_version, &response, &bcast);
  if (s == NIM_MESSAGE_OK) s = nim_send_to_daemon(m);
  if (s == NIM_MESSAGE_OK)
    nim_logf(2, "Response successfully sent.\n");
  else
    nim_logf(1, "Error when sending: stat %d\n", s);
}

// The close steps, without the final pause; also used before a repeated open.
void close_adapter(nim_handlers_ipv4& self) {
  local_adapter_p->set_closing(true);
  is_dms_enabled.store(false);
  self.stop_heartbeating(nim_version);
  self.stop_monitoring(nim_version);
  netmon_thread_ptr->deactivate();
  if (!netmon_thread_ptr->wait_until_thread_idle()) nim_logf(1, "netmon thread seems to be stuck.\n");
  netmon_thread_ptr->close();
  receive_thread_p->disable();
  wait_for_threads_to_quiesce(*send_thread_p, *receive_thread_p);
  local_adapter_p->close();
  if (nim_log* l = nim_log_p.load()) l->set_wrap_description(false, "", "");
}

}  // namespace

void nim_handlers_ipv4::open(nim_msg_version_t, const nim_adap_addr_union_t* local, int n_local,
                             nim_addr_array locals, int n_remote, nim_addr_array remotes,
                             const nim_open_data_t* data) {
  nim_logf(2, "Received an OPEN command\n");
  // Opened again over an open adapter, the first sockets would be leaked and
  // still read and the health records made twice: the adapter is closed first.
  if (local_adapter_p->is_opened_fct()) {
    nim_logf(1, "OPEN while the adapter is open: closing it first.\n");
    close_adapter(*this);
  }
  nim_open_data_t open_data = bounded_open_data(*data);
  local_adapter_p->set_open_data(open_data);
  nim_logf(2, "Minimum packet size:    %d\n", static_cast<int>(open_data.min_packet_size));
  nim_logf(2, "Maximum packet size:    %d\n", static_cast<int>(open_data.max_packet_size));
  nim_logf(2, "Number of send retries: %d\n", static_cast<int>(open_data.num_send_retries));
  nim_logf(2, "Broadcast enabled:      %d\n", static_cast<int>(open_data.bcast_enabled));

  nim_open_response_data_t response{};
  response.status = HA_NIM_OPEN_OK;
  response.bcast_flag = 1;

  if (!is_ipv4(local)) {
    // An IP module can only open an IPv4 address.
    nim_logf(1, "Local address is not an IPv4 address: %s\n",
             local != nullptr ? nim_addr_string(*local).c_str() : "<none>");
    response.status = HA_NIM_ADDRESS_MISSING;
    receive_thread_p->enable();
    send_open_response(response);
    return;
  }
  local_adapter_p->set_addr(*local);
  nim_logf(2, "Local address: %s\n", nim_addr_string(*local).c_str());

  const char* dir = std::getenv("HB_LOGDIR");
  const char* name = std::getenv("HA_NIM_LOGFILENAME");
  std::string diag = std::string(dir != nullptr && dir[0] != '\0' ? dir : ".") + "/nmDiag." + (name != nullptr ? name : "");

  std::vector<sockaddr_in> local_list = collect_ipv4("local", n_local, locals.get());
  std::vector<sockaddr_in> remote_list = collect_ipv4("remote", n_remote, remotes.get());

  if (open_data.bcast_enabled == 0) setenv("HA_NIM_BCAST_ENABLED", "NO", 1);
  if (open_data.bcast_enabled == 1) setenv("HA_NIM_BCAST_ENABLED", "YES", 1);

  netmon_answer answer{};
  netmon_thread_ptr->initIPv4(diag, local->addr.in4, local_list, remote_list, &answer);
  locals.reset();
  remotes.reset();
  if (answer.response == NIM_NETMON_ADAPTER_IS_MISCONFIGURED) {
    response.status = HA_NIM_ADDRESS_MISSING;
  } else if (answer.response != NIM_NETMON_ADAPTER_UNKNOWN) {
    response.status = HA_NIM_NETMON_ERROR;
    response.error_code = answer.response == NIM_NETMON_INTERNAL_ERROR ? answer.netmon_code : 0;
    response.errno_val = answer.errno_val;
  }
  if (response.status == HA_NIM_OPEN_OK) local_adapter_p->open(&response);
  receive_thread_p->enable();
  send_open_response(response);
  if (response.status == HA_NIM_OPEN_OK) {
    netmon_thread_ptr->reset_last_answer();
    netmon_thread_ptr->activate();
    if (nim_log* l = nim_log_p.load()) l->set_wrap_description(true, nim_addr_string(*local), "unknown");
  }
  nim_statistics.missed_hbs_current.store(0);
  nim_statistics.missed_hbs_total.store(0);
}

void nim_handlers_ipv4::close(nim_msg_version_t, const nim_adap_addr_union_t*) {
  nim_logf(2, "Received a CLOSE command\n");
  close_adapter(*this);
  nim_logf(2, "Sleeping to allow all threads to quiesce.\n");
  sleep(3);
  nim_logf(2, "CLOSE command completed.\n");
}

void nim_handlers_ipv4::send_hb(nim_msg_version_t, const nim_adap_addr_union_t* dest, int len, nim_block packet,
                                const nim_hb_send_info_t* info) {
  nim_logf(2, "Received a START HB command. Destination: %s.\n",
           dest != nullptr ? nim_addr_string(*dest).c_str() : "<none>");
  // The sockets of this module speak IPv4 only: a command without an IPv4 address
  // or without a packet would have its address read as IPv4 bytes it does not hold,
  // or a packet that is not there sent.
  if (!is_ipv4(dest) || packet == nullptr || len <= 0) {
    nim_logf(1, "START HB command without an IPv4 destination or packet: dropped.\n");
    return;
  }
  heartbeat_target_p->addr = *dest;
  heartbeat_target_p->is_heartbeating = true;
  if (!local_adapter_p->is_opened_fct()) {
    nim_logf(1, "Received a START HB command before OPEN.\n");
    return;
  }
  std::uint32_t ms = std::max<std::uint32_t>(info->how_often_msec, kMinHeartbeatMsec);
  heartbeat_target_p->how_often = msec_to_timeval(ms);
  nim_logf(4, "Device is open. HB at every %lld usec.\n", static_cast<long long>(ms) * 1000);
  send_thread_p->queue_hb_packet(*dest, std::move(packet), len, heartbeat_target_p->how_often);
}

void nim_handlers_ipv4::stop_hb(nim_msg_version_t v, const nim_adap_addr_union_t*) {
  nim_logf(2, "Received a STOP HB command.\n");
  stop_heartbeating(v);
}

void nim_handlers_ipv4::stop_heartbeating(nim_msg_version_t) {
  heartbeat_target_p->is_heartbeating = false;
  send_thread_p->stop_sending_hb(heartbeat_target_p->addr);
}

void nim_handlers_ipv4::send_msg(nim_msg_version_t, const nim_adap_addr_union_t* dest, int len, nim_block packet) {
  nim_logf(2, "Received a SEND MSG command. Dst: %s.\n", dest != nullptr ? nim_addr_string(*dest).c_str() : "<none>");
  if (!local_adapter_p->is_opened_fct()) {
    nim_logf(1, "Received a SEND MSG command before OPEN.\n");
    return;
  }
  if (!is_ipv4(dest) || packet == nullptr || len <= 0) {  // as for START HB
    nim_logf(1, "SEND MSG command without an IPv4 destination or packet: dropped.\n");
    return;
  }
  send_thread_p->queue_non_hb_packet(*dest, std::move(packet), len);
}

void nim_handlers_ipv4::start_monitor(nim_msg_version_t, const nim_adap_addr_union_t* addr,
                                      const nim_hb_monitor_info_t* info) {
  nim_logf(2, "Received a START MONITOR command.\n");
  // As for START HB: only an IPv4 address can be watched on these sockets.
  if (!is_ipv4(addr)) {
    nim_logf(1, "START MONITOR command without an IPv4 address: dropped.\n");
    return;
  }
  remote_adapter_p->addr = *addr;
  nim_logf(2, "Address: %s How often: %d msec Sensitivity: %d Configuration Instance: %d\n",
           nim_addr_string(*addr).c_str(), static_cast<int>(info->how_often_msec), static_cast<int>(info->sensitivity),
           static_cast<int>(info->machinesInst));
  if (!local_adapter_p->is_opened_fct()) {
    nim_logf(1, "Received a START MONITOR command before OPEN.\n");
    return;
  }
  // A second START MONITOR replaces the first: never two checks at once.
  main_thread_timer_p->unschedule(remote_adapter_p->heartbeat_timer_id);
  remote_adapter_p->heartbeat_timer_id = 0;
  remote_adapter_p->start(*addr, *info);
  nim_statistics.missed_hbs_current.store(0);
  schedule_heartbeat_check();
  netmon_thread_ptr->deactivate();
}

void nim_handlers_ipv4::stop_monitor(nim_msg_version_t v, const nim_adap_addr_union_t*) {
  nim_logf(2, "Received a STOP MONITOR command.\n");
  nim_statistics.missed_hbs_current.store(0);
  stop_monitoring(v);
}

void nim_handlers_ipv4::stop_monitoring(nim_msg_version_t) {
  remote_adapter_p->stop();
  main_thread_timer_p->unschedule(remote_adapter_p->heartbeat_timer_id);
  remote_adapter_p->heartbeat_timer_id = 0;
  local_adapter_p->close_raw();
  netmon_thread_ptr->reset_last_answer();
  if (!local_adapter_p->is_closing_fct() && local_adapter_p->is_opened_fct()) netmon_thread_ptr->activate();
}

void nim_handlers_ipv4::heartbeat_verified(nim_msg_version_t, const nim_adap_addr_union_t* source, int len,
                                           nim_block packet) {
  if (!is_ipv4(source) || packet == nullptr || len <= 0) {
    nim_logf(1, "HB VERIFIED command without an IPv4 source or packet: dropped.\n");
    return;
  }
  handle_verified_heartbeat(*source, packet.get(), len);
}
