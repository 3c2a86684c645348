/*
 * Turns messages from an interface module into changes of the control's state, of the adapter
 * state kept per network offset, and of the timers behind open retries, alive checks and delayed
 * disables. An open answer either starts the alive checks or schedules another open; status
 * reports then enable or disable the adapter. is_restarting_ carries a module restart from a
 * successful open to the first status report that is handled. The error-log flags keep a repeated
 * failure from writing its record again, while the adapter state is still set on each report.
 */
#include "pulsard/nim/nim_handlers_daemon.h"

#include <cstring>
#include <string>
#include <vector>

#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/nim/nim_context.h"
#include "pulsard/nim/nim_control.h"
#include "hb_common/util/hb_time.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet_codec.h"
#include "hb_common/util/timer_time.h"


namespace {

constexpr const char* kVersion = "1.41";

// Only the two down states reach this from adapter_status, which sets the other states itself. The
// default takes a netmon error and any value outside the enum.
int reported_state(nim_adapter_state_t s) {
  switch (s) {
    case HA_NIM_ADAPTER_IS_UP: return kHbAdapterUp;
    case HA_NIM_ADAPTER_IF_FLAG_DOWN: return kHbAdapterIfconfigDown;
    case HA_NIM_ADAPTER_IS_DOWN: return kHbAdapterDown;
    case HA_NIM_ADAPTER_IS_MISCONFIGURED: return kHbAdapterMisconfig;
    default: return kHbAdapterNetmonError;
  }
}

}  // namespace

// The status itself is the index, so the order of the names must follow the numeric values 0 to 7.
// A new status needs a name here and a higher bound in the test.
const char* nim_open_status_name(int status) {
  static const char* names[] = {"HA_NIM_OPEN_OK",         "HA_NIM_ADDRESS_MISSING", "HA_NIM_CANNOT_BIND_UDS",
                                "HA_NIM_CANNOT_BIND_SOC", "HA_NIM_CANNOT_OPEN_DEV", "HA_NIM_SYSCALL_ERROR",
                                "HA_NIM_NETMON_ERROR",    "HA_NIM_BCAST_ADDR_ERROR"};
  return status >= 0 && status <= 7 ? names[status] : "<Unknown response>";
}

// States count from 1, so the index is state - 1: state 3 reads names[2], HA_NIM_ADAPTER_IS_DOWN.
// 0 and 6 fall outside the test and give UNKNOWN_STATUS instead of an index past the table.
const char* nim_adapter_state_name(int state) {
  static const char* names[] = {"HA_NIM_ADAPTER_IS_UP", "HA_NIM_ADAPTER_IF_FLAG_DOWN", "HA_NIM_ADAPTER_IS_DOWN",
                                "HA_NIM_ADAPTER_IS_MISCONFIGURED", "HA_NIM_ADAPTER_NETMON_ERROR"};
  return state >= 1 && state <= 5 ? names[state - 1] : "UNKNOWN_STATUS";
}

