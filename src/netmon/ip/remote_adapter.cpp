#include "netmon/ip/remote_adapter.h"

#include <algorithm>

#include "netmon/ip/icmp_echo.h"
#include "netmon/runtime/nim_address_text.h"
#include "netmon/runtime/nim_log.h"

remote_adapter::remote_adapter(bool ping) : ping_enabled(ping) {
  saved_answer.response = NIM_NETMON_ADAPTER_UNKNOWN;
}

void remote_adapter::start(const nim_adap_addr_union_t& a, const nim_hb_monitor_info_t& info) {
  addr = a;
  monitor = info;
  monitor.sensitivity = std::min(monitor.sensitivity, kMaxSensitivity);
  std::uint32_t ms = std::max(monitor.how_often_msec, kMinCheckIntervalMsec);
  how_often = timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  missed_hbs = 0;
  got_hb = false;
  got_ping = false;
  is_grace_period_on = false;
  is_monitored = true;
}

void remote_adapter::stop() {
  is_monitored = false;
  missed_hbs = 0;
  got_hb = false;
}

unsigned remote_adapter::missed_hb_start_send_echos() const { return monitor.sensitivity <= 1 ? 1 : 2; }
unsigned remote_adapter::missed_hb_start_self_death() const { return monitor.sensitivity <= 1 ? 1 : 2; }

unsigned remote_adapter::get_active_sensitivity() const {
  const unsigned s = monitor.sensitivity;
  if (!is_grace_period_on) return s;
  long long d = static_cast<long long>(s) * how_often.tv_sec + (static_cast<long long>(s) * how_often.tv_usec) / 1000000;
  if (d >= 60) return s;
  if (d >= 40) return (3 * s) / 2;
  return 3 * s;
}

unsigned remote_adapter::missed_hb_get_adapter_status() const {
  unsigned active = get_active_sensitivity();
  return active <= 3 ? 6 : (3 * active) / 2;
}

timeval remote_adapter::get_detection_time() const {
  if (!is_monitored) return timeval{0, 0};
  long long usec = (static_cast<long long>(how_often.tv_sec) * 1000000 + how_often.tv_usec) * monitor.sensitivity;
  return timeval{static_cast<time_t>(usec / 1000000), static_cast<suseconds_t>(usec % 1000000)};
}

void remote_adapter::refresh_saved_answer(heartbeat_environment& env) {
  netmon_answer last = env.health_last_answer();
  if (last.response != NIM_NETMON_ADAPTER_UNKNOWN) saved_answer = last;
}

bool remote_adapter::check(heartbeat_environment& env) {
  if (!is_monitored) return false;
  if (got_hb) {
    if (missed_hbs >= missed_hb_start_send_echos()) env.close_raw();
    got_hb = false;
    missed_hbs = 0;
    got_ping = false;
    is_grace_period_on = false;
    nim_logf(4, "Heartbeat received.\n");
    return is_monitored;
  }

  ++missed_hbs;
  env.count_missed_heartbeat();
  nim_logf(2, "Heartbeat was NOT received. Missed HBs: %u. Limit: %u \n", missed_hbs, get_active_sensitivity());
  if (missed_hbs == 1) {
    env.reset_health_answer();
    saved_answer.response = NIM_NETMON_ADAPTER_UNKNOWN;
  }

  if (ping_enabled) {
    if (missed_hbs == missed_hb_start_send_echos()) {
      nim_logf(2, "Starting sending ICMP ECHOs.\n");
      got_ping = false;
      is_grace_period_on = false;
      env.open_raw();
      env.send_echo();
    } else if (missed_hbs > missed_hb_start_send_echos()) {
      if (got_ping && !is_grace_period_on) {
        refresh_saved_answer(env);
        if (saved_answer.response == NIM_NETMON_ADAPTER_UNKNOWN || saved_answer.response == NIM_NETMON_ADAPTER_IS_UP) {
          is_grace_period_on = true;
          nim_logf(2, "No HBs but got reply to our ping. Setting sensitivity to %u.\n", get_active_sensitivity());
        } else {
          nim_logf(2, "No HBs, got response to our ping, but local adapter is down!\n");
        }
      } else if (!got_ping && !is_grace_period_on) {
        env.send_echo();
      }
    }
  }

  if (missed_hbs >= missed_hb_start_self_death() && !env.health_request_in_progress()) {
    nim_logf(2, "Invoking netmon to find status of local adapter.\n");
    refresh_saved_answer(env);
    env.reset_health_answer();
    env.request_health_once();
  }

  if (is_grace_period_on) {
    refresh_saved_answer(env);
    if (saved_answer.response != NIM_NETMON_ADAPTER_UNKNOWN && saved_answer.response != NIM_NETMON_ADAPTER_IS_UP) {
      is_grace_period_on = false;
      nim_logf(2, "Local adapter not up: canceling grace period.\n");
    }
  }

  if (missed_hbs >= get_active_sensitivity()) {
    refresh_saved_answer(env);
    if (saved_answer.response == NIM_NETMON_ADAPTER_UNKNOWN) {
      nim_logf(2, "Still no response from netmon.\n");
      if (missed_hbs > missed_hb_get_adapter_status()) {
        nim_logf(2, "No response from netmon: issuing notification for remote adapter\n");
        env.report_neighbour_dead();
        env.stop_monitoring();
      }
    } else if (saved_answer.response == NIM_NETMON_ADAPTER_IS_UP) {
      nim_logf(2, "Local adapter is up: issuing notification for remote adapter\n");
      env.report_neighbour_dead();
      env.stop_heartbeating();
      env.stop_monitoring();
    } else {
      nim_logf(2, "Local adapter is down: issuing notification for local adapter\n");
      env.report_local_adapter(saved_answer);
      env.close_bcast();
      env.stop_heartbeating();
      env.stop_monitoring();
    }
  }
  return is_monitored;
}

void remote_adapter::handle_raw_packet(const nim_adap_addr_union_t& source, const char* packet, int length) {
  icmp_view icmp{};
  if (!read_icmp(packet, length, icmp)) return;
  const std::string from = nim_addr_string(source);
  if (icmp.type == kIcmpEchoReply) {
    nim_logf(4, "Handling ICMP_ECHOREPLY packet from %s. seq: %d icmp_id %d.\n", from.c_str(), icmp.sequence,
             icmp.identifier);
    if (icmp.identifier != echo_identifier) return;
    if (is_monitored && source.addrtype == NIM_ADDR_IPV4 && addr.addrtype == NIM_ADDR_IPV4 &&
        source.addr.in4.sin_addr.s_addr == addr.addr.in4.sin_addr.s_addr)
      got_ping = true;
    else
      nim_logf(4, "ICMP_ECHOREPLY packet not from monitored adapter.\n");
    return;
  }
  nim_logf(4, "Handling '%s' ICMP packet from %s.\n", icmp_type_name(icmp.type), from.c_str());
}
