#include "pulsard/main/engine_hooks.h"

#include "pulsard/config/local_interfaces.h"
#include "pulsard/log/errlog.h"
#include "pulsard/main/daemon_runtime.h"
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