// Ends the wait for an open. Success returns from inside the switch; every other status, known or
// not, breaks out to the common tail that schedules the next attempt. bcast is read only for a
// broadcast address error and may be null.
void nim_handlers_daemon::open_response(nim_msg_version_t, const nim_open_response_data_t* resp,
                                        const nim_adap_addr_union_t* bcast) {
  NIM_control* c = nim_control_ptr;
  nim_daemon_hooks& h = nim_hooks();
  const int o = c->network_offset_;
  const long lo = o;
  pulsar_imsg(897, nim_prog(), lo, resp->status, nim_open_status_name(resp->status));
  // Cancelled before the state check, so an answer that comes in the wrong state stops the
  // response timer too.
  c->cancel_timer(c->open_response_timer_id_);
  if (c->state_ != NIM_STATE_WAIT_OPEN) {
    c->unexpected_state("open_response");
    return;
  }
  std::string addr = nim_dotted(c->current_address_);
  // The offset may have lost adapter control while the open was under way. The module's open has
  // then no user and is closed again, whatever status it reported.
  if (!h.adapter_control(o)) {
    print_error("open_response", 281, nim_prog(), lo, addr.c_str(), c->interface_name_, "NOT_MONITORED");
    c->state_ = NIM_STATE_OPEN;
    c->close();
    return;
  }
  Hb_FFDC_Id fid;
  std::memset(fid, 0, sizeof fid);
  switch (resp->status) {
    case HA_NIM_OPEN_OK: {
      c->state_ = NIM_STATE_OPEN;
      // With the flags down, the next failure of these kinds is logged again.
      c->misconfig_error_log_ = c->open_error_log_ = false;
      pulsar_imsg(873, nim_prog(), lo, c->interface_name_, addr.c_str());
      // Only one alive timer may run per control: the id is about to be overwritten, and a timer
      // still scheduled under the old id could no longer be cancelled through it.
      if (c->are_you_alive_timer_id_ != 0 && h.timers().is_scheduled(c->are_you_alive_timer_id_)) {
        ccst_printf("open_response", "are_you_alive_timer_id %d timer still scheduled\n",
                    static_cast<int>(c->are_you_alive_timer_id_));
        h.timers().unschedule(c->are_you_alive_timer_id_);
      }
      c->are_you_alive_timer_id_ = h.timers().delta_schedule(check_alive_timer_fct, c, h.now(), c->are_you_alive_period_);
      if (h.dms_armed()) c->dms_start();
      // Returns past the tail, which would schedule a retry and clear is_restarting_. The flag has
      // to stay set for adapter_status, which restarts the heartbeat on the first up report.
      return;
    }
    case HA_NIM_ADDRESS_MISSING: {
      // Looked up from the address, not taken from network_offset_, because the address may no
      // longer belong to any network. The range test below keeps such a result from being used as
      // an offset.
      int ao = h.address_to_network_offset(c->current_address_);
      if (!c->misconfig_error_log_) {
        print_errlog_fields(__FILE__, __LINE__, kVersion, TS_MISCFG_ER, 1, fid, nullptr,
                            {{10, c->interface_name_}, {4, &ao}, {16, addr.c_str()}});
        print_error("open_response", 2, nim_prog(), static_cast<long>(ao));
        c->misconfig_error_log_ = true;
      }
      if (ao >= 0 && ao < kNoNetworkOffset) h.set_adapter_state(ao, kHbAdapterMisconfig);
      break;
    }
    case HA_NIM_CANNOT_BIND_SOC: {
      // The flag guards the log record and the message only. The adapter state after it is set on
      // every failed attempt, since retries come back here with the same error.
      if (!c->bind_error_log_) {
        int e = resp->errno_val, port = h.hb_socket();
        print_errlog_fields(__FILE__, __LINE__, kVersion, TS_RSOCK_ER, 1, fid, nullptr,
                            {{60, "Function bind failed"}, {4, &e}, {4, &port}});
        print_error("open_response", 42, nim_prog(), lo, static_cast<long>(c->current_address_),
                    static_cast<long>(port), fid);
        c->bind_error_log_ = true;
      }
      h.set_adapter_state(o, kHbAdapterCannotBindIpSoc);
      break;
    }
    case HA_NIM_CANNOT_OPEN_DEV:
    case HA_NIM_SYSCALL_ERROR: {
      // Both failures share one record layout and one flag; dev picks the reason, the detail
      // (device name or failing function) and the adapter state.
      bool dev = resp->status == HA_NIM_CANNOT_OPEN_DEV;
      if (!c->open_error_log_) {
        int e = resp->errno_val, zero = 0;
        const char* reason = dev ? "DEV-OPEN" : "SYSCALL";
        const char* detail = dev ? c->device_name_ : resp->fct_name;
        print_errlog_fields(__FILE__, __LINE__, kVersion, TS_NIM_OPEN_ERROR_ER, 1, fid, nullptr,
                            {{20, c->interface_name_}, {10, reason}, {30, detail}, {4, &e}, {4, &zero}});
        print_error("open_response", 276, nim_prog(), lo, c->interface_name_, reason, detail, e, 0);
        c->open_error_log_ = true;
      }
      h.set_adapter_state(o, dev ? kHbAdapterCannotOpenDevice : kHbAdapterNetmonError);
      break;
    }
    case HA_NIM_NETMON_ERROR: {
      if (!c->open_error_log_) {
        int e = resp->errno_val, code = resp->error_code;
        print_errlog_fields(__FILE__, __LINE__, kVersion, TS_NIM_NETMON_ERROR_ER, 1, fid, nullptr,
                            {{4, &e}, {4, &code}, {50, resp->fct_name}, {20, c->interface_name_}});
        print_error("open_response", 272, nim_prog(), lo, e, code, resp->fct_name, c->interface_name_, fid);
        c->open_error_log_ = true;
      }
      h.set_adapter_state(o, kHbAdapterNetmonError);
      break;
    }
    case HA_NIM_BCAST_ADDR_ERROR: {
      if (!c->open_error_log_) {
        // Only an IPv4 address can be printed in dotted form; a null pointer or another address
        // type is logged as the placeholder text.
        std::string b = bcast && bcast->addrtype == NIM_ADDR_IPV4 ? nim_dotted(bcast->addr.in4.sin_addr.s_addr)
                                                                  : std::string("<invalid address>");
        print_errlog_fields(__FILE__, __LINE__, kVersion, TS_NIM_BCASTADDR_ER, 1, fid, nullptr,
                            {{20, c->interface_name_}, {30, addr.c_str()}, {30, b.c_str()}});
        print_error("open_response", 280, nim_prog(), lo, c->interface_name_, addr.c_str(), b.c_str());
        c->open_error_log_ = true;
      }
      h.set_adapter_state(o, kHbAdapterBcastMisconfig);
      break;
    }
    // An unknown status leaves the adapter state as it was, but is retried like the known
    // failures.
    default:
      print_error("open_response", 275, nim_prog(), lo, c->interface_name_, static_cast<int>(HA_NIM_OPEN_RESPONSE));
      break;
  }
  // Common tail of all failed opens: the control counts as not connected until
  // nim_open_retry_timer_fct runs after timing.open_retry.
  c->state_ = NIM_STATE_NOT_CONNECTED;
  c->open_retry_timer_id_ = h.timers().delta_schedule(nim_open_retry_timer_fct, c, h.now(), nim_ctx().timing.open_retry);
  c->is_retrying_open_ = true;
  // A restart whose open fails leaves an adapter enabled that no module serves, so it is disabled
  // here. With no group there is nothing to take down and clearing the enabled mark is enough.
  if (h.adapter_enabled(o) && c->is_restarting_) {
    if (h.group_size(o) == 0) {
      h.clear_adapter_enabled(o);
    } else {
      h.handle_disable_adapter(o);
      // Control is set again after the disable because both open_response and adapter_status turn
      // away an offset without it; the retry's answer would otherwise only close the module.
      h.set_adapter_control(o);
    }
  }
  c->is_restarting_ = false;
}

