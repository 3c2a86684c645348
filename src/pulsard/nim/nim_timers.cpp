// The timer routines of interface-module control, run by the daemon's timer table on
// the main thread. Each takes its control and does nothing unless the control is alive.
#include <cstring>

#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/nim/nim_context.h"
#include "pulsard/nim/nim_control.h"
#include "hb_common/util/timer_time.h"

namespace {

constexpr const char* kVersion = "1.41";

NIM_control* alive(void* p) {
  auto* c = static_cast<NIM_control*>(p);
  if (c == nullptr || !c->is_magic_valid()) return nullptr;
  // A control that was deleted is no longer in the registry.
  for (NIM_control* x = nim_control_get_first(); x; x = nim_control_get_next(x))
    if (x == c) return c;
  return nullptr;
}

}  // namespace

// Polls for the death of the control's process and re-arms itself while there is something left to
// watch. One expiry runs check_dead_nim() once and then decides by the state that call left
// behind: delete the control, stop polling, or schedule the next check.
void check_dead_nim_timer_fct(void* p) {
  NIM_control* c = alive(p);
  if (c == nullptr) return;
  nim_daemon_hooks& h = nim_hooks();
  // Zeroed before check_dead_nim() so that a non-zero id afterwards can only mean that a new timer
  // was set during the call.
  c->waiting_for_death_timer_id_ = 0;
  c->check_dead_nim();
  // The control is destroyed here, by its own timer callback, so nothing may touch c past this
  // point; the return keeps the rescheduling below from reading it.
  if (c->state_ == NIM_STATE_DEL_OBJECT) {
    delete c;
    return;
  }
  // A timer set during the call is left to do the next check. Scheduling another would overwrite
  // its id and leave two polling chains running for one control.
  if (c->state_ == NIM_STATE_NO_NIM || c->waiting_for_death_timer_id_ != 0) return;
  const nim_timing& t = nim_ctx().timing;
  c->waiting_for_death_timer_id_ = h.timers().delta_schedule(
      check_dead_nim_timer_fct, c, h.now(), c->state_ == NIM_STATE_WAIT_DEATH ? t.dead_check_waiting : t.dead_check);
}

void wait_for_dead_nim_timer_fct(void* p) {
  NIM_control* c = alive(p);
  if (c == nullptr) return;
  nim_daemon_hooks& h = nim_hooks();
  print_error("wait_for_dead_nim_timer_fct", 277, nim_prog(), static_cast<long>(c->network_offset_),
              c->interface_name_, static_cast<int>(c->pid_));
  // The test is on old_state_, not state_: the adapter is given up only if the control had reached
  // open or heartbeating earlier, and not when the shutdown was forced.
  if (!c->is_forced_shutdown_ && (c->old_state_ == NIM_STATE_OPEN || c->old_state_ == NIM_STATE_HEARTBEATING)) {
    int o = c->network_offset_;
    h.set_adapter_state(o, kHbAdapterNoNim);
    if (h.adapter_enabled(o)) c->give_up_adapter("wait_for_dead_nim_timer_fct");
  }
  c->waiting_for_death_eof_timer_id_ = 0;
}

// Sends one query and starts the wait for its answer; no_response_alive_timer_fct takes over if
// that wait expires. The missed-answer counter is not touched here, so starting a new query does
// not by itself forget earlier misses.
void check_alive_timer_fct(void* p) {
  NIM_control* c = alive(p);
  if (c == nullptr) return;
  nim_daemon_hooks& h = nim_hooks();
  c->are_you_alive_timer_id_ = 0;
  c->send_are_you_alive();
  c->waiting_alive_response_ = true;
  // An answer timer still pending from an earlier query is removed before its id is overwritten.
  // Otherwise it would stay in the table with no id to cancel it by, and its expiry would count an
  // extra miss.
  if (c->are_you_alive_resp_timer_id_ != 0 && h.timers().is_scheduled(c->are_you_alive_resp_timer_id_)) {
    ccst_printf("check_alive_timer_fct", "are_you_alive_resp_timer_id %d timer still scheduled\n",
                static_cast<int>(c->are_you_alive_resp_timer_id_));
    h.timers().unschedule(c->are_you_alive_resp_timer_id_);
  }
  c->are_you_alive_resp_timer_id_ =
      h.timers().delta_schedule(no_response_alive_timer_fct, c, h.now(), nim_ctx().timing.alive_answer);
}

