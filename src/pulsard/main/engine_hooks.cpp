#include "pulsard/main/engine_hooks.h"

#include "pulsard/config/local_interfaces.h"
#include "pulsard/log/errlog.h"
#include "pulsard/main/daemon_runtime.h"
#include "pulsard/refresh/configuration_refresh.h"
#include "pulsard/services/controller_link.h"
#include "pulsard/services/resource_use.h"

std::string engine_hooks::error_log(int, const char* template_name, const error_log_details& details) {
  int tmpl = errlog_template_by_label(template_name);
  if (tmpl < 0) return "---";
  std::string id = print_errlog_texts(__FILE__, __LINE__, "1.8.1.50", tmpl, 1, details);
  return id.empty() ? "---" : id;
}

std::string engine_hooks::hardware_address(std::uint32_t address) {
  unsigned long a = address;
  return get_hardware_address(&a);
}

void engine_hooks::collect_resource_use() {
  collect_pulsar_resource_use(&resource_use_total, &resource_use_delta, false, false);
}

void engine_hooks::read_opctl() { read_OPCTL(); }

void engine_hooks::exit_daemon(int code) { pulsar_exit(code); }

namespace {

ConfigurationRefresh* refresh() {
  pulsar_daemon* d = the_daemon();
  return d != nullptr ? d->refresh.get() : nullptr;
}

}  // namespace

bool engine_hooks::is_in_quiescent_state() {
  ConfigurationRefresh* r = refresh();
  return r != nullptr && r->is_in_quiescent_state();
}

bool engine_hooks::is_in_refresh_grace_period() {
  ConfigurationRefresh* r = refresh();
  return r != nullptr && r->is_in_refresh_grace_period();
}

bool engine_hooks::refresh_quiesce_must_ignore_message(int kind) {
  ConfigurationRefresh* r = refresh();
  return r != nullptr && r->refresh_quiesce_must_ignore_message(kind);
}

bool engine_hooks::outgoing_instance_override(int kind, std::uint32_t& instance) {
  ConfigurationRefresh* r = refresh();
  if (r == nullptr) return false;
  instance = r->get_outgoing_msg_instance_number(kind);
  return true;
}

std::uint32_t engine_hooks::machinesIdTmp() {
  ConfigurationRefresh* r = refresh();
  return r != nullptr ? r->machinesIdTmp() : 0;
}

void engine_hooks::refresh_checks() {
  if (ConfigurationRefresh* r = refresh()) r->refresh_checks();
}

bool engine_hooks::is_in_grace_period() {
  ConfigurationRefresh* r = refresh();
  return r != nullptr && r->own_grace_period_running();
}