// Handles a report on the local adapter. The offset is looked up afresh from the current address,
// then must be in range and under adapter control before any per-offset call is made. Each way out
// after the state check clears is_restarting_, so a restart is acted on by one report at most.
void nim_handlers_daemon::adapter_status(nim_msg_version_t, const nim_adapter_status_t* st) {
  NIM_control* c = nim_control_ptr;
  nim_daemon_hooks& h = nim_hooks();
  if (c->state_ != NIM_STATE_OPEN && c->state_ != NIM_STATE_HEARTBEATING) {
    c->unexpected_state("adapter_status");
    return;
  }
  std::string addr = nim_dotted(c->current_address_);
  int o = h.address_to_network_offset(c->current_address_);
  pulsar_imsg(898, nim_prog(), static_cast<long>(o), addr.c_str(), st->state, nim_adapter_state_name(st->state));
  if (o < 0 || o >= kNoNetworkOffset) {
    print_error("adapter_status", 281, nim_prog(), static_cast<long>(c->network_offset_), addr.c_str(),
                c->interface_name_, nim_adapter_state_name(st->state));
    c->is_restarting_ = false;
    return;
  }
  if (!h.adapter_control(o)) {
    print_error("adapter_status", 281, nim_prog(), static_cast<long>(o), addr.c_str(), c->interface_name_,
                "NOT_MONITORED");
    c->is_restarting_ = false;
    return;
  }
  const long lo = o;
  Hb_FFDC_Id fid;
  std::memset(fid, 0, sizeof fid);
  // Takes the adapter out of use. A group is taken down through the daemon, with control set again
  // so that a later up report is still accepted; without a group only the enabled mark goes.
  auto disable_or_forget = [&]() {
    if (h.group_size(o) > 0) {
      h.handle_disable_adapter(o);
      h.set_adapter_control(o);
    } else {
      h.clear_adapter_enabled(o);
    }
  };
  switch (st->state) {
    case HA_NIM_ADAPTER_IS_UP: {
      h.set_adapter_state(o, kHbAdapterUp);
      if (!h.adapter_enabled(o)) {
        c->misconfig_error_log_ = false;
        pulsar_imsg(691, nim_prog(), lo);
        // An adapter that was disabled comes back through the full enable. One that is still
        // enabled has at most a delayed disable pending, and the up report only needs to call that
        // off.
        h.handle_enable_adapter(o);
      } else if (c->pending_disable_timer_id_ != 0) {
        pulsar_imsg(887, nim_prog(), lo);
        c->cancel_timer(c->pending_disable_timer_id_);
      }
      // The enabled mark is read again because handle_enable_adapter may just have run. A group of
      // one has no neighbour to exchange heartbeats with, so it is left out.
      if (c->is_restarting_ && h.adapter_enabled(o) && h.group_size(o) > 1) {
        pulsar_imsg(881, nim_prog(), lo, c->interface_name_);
        // restart_heartbeat runs with this adapter's offset as the current one. The previous
        // offset must be put back, since the code that runs afterwards on this thread relies on
        // it.
        int saved = h.current_offset();
        h.set_current_offset(o);
        h.restart_heartbeat(o);
        h.set_current_offset(saved);
        // Watching the neighbour starts at once only outside the grace period and while no commit
        // is under way for this offset.
        if (!h.in_grace_period() && !h.committing(o)) c->start_monitor();
      }
      break;
    }
    case HA_NIM_ADAPTER_IF_FLAG_DOWN:
    case HA_NIM_ADAPTER_IS_DOWN: {
      h.set_adapter_state(o, reported_state(static_cast<nim_adapter_state_t>(st->state)));
      // The new state is recorded even for an adapter that is not enabled, but there is then
      // nothing to disable.
      if (!h.adapter_enabled(o)) break;
      pulsar_imsg(st->state == HA_NIM_ADAPTER_IF_FLAG_DOWN ? 869 : 870, nim_prog(), lo);
      // Without heartbeats the disable is put off, which gives an up report time to cancel it;
      // with heartbeats running it happens at once.
      if (!c->is_heartbeating_) {
        timeval rcv = h.hb_rcv_interval(o);
        long f = h.sensitivity(o);
        long usec = rcv.tv_usec * f;
        // The delay is the receive interval times the sensitivity, with whole seconds carried out
        // of the microseconds. An interval of 1 s 500000 us and a sensitivity of 4 give 4 s and
        // 2000000 us, hence 6 s and 0 us.
        timeval delay{rcv.tv_sec * f + usec / 1000000, usec % 1000000};
        // A repeated down report starts the delay anew and leaves one timer, not two.
        c->cancel_timer(c->pending_disable_timer_id_);
        c->pending_disable_timer_id_ = h.timers().delta_schedule(disable_adapter_timer_fct, c, h.now(), delay);
        pulsar_imsg(886, nim_prog(), lo, static_cast<long>(delay.tv_sec));
      } else {
        c->state_ = NIM_STATE_OPEN;
        c->is_heartbeating_ = false;
        int offset = c->network_offset_;
        print_errlog_fields(__FILE__, __LINE__, kVersion, TS_LOC_DOWN_ST, 2, fid, nullptr,
                            {{10, c->interface_name_}, {4, &offset}, {15, addr.c_str()}});
        disable_or_forget();
      }
      break;
    }
    case HA_NIM_ADAPTER_IS_MISCONFIGURED: {
      if (!c->misconfig_error_log_) {
        print_errlog_fields(__FILE__, __LINE__, kVersion, TS_MISCFG_ER, 1, fid, nullptr,
                            {{10, c->interface_name_}, {4, &o}, {16, addr.c_str()}});
        print_error("adapter_status", 2, nim_prog(), lo);
        c->misconfig_error_log_ = true;
      }
      h.set_adapter_state(o, kHbAdapterMisconfig);
      if (h.adapter_enabled(o)) {
        c->state_ = NIM_STATE_OPEN;
        c->is_heartbeating_ = false;
        disable_or_forget();
      }
      break;
    }
    case HA_NIM_ADAPTER_NETMON_ERROR: {
      if (!c->netmon_error_log_) {
        int e = st->errno_val, code = st->error_code;
        print_errlog_fields(__FILE__, __LINE__, kVersion, TS_NIM_NETMON_ERROR_ER, 1, fid, nullptr,
                            {{4, &e}, {4, &code}, {50, st->fct_name}, {20, c->interface_name_}});
        print_error("adapter_status", 272, nim_prog(), lo, e, code, st->fct_name, c->interface_name_, fid);
        c->netmon_error_log_ = true;
      }
      h.set_adapter_state(o, kHbAdapterNetmonError);
      // Unlike the misconfigured case, the control's state and heartbeat mark change only when
      // there is a group to take down.
      if (h.adapter_enabled(o)) {
        if (h.group_size(o) > 0) {
          c->state_ = NIM_STATE_OPEN;
          c->is_heartbeating_ = false;
          h.handle_disable_adapter(o);
          h.set_adapter_control(o);
        } else {
          h.clear_adapter_enabled(o);
        }
      }
      break;
    }
    default:
      break;
  }
  c->is_restarting_ = false;
}

