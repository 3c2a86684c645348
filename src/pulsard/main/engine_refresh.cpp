#include "pulsard/main/engine_refresh.h"

#include "dae/dae.h"
#include "pulsard/config/local_interfaces.h"
#include "pulsard/log/log_files.h"
#include "pulsard/main/daemon_runtime.h"
#include "pulsard/main/engine_hooks.h"
#include "pulsard/main/engine_interfaces.h"
#include "pulsard/nim/nim_control.h"
#include "pulsard/refresh/configuration_refresh.h"

void engine_refresh_services::stop_monitoring() { nim_stop_monitoring(); }
void engine_refresh_services::resume_monitoring() { nim_resume_monitoring(); }
void engine_refresh_services::shutdown_modules() { shutdown_NIMs(); }
void engine_refresh_services::restart_modules() { restart_NIMs(); }

void engine_refresh_services::restart_heartbeating() {
  nim_stop_heartbeating();
  nim_resume_heartbeating();
}

void engine_refresh_services::adapter_event(int offset, Hb_Adapter_Event event, const GSid_array& members) {
  d_.hooks->adapter_notification(offset, event, members);
}

void engine_refresh_services::update_monitoring() { d_.hooks->update_monitoring(); }
void engine_refresh_services::send_node_connectivity(int offset) { d_.hooks->send_node_connectivity(offset); }
void engine_refresh_services::send_group_connectivity(int offset) { d_.hooks->send_group_connectivity(offset); }

void engine_refresh_services::reread_local_interfaces() {
  (void)get_adapter_information();
  set_adapter_information(*d_.interfaces);
}

std::uint32_t engine_refresh_services::local_subnet_mask(std::uint32_t address) {
  local_adapter_facts f = match_local_adapter(address);
  return f.found ? f.subnet_mask : 0;
}

void engine_refresh_services::set_max_log_length(int lines) {
  if (lines > 0) max_log_length = lines;
}

void engine_refresh_services::exit_daemon(int code) { pulsar_exit(code); }

void start_configuration_refresh(pulsar_daemon& d) {
  d.refresh_services = std::make_unique<engine_refresh_services>(d);
  d.refresh = std::make_unique<ConfigurationRefresh>(*d.engine, d.clock, *d.refresh_services, d.config, d.reader);
  d.refresh->set_command_line_frequency(d.startup.frequency);
  d.refresh->initialize_refresh_startup();
  d.refresh->incorporate_configuration();
}

void daemon_refresh_request() {
  pulsar_daemon* d = the_daemon();
  if (d == nullptr || !d->refresh) return;
  if (d->refresh->request_refresh() == refresh_request_result::kRefused)
    dae_error_printf("%s", "The machines list has errors; the configuration in force is kept.\n");
}
