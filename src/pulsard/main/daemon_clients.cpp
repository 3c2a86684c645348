#include "pulsard/main/daemon_clients.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "pulsard/admin/adapter_admin.h"
#include "pulsard/admin/mon_adapters.h"
#include "pulsard/config/local_interfaces.h"
#include "pulsard/connectivity/connectivity_layer.h"
#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/log/logging_thread.h"
#include "pulsard/main/daemon_runtime.h"
#include "pulsard/refresh/configuration_refresh.h"
#include "pulsard/main/engine_interfaces.h"
#include "pulsard/main/engine_modules.h"
#include "pulsard/nim/nim_control.h"
#include "pulsard/services/dead_man_switch.h"
#include "pulsard/services/halt_action.h"

namespace {

bool valid_offset(int o) { return o >= 0 && o < kMaxOffsets; }

}  // namespace

daemon_clients::daemon_clients(pulsar_daemon& d) : d_(d), no_reachability_(HB_MAX_NODES, Hb_False) {}

void daemon_clients::start_monitor() {
  monitor_ = std::make_unique<ClientMonitor>(*this, *this, d_.engine->timers());
  // Subscriptions to an adapter follow its client adapter-table entry.
  d_.mon_adapters->set_interest_hooks([this](std::uint32_t a, std::uint32_t b) { monitor_->swap_adapter_interests(a, b); },
                                      [this](std::uint32_t a, std::uint32_t b) { monitor_->move_adapter_interests(a, b); });
}

daemon_clients::~daemon_clients() = default;

// ---- TopologyView ---------------------------------------------------------------------

int daemon_clients::local_node_number() const { return d_.engine->settings().my_node_number; }

std::uint32_t daemon_clients::adapter_count() const { return d_.mon_adapters->size_of_mon_adapters(); }

ClientAdapterEntry daemon_clients::adapter_entry(std::uint32_t index) const {
  ClientAdapterEntry out;
  if (index >= adapter_count()) return out;
  const mon_adapter_entry& e = (*d_.mon_adapters)[index];
  out.address = e.address;
  out.adapter_number = e.adapter_number;
  std::memcpy(out.type, e.type, sizeof out.type);
  return out;
}

std::uint32_t daemon_clients::adapter_index_by_address(std::uint32_t address) const {
  std::uint32_t i = d_.mon_adapters->find_by_address(address);
  return i == kUnfilled ? kNoAdapterIndex : i;
}

int daemon_clients::address_to_network_offset(std::uint32_t address) const {
  int o = d_.engine->address_to_network_offset(address);
  return valid_offset(o) ? o : kMaxOffsets;
}

Hb_Network daemon_clients::network(int offset) const {
  Hb_Network n;
  if (!valid_offset(offset) || offset >= d_.config.offsets_in_use) return n;
  std::snprintf(n.Hb_network_name, sizeof n.Hb_network_name, "%s", d_.config.netname[offset]);
  std::snprintf(n.Hb_network_type, sizeof n.Hb_network_type, "%s", d_.config.nettype[offset]);
  return n;
}

bool daemon_clients::adapter_enabled(int offset) const {
  return valid_offset(offset) && d_.engine->adapter_is_enabled(offset);
}

bool daemon_clients::adapter_control(int offset) const {
  return valid_offset(offset) && d_.engine->adapter_is_controlled(offset);
}

Hb_Adapter_state daemon_clients::adapter_state(int offset) const {
  return valid_offset(offset) ? d_.engine->state(offset).adapter_state : Hb_Adapter_Unknown;
}

bool daemon_clients::local_adapter_address(int offset, std::uint32_t& address) const {
  if (!valid_offset(offset) || !d_.engine->state(offset).in_use) return false;
  address = d_.engine->state(offset).myself.address;
  return address != UNKNOWN_IP_ADDR;
}

bool daemon_clients::first_node_address(int offset, std::uint32_t& address) const {
  if (!valid_offset(offset) || !d_.engine->state(offset).in_use) return false;
  const server_state& s = d_.engine->state(offset);
  if (s.all_nodes.last_node < 0) return false;
  address = s.all_nodes.node[0].address;
  return true;
}

OffsetGroup daemon_clients::current_group(int offset) const {
  OffsetGroup g;
  if (!valid_offset(offset)) return g;
  const server_state& s = d_.engine->state(offset);
  g.leader = s.my_leader;
  g.group_id = s.my_gid;
  g.status = s.my_gstatus;
  g.members = &s.my_group;
  return g;
}

bool daemon_clients::node_defined(int node) const {
  return node >= 0 && static_cast<std::size_t>(node) < configured_nodes_.size() && configured_nodes_[node];
}