// Only a down report acted on while heartbeating counts as a dead neighbour. The reported address
// is not looked at; the offset comes from the local adapter's current address.
void nim_handlers_daemon::remote_adapter_status(nim_msg_version_t, const nim_adap_addr_union_t*,
                                                const nim_adapter_status_t* st) {
  NIM_control* c = nim_control_ptr;
  nim_daemon_hooks& h = nim_hooks();
  if (c->state_ != NIM_STATE_HEARTBEATING) {
    c->unexpected_state("remote_adapter_status");
    return;
  }
  int o = h.address_to_network_offset(c->current_address_);
  // A down report for an address no network holds any more (a refresh took it) is
  // answered as a report of another state: there is no offset whose group it could
  // concern, and offset 48 would index past every per-offset table.
  if (st->state != HA_NIM_ADAPTER_IS_DOWN || o < 0 || o >= kNoNetworkOffset) {
    print_error("remote_adapter_status", 275, nim_prog(), static_cast<long>(c->network_offset_), c->interface_name_,
                static_cast<int>(HA_NIM_REMOTE_ADAPTER_STAT));
    return;
  }
  // 882, the report, the stop of heartbeat and watch and the retries are the
  // protocol's (its one copy of them, which also serves the simulated modules).
  h.neighbour_reported_dead(o);
  c->is_monitoring_ = false;
  c->clear_watch();
}