// Counts one missed answer per expiry. With alive_periods at 3, the first two expiries only re-arm
// this timer, without sending another query, and the third logs the error and shuts the control
// down.
void no_response_alive_timer_fct(void* p) {
  NIM_control* c = alive(p);
  if (c == nullptr) return;
  nim_daemon_hooks& h = nim_hooks();
  c->are_you_alive_resp_timer_id_ = 0;
  ++c->not_alive_counter_;
  pulsar_imsg(880, nim_prog(), static_cast<long>(c->network_offset_), c->interface_name_, c->my_index_,
              c->not_alive_counter_);
  const nim_timing& t = nim_ctx().timing;
  if (c->not_alive_counter_ < t.alive_periods) {
    c->are_you_alive_resp_timer_id_ = h.timers().delta_schedule(no_response_alive_timer_fct, c, h.now(), t.alive_answer);
    return;
  }
  Hb_FFDC_Id fid;
  int pid = static_cast<int>(c->pid_);
  print_errlog_fields(__FILE__, __LINE__, kVersion, TS_NIM_NO_RESP_ER, 1, fid, nullptr,
                      {{50, c->interface_name_}, {4, &pid}});
  c->waiting_alive_response_ = false;
  c->tell_nim_to_exit();
  c->shutdown(false);
}

void no_response_open_timer_fct(void* p) {
  NIM_control* c = alive(p);
  if (c == nullptr) return;
  c->open_response_timer_id_ = 0;
  // The flag limits the open failure to one report per control while it stays set; the exit
  // request and the shutdown below happen either way.
  if (!c->open_error_log_) {
    Hb_FFDC_Id fid;
    int stat = static_cast<int>(c->nim_comm_stat_), err = c->nim_comm_error_code_;
    print_errlog_fields(__FILE__, __LINE__, kVersion, TS_NIM_OPEN_ERROR_ER, 1, fid, nullptr,
                        {{20, c->interface_name_}, {10, "TIMEOUT"}, {30, ""}, {4, &stat}, {4, &err}});
    print_error("no_response_open_timer_fct", 276, nim_prog(), static_cast<long>(c->network_offset_),
                c->interface_name_, "TIMEOUT", "", stat, err);
    c->open_error_log_ = true;
  }
  c->tell_nim_to_exit();
  c->shutdown(false);
}

void nim_open_retry_timer_fct(void* p) {
  NIM_control* c = alive(p);
  if (c == nullptr) return;
  // Both fields are cleared before open() runs, so that anything open() records in them for a
  // further retry is not wiped out afterwards.
  c->open_retry_timer_id_ = 0;
  c->is_retrying_open_ = false;
  c->open(c->network_offset_);
}

void disable_adapter_timer_fct(void* p) {
  NIM_control* c = alive(p);
  if (c == nullptr) return;
  nim_daemon_hooks& h = nim_hooks();
  c->pending_disable_timer_id_ = 0;
  // Only a heartbeating control drops back to open; other states stay as they are. This happens
  // even when the adapter lookup below ends the routine early.
  if (c->state_ == NIM_STATE_HEARTBEATING) c->state_ = NIM_STATE_OPEN;
  c->is_heartbeating_ = false;
  // The adapter is found by the control's current address, and everything done to it uses this
  // offset. The control's own network_offset_ goes only into the error-log entry.
  int o = h.address_to_network_offset(c->current_address_);
  if (o < 0 || o >= kNoNetworkOffset || !h.adapter_enabled(o)) return;
  pulsar_imsg(888, nim_prog(), static_cast<long>(o));
  Hb_FFDC_Id fid;
  int offset = c->network_offset_;
  std::string addr = nim_dotted(c->current_address_);
  print_errlog_fields(__FILE__, __LINE__, kVersion, TS_LOC_DOWN_ST, 2, fid, nullptr,
                      {{10, c->interface_name_}, {4, &offset}, {15, addr.c_str()}});
  // An adapter that belongs to a group goes through the full disable handling; one without a group
  // only loses its enabled flag.
  if (h.group_size(o) > 0) {
    h.handle_disable_adapter(o);
    h.set_adapter_control(o);
  } else {
    h.clear_adapter_enabled(o);
  }
}

// Belongs to no control, so the argument is ignored. It re-arms itself whether or not signing is
// on, so signing switched on later is picked up at the next expiry.
void nim_security_refresh_hb_timer_fct(void*) {
  nim_daemon_hooks& h = nim_hooks();
  if (h.packet_signing_on()) nim_resume_heartbeating();
  (void)h.timers().delta_schedule(nim_security_refresh_hb_timer_fct, nullptr, h.now(),
                                  nim_ctx().timing.security_refresh);
}