const Hb_Boolean* daemon_clients::last_reachable_nodes() const {
  if (d_.connectivity) return d_.connectivity->reachability().last_reachable_nodes();
  return no_reachability_.data();
}

Hb_Group_Status daemon_clients::node_membership_status() const { return d_.engine->node_membership_status(); }

bool daemon_clients::route_to(int node, client_route_record& route, int& hops) const {
  if (!d_.connectivity) return false;
  Hb_Source_Route r{};
  int length = 0;
  if (!d_.connectivity->route_to(node, r, length)) return false;
  if (length < 0) length = 0;
  if (length > kMaxRouteHops) length = kMaxRouteHops;
  for (int i = 0; i < kMaxRouteHops; ++i) route.hop[i] = i < length ? r.address[i] : 0;
  hops = length;
  return true;
}

bool daemon_clients::dead_man_switch_armed() const { return dms_engaged.load(); }
bool daemon_clients::realm_is_cluster() const { return d_.reader.tsRealm == realm::CLUSTER; }
bool daemon_clients::domain_manager_environment() const { return d_.reader.tsEnvironment == Environment::DOMAINMGR; }
timeval daemon_clients::critical_ack_limit() const { return client_dms_expiration; }

// ---- TopologyActions ------------------------------------------------------------------

void daemon_clients::enable_adapter(int network) { d_.admin->handle_enable_adapter(network); }
void daemon_clients::disable_adapter(int network) { d_.admin->disable_adapter(network, true); }
void daemon_clients::ifconfig_down(int network) { d_.admin->handle_ifconfig_down(network); }
void daemon_clients::ifconfig_up(int network) { d_.admin->handle_ifconfig_up(network); }

void daemon_clients::configure_adapter(ClientId client, int network, std::uint32_t address) {
  d_.admin->handle_configure_adapter(client, network, address, 0);
}

void daemon_clients::unconfigure_adapter(ClientId client, int network) {
  d_.admin->handle_unconfigure_adapter(client, network);
}

void daemon_clients::swap_adapters(ClientId client, int network, std::uint32_t address) {
  d_.admin->handle_swap_adapters(client, network, address);
}

void daemon_clients::adapter_grace(ClientId client, int network, int seconds) {
  if (!d_.connectivity) {
    monitor_->reply_adapter_grace(client, HB_NOT_SUPPORTED);
    return;
  }
  switch (d_.connectivity->grace().adapter_grace(network, client, seconds)) {
    case GraceStart::kNotSupported: monitor_->reply_adapter_grace(client, HB_NOT_SUPPORTED); break;
    case GraceStart::kGrantedNow:  // answered already, with its informational line
    case GraceStart::kPending: break;
  }
}

void daemon_clients::simulate_death(ClientId client, int slept_seconds) {
  d_.admin->handle_simulate_death(client, slept_seconds);
}

void daemon_clients::set_discard_stale_messages(bool discard) { d_.startup.should_discard_stale_messages = discard; }

void daemon_clients::daemon_routing_request(ClientId, const std::uint8_t* body, std::size_t length) {
  if (d_.connectivity) d_.connectivity->router().handle_daemon_routing_request(body, length);
}