void nim_handlers_daemon::incoming_msg(nim_msg_version_t, const nim_adap_addr_union_t* source, int len,
                                       nim_block packet) {
  nim_daemon_hooks& h = nim_hooks();
  // The comparison is signed, so a negative len is dropped here and cannot become a huge size_t
  // below.
  if (!packet || len < static_cast<int>(PACKET_HEADER_SIZE)) return;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(packet.get());
  auto n = static_cast<std::size_t>(len);
  // A source that is missing or not IPv4 does not stop the packet; it goes on with UNKNOWN_IP_ADDR
  // as its sender.
  std::uint32_t from = source && source->addrtype == NIM_ADDR_IPV4 ? source->addr.in4.sin_addr.s_addr : UNKNOWN_IP_ADDR;
  // The watched neighbour's heartbeat, which the module counts only once it is sent
  // back from here: checked like every packet and, as before the module passed it
  // up, not processed.
  NIM_control* c = nim_control_ptr;
  const bool held = c != nullptr && c->is_magic_valid() && c->holds_heartbeat(source, bytes, n);
  // Byte order, length, signature, the network and the processing are the protocol
  // engine's, the one place every received packet goes through.
  const nim_daemon_hooks::raw_delivery taken = h.deliver_raw_packet(bytes, n, from, held);
  // The heartbeat goes back to be counted only after the protocol engine accepted it; a packet
  // that fails its checks must not keep a neighbour alive.
  if (held && taken == nim_daemon_hooks::raw_delivery::accepted) c->heartbeat_verified(source, bytes, n);
}

