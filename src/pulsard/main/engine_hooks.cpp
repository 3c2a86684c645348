#include "pulsard/main/engine_hooks.h"

#include <malloc.h>

#include "pulsard/admin/adapter_admin.h"
#include "pulsard/config/local_interfaces.h"
#include "pulsard/log/errlog.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/main/daemon_clients.h"
#include "pulsard/main/daemon_runtime.h"
#include "pulsard/main/engine_refresh.h"
#include "pulsard/refresh/configuration_refresh.h"
#include "pulsard/services/dead_man_switch.h"
#include "pulsard/services/controller_link.h"
#include "pulsard/services/main_thread_watch.h"
#include "pulsard/services/resource_use.h"
#include "pulsard/signing/packet_signing.h"
#include "hb_common/util/hb_time.h"

std::string engine_hooks::error_log(int, const char* template_name, const error_log_details& details) {
  int tmpl = errlog_template_by_label(template_name);
  if (tmpl < 0) {
    // A label the table does not hold is this daemon's own slip: say so rather than
    // lose the entry without a word.
    ccst_printf("error_log", "No error-log template named %s: entry not written.\n", template_name ? template_name : "");
    return "---";
  }
  std::string id = print_errlog_texts(__FILE__, __LINE__, "1.8.1.50", tmpl, 1, details);
  return id.empty() ? "---" : id;
}

std::string engine_hooks::hardware_address(std::uint32_t address) {
  unsigned long a = address;
  return get_hardware_address(&a);
}

void engine_hooks::collect_resource_use() {
  // What clients and modules no longer hold goes back to the system (queues of a
  // client that stopped reading can have grown to megabytes before it was dropped).
  (void)::malloc_trim(0);
  collect_pulsar_resource_use(&resource_use_total, &resource_use_delta, false, false);
}

void engine_hooks::read_security_status_again() {
  if (d_.signing) (void)d_.signing->secStatusAgain();
}

void engine_hooks::verify_main_thread_blocked() {
  timeval now{0, 0};
  GET_MONOTONIC_TIME(now);
  ::verify_main_thread_blocked(now);
}

void engine_hooks::read_opctl() { read_OPCTL(); }

void engine_hooks::exit_daemon(int code) { pulsar_exit(code); }

void engine_hooks::adapter_notification(int offset, Hb_Adapter_Event event, const GSid_array& members) {
  if (d_.clients && d_.clients->started()) d_.clients->monitor().send_adapter_mon_messages(event, members, offset);
}

void engine_hooks::node_membership_stable() {
  if (d_.clients) d_.clients->send_node_new_group();
}

void engine_hooks::update_monitoring() {
  if (d_.clients && d_.clients->started()) d_.clients->monitor().send_config_update_messages();
}

bool engine_hooks::handle_enable_adapter(int offset) {
  if (!d_.admin) return false;
  d_.admin->handle_enable_adapter(offset);
  return true;
}

bool engine_hooks::handle_disable_adapter(int offset) {
  if (!d_.admin) return false;
  d_.admin->handle_disable_adapter(offset);
  return true;
}

void engine_hooks::resume_pending_simulated_death() {
  if (d_.admin) d_.admin->resume_pending_simulated_death();
}

void engine_hooks::execute_delayed_simulate_death() {
  if (d_.admin) d_.admin->execute_delayed_simulate_death();
}

void engine_hooks::stop_simulate_death() {
  if (d_.admin) d_.admin->stop_simulate_death();
}

bool engine_hooks::is_in_quiescent_state() { return d_.refresh && d_.refresh->is_in_quiescent_state(); }

bool engine_hooks::is_in_refresh_grace_period() { return d_.refresh && d_.refresh->is_in_refresh_grace_period(); }

bool engine_hooks::refresh_quiesce_must_ignore_message(int kind) {
  return d_.refresh && d_.refresh->refresh_quiesce_must_ignore_message(kind);
}

bool engine_hooks::outgoing_instance_override(int kind, std::uint32_t& instance) {
  if (!d_.refresh) return false;
  instance = d_.refresh->get_outgoing_msg_instance_number(kind);
  return true;
}

std::uint32_t engine_hooks::machinesIdTmp() { return d_.refresh ? d_.refresh->machinesIdTmp() : 0; }

void engine_hooks::config_id_grace_over() {
  if (d_.refresh) d_.refresh->grace_period_ended();
}

void engine_hooks::remember_diff_instance(std::uint32_t address, std::uint32_t instance) {
  ::remember_diff_instance(address, instance);
}

void engine_hooks::refresh_checks() {
  if (d_.refresh) d_.refresh->refresh_checks();
}

timeval engine_hooks::dead_man_switch_reset() { return dms_last_reset(); }