void daemon_clients::critical_client_failed(const char* process_name, const char* failure_code) {
  // Each detail is cut to the entry's 30 characters.
  char name[31], code[31], act[31];
  std::snprintf(name, sizeof name, "%.30s", process_name ? process_name : "UNKNOWN");
  std::snprintf(code, sizeof code, "%.30s", failure_code ? failure_code : "");
  std::snprintf(act, sizeof act, "NODE %.16s", haltOS_action_str(haltOS_set_mode(-1)));
  Hb_FFDC_Id fid;
  std::memset(fid, 0, sizeof fid);
  print_errlog_fields(__FILE__, __LINE__, "1.14", TS_CRITICAL_CLNT_ER, 1, fid, nullptr,
                      {{30, name}, {30, code}, {30, act}});
  const char* p = pulsar_log_ctx().progname.c_str();
  print_error("critical_client_failure", 282, p, log_current_offset(), name, code, act);
  log_thread_terminate(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  haltOS();
}

void daemon_clients::critical_client_lost() { d_.admin->critical_client_lost(); }

void daemon_clients::client_removed(ClientId client) {
  d_.admin->client_removed(client);
  if (d_.connectivity) d_.connectivity->grace().forget_client(client);
}

// ---- AdminServices --------------------------------------------------------------------

void daemon_clients::send_config_update() {
  if (monitor_) monitor_->send_config_update_messages();
}

void daemon_clients::reply_config_adapter(ClientId client, Hb_Request_Status status) {
  monitor_->reply_config_adapter(client, status);
}

void daemon_clients::send_node_new_group() {
  if (monitor_) monitor_->send_node_mon_messages(Hb_New_Group, last_reachable_nodes(), nullptr);
}

bool daemon_clients::client_connected(ClientId client) { return monitor_->client_connected(client); }
pid_t daemon_clients::client_pid(ClientId client) { return monitor_->client_pid(client); }
std::string daemon_clients::client_name(ClientId client) { return monitor_->client_name(client); }

bool daemon_clients::open_module(int offset) {
  if (!valid_offset(offset)) return false;
  const std::uint32_t address = d_.engine->state(offset).myself.address;
  std::uint32_t idx = d_.mon_adapters->find_by_address(address);
  std::string iface;
  if (idx != kUnfilled) {
    const char* t = (*d_.mon_adapters)[idx].type;
    iface.assign(t, strnlen(t, 16));
  } else {
    iface = d_.modules->own_interface_name(offset);
  }
  NIM_control* c = find_disc_nim_control_by_interface(iface.c_str());
  if (c == nullptr) return false;
  c->open(offset);
  return true;
}

void daemon_clients::close_module(std::uint32_t local_address) { d_.modules->close_module(local_address); }
bool daemon_clients::module_is_open(std::uint32_t local_address) { return d_.modules->is_open(local_address); }
void daemon_clients::reopen_other_local_modules(int offset) { nim_close_and_reopen_others_same_net(offset); }
void daemon_clients::cancel_disable_timer(std::uint32_t local_address) {
  (void)d_.modules->cancel_disable_timer(local_address);
}
void daemon_clients::stop_monitor(std::uint32_t local_address) { d_.modules->stop_monitor(local_address); }
void daemon_clients::reread_interfaces() { reread_local_interfaces_or_exit(d_); }
void daemon_clients::refresh_adapter_information(int offset) {
  set_adapter_information_one_offset(*d_.interfaces, offset);
}
bool daemon_clients::refresh_running() { return d_.refresh && d_.refresh->is_executing_refresh(); }
bool daemon_clients::in_quiescent_state() { return d_.connectivity && d_.connectivity->is_in_quiescent_state(); }
bool daemon_clients::in_grace_period() {
  return d_.connectivity && (d_.connectivity->is_in_grace_period() || d_.connectivity->is_in_node_grace_period());
}

// ---- ConnectivityServices -------------------------------------------------------------

void daemon_clients::node_notification(Hb_Adapter_Event event, const Hb_Boolean* nodes, const std::string& ffdc_id) {
  if (!monitor_) return;
  monitor_->send_node_mon_messages(event, nodes, ffdc_id.empty() ? nullptr : ffdc_id.c_str());
}

std::string daemon_clients::error_log_with_dumpfile(const char* template_name, const std::string& dump_file,
                                                    const std::string& associated_id) {
  int tmpl = errlog_template_by_label(template_name);
  if (tmpl < 0) return "";
  Hb_FFDC_Id fid;
  std::memset(fid, 0, sizeof fid);
  char name[128];
  std::snprintf(name, sizeof name, "%s", dump_file.c_str());
  if (dump_file.empty())
    print_errlog_fields(__FILE__, __LINE__, "1.14", tmpl, 1, fid, associated_id.empty() ? nullptr : associated_id.c_str(),
                        {});
  else
    print_errlog_with_dumpfile(__FILE__, __LINE__, "1.14", tmpl, 1, fid,
                               associated_id.empty() ? nullptr : associated_id.c_str(), name);
  return fid;
}

int daemon_clients::print_info_level() { return ::print_info_level.load(); }

std::string daemon_clients::run_directory() {
  std::string r = d_.startup.RUNDIR;
  if (r.empty() || r.back() != '/') r += '/';
  return r;
}

bool daemon_clients::grace_notification(GraceClient client, GraceAnswer answer, std::string& name, int& pid) {
  if (!monitor_ || !monitor_->client_connected(client)) return false;
  name = monitor_->client_name(client);
  pid = static_cast<int>(monitor_->client_pid(client));
  Hb_Request_Status st = answer == GraceAnswer::kGranted    ? HB_REQUEST_SUCCESSFUL
                         : answer == GraceAnswer::kTimedOut ? HB_GRACE_TIME_OUT
                                                            : HB_GRACE_FAILED;
  monitor_->reply_adapter_grace(client, st);
  return true;
}

void daemon_clients::reset_refresh_grace_period() {
  if (d_.refresh) d_.refresh->reset_refresh_grace_period();
}