// Closes one round of the alive check: the reply clears the missed count, schedules the next check
// and cancels the timer that waits for this reply.
void nim_handlers_daemon::i_am_alive(nim_msg_version_t, const nim_statistics_t* stats, const nim_vendor_info_t*) {
  NIM_control* c = nim_control_ptr;
  if (!c->is_magic_valid()) return;
  nim_daemon_hooks& h = nim_hooks();
  if (c->state_ != NIM_STATE_OPEN && c->state_ != NIM_STATE_HEARTBEATING) {
    c->unexpected_state("i_am_alive");
    return;
  }
  c->waiting_alive_response_ = false;
  c->statistics_ = *stats;
  c->not_alive_counter_ = 0;
  ++c->alive_counter_;
  // Old failures are forgiven after a run of replies. With alive_clear at 3 and the counter
  // starting from 0, the third reply sets dead_counter_ to 0.
  if (c->dead_counter_ > 0 && c->alive_counter_ == nim_ctx().timing.alive_clear) c->dead_counter_ = 0;
  if (c->are_you_alive_timer_id_ != 0 && h.timers().is_scheduled(c->are_you_alive_timer_id_)) {
    ccst_printf("i_am_alive", "are_you_alive_timer_id %d timer still scheduled\n",
                static_cast<int>(c->are_you_alive_timer_id_));
    h.timers().unschedule(c->are_you_alive_timer_id_);
  }
  c->are_you_alive_timer_id_ = h.timers().delta_schedule(check_alive_timer_fct, c, h.now(), c->are_you_alive_period_);
  c->cancel_timer(c->are_you_alive_resp_timer_id_);
}

// Logs an error the module reports about itself and changes no state, so it is accepted in
// whatever state the control is.
void nim_handlers_daemon::nim_error(nim_msg_version_t, const nim_error_data_t* e) {
  NIM_control* c = nim_control_ptr;
  Hb_FFDC_Id fid;
  // Zeroed first because an unknown code writes no record, yet fid is still passed to the message
  // at the end.
  std::memset(fid, 0, sizeof fid);
  // The record fields take numbers by address, hence the local copies.
  int level = e->error_level, v1 = e->value1, v2 = e->value2;
  switch (e->error_code) {
    case HA_NIM_ERROR_CODE_INTERNAL:
    case HA_NIM_ERROR_CODE_OTHER:
      print_errlog_fields(__FILE__, __LINE__, kVersion, TS_NIM_ERROR_INTERNAL_ER, 1, fid, nullptr,
                          {{4, &level}, {60, e->error_string}, {4, &v1}, {4, &v2}, {20, c->interface_name_}});
      break;
    case HA_NIM_ERROR_CODE_STUCK:
      print_errlog_fields(__FILE__, __LINE__, kVersion, TS_NIM_ERROR_STUCK_ER, 1, fid, nullptr,
                          {{70, e->error_string}, {4, &v1}, {20, c->interface_name_}});
      break;
    case HA_NIM_ERROR_CODE_READ:
    case HA_NIM_ERROR_CODE_WRITE: {
      // One template serves both directions; this field tells them apart, 1 for read and 0 for
      // write.
      int rd = e->error_code == HA_NIM_ERROR_CODE_READ ? 1 : 0;
      print_errlog_fields(__FILE__, __LINE__, kVersion, TS_NIM_ERROR_RDWR_ER, 1, fid, nullptr,
                          {{4, &rd}, {60, e->error_string}, {4, &v1}, {4, &v2}, {20, c->interface_name_}});
      break;
    }
    case HA_NIM_ERROR_CODE_INPUT_TRAFFIC:
    case HA_NIM_ERROR_CODE_OUTPUT_TRAFFIC: {
      int in = e->error_code == HA_NIM_ERROR_CODE_INPUT_TRAFFIC ? 1 : 0;
      print_errlog_fields(__FILE__, __LINE__, kVersion, TS_NIM_ERROR_TRAF_ER, 1, fid, nullptr,
                          {{4, &in}, {60, e->error_string}, {4, &v1}, {4, &v2}, {20, c->interface_name_}});
      break;
    }
    default:
      break;
  }
  print_error("nim_handlers_daemon::nim_error", 278, nim_prog(), static_cast<long>(c->network_offset_),
              c->interface_name_, e->error_code, e->error_string, v1, v2, fid);
}
