#include "pulsard/main/engine_modules.h"

#include "pulsard/admin/mon_adapters.h"
#include "pulsard/connectivity/connectivity_layer.h"
#include "pulsard/main/daemon_runtime.h"
#include "pulsard/signing/packet_signing.h"
#include "pulsard/nim/nim_control.h"
#include "pulsard/services/dead_man_switch.h"

#include <cstring>

bool engine_modules::valid(int o) const { return o >= 0 && o < kMaxOffsets && d_.engine->state(o).in_use; }

// --- ModulePort ----------------------------------------------------------------------

bool engine_modules::send_msg(std::uint32_t local_address, const std::uint8_t* packet, std::size_t size,
                              std::uint32_t to_address) {
  NIM_control* c = find_open_nim_control_by_address(local_address);
  if (c == nullptr) return false;
  c->send_msg(static_cast<int>(size), reinterpret_cast<const char*>(packet), to_address);
  return true;
}

void engine_modules::start_hb(std::uint32_t local_address, const std::uint8_t* packet, std::size_t size,
                              std::uint32_t to_address, timeval interval) {
  if (NIM_control* c = find_open_nim_control_by_address(local_address))
    c->start_hb(static_cast<int>(size), reinterpret_cast<const char*>(packet), to_address, interval);
}

void engine_modules::stop_hb(std::uint32_t local_address) {
  if (NIM_control* c = find_open_nim_control_by_address(local_address)) c->stop_hb();
}

void engine_modules::start_monitor(std::uint32_t local_address, std::uint32_t upstream_address, const GSgid_t& group,
                                   timeval check_interval, int sensitivity, std::uint32_t machinesInst) {
  if (NIM_control* c = find_open_nim_control_by_address(local_address))
    c->start_monitor(upstream_address, group, check_interval, sensitivity, machinesInst);
}

void engine_modules::stop_monitor(std::uint32_t local_address) {
  if (NIM_control* c = find_open_nim_control_by_address(local_address)) c->stop_monitor();
}

bool engine_modules::cancel_disable_timer(std::uint32_t local_address) {
  NIM_control* c = find_nim_control_by_address(local_address);
  return c != nullptr && c->cancel_disable_timer();
}

bool engine_modules::is_open(std::uint32_t local_address) {
  return find_open_nim_control_by_address(local_address) != nullptr;
}

void engine_modules::start_module(int offset) {
  auto* c = new NIM_control();
  c->init(offset);
  c->run();
  // Only a watched adapter is opened (a force-disabled one is not).
  if (d_.engine->adapter_is_controlled(offset) && send_receive_enabled(offset)) c->open(offset);
}

void engine_modules::close_module(std::uint32_t local_address) {
  if (NIM_control* c = find_open_nim_control_by_address(local_address)) c->close();
}

void engine_modules::reopen_module(int offset) {
  if (!valid(offset)) return;
  if (NIM_control* c = find_disc_nim_control_by_interface(own_interface_name(offset).c_str())) c->open(offset);
}

// --- nim_daemon_hooks ------------------------------------------------------------------

Timer& engine_modules::timers() { return d_.engine->timers(); }
timeval engine_modules::now() { return d_.clock.monotonic_now(); }
int engine_modules::hb_socket() { return d_.startup.HB_SOCKET; }
std::uint32_t engine_modules::machines_inst() { return d_.engine->settings().machinesInst; }
realm engine_modules::daemon_realm() { return d_.reader.tsRealm; }
bool engine_modules::dms_armed() { return dms_engaged.load(); }
bool engine_modules::interop_enabled() { return d_.reader.interop_enabled != 0; }
int engine_modules::offsets_in_use() { return static_cast<int>(d_.engine->offsets()); }
int engine_modules::current_offset() { return d_.engine->current_offset(); }
void engine_modules::set_current_offset(int o) { d_.engine->set_current_offset(o); }
int engine_modules::udp_socket() { return d_.rsock ? d_.rsock->socket() : -1; }
bool engine_modules::offset_in_use(int o) { return valid(o); }
bool engine_modules::is_non_ip(int o) { return valid(o) && d_.engine->state(o).nonIpFlag; }
std::uint32_t engine_modules::own_address(int o) {
  return valid(o) ? d_.engine->state(o).myself.address : UNKNOWN_IP_ADDR;
}
std::string engine_modules::own_interface_name(int o) {
  if (!valid(o)) return "";
  const char* t = d_.engine->state(o).myself.type;
  return std::string(t, strnlen(t, sizeof d_.engine->state(o).myself.type));
}
std::string engine_modules::own_device_name(int o) {
  if (!valid(o)) return "";
  const char* t = d_.engine->state(o).myself.devName;
  return std::string(t, strnlen(t, sizeof d_.engine->state(o).myself.devName));
}
std::string engine_modules::network_name(int o) { return o >= 0 && o < kMaxNetworks ? d_.config.netname[o] : ""; }
std::string engine_modules::configured_nim_path(int o) {
  return o >= 0 && o < kMaxNetworks ? d_.config.nim_pathname[o] : "";
}
std::string engine_modules::configured_nim_parameters(int o) {
  return o >= 0 && o < kMaxNetworks ? d_.config.netparameters[o] : "";
}
const nim_adapter& engine_modules::nim_types() { return d_.config.nim_types; }
const nim_local_adapter& engine_modules::nim_locals() { return d_.config.nim_locals; }
bool engine_modules::broadcast_enabled(int o) {
  return o >= 0 && o < kMaxNetworks && d_.config.net_broadcast_enabled[o];
}
std::vector<std::uint32_t> engine_modules::ping_addresses(int o) {
  std::vector<std::uint32_t> out;
  if (!valid(o)) return out;
  const server_state& s = d_.engine->state(o);
  for (int i = 0; i <= s.all_nodes.last_node; ++i) out.push_back(s.all_nodes.node[i].defined);
  for (int i = 0; i <= s.service_list.last_id; ++i) out.push_back(s.service_list.id[i].w[0]);
  return out;
}
bool engine_modules::single_configured_node(int o) { return valid(o) && d_.engine->state(o).all_nodes.last_node < 0; }
GSid_t engine_modules::my_id(int o) { return d_.engine->state(o).my_id; }
GSgid_t engine_modules::my_gid(int o) { return d_.engine->state(o).my_gid; }
GSid_t engine_modules::upstream_neighbor(int o) { return d_.engine->state(o).my_neighbor[EUpStream]; }
GSid_t engine_modules::downstream_neighbor(int o) { return d_.engine->state(o).my_neighbor[EDownStream]; }
int engine_modules::group_size(int o) { return valid(o) ? d_.engine->state(o).my_group.last_id + 1 : 0; }
timeval engine_modules::hb_send_interval(int o) { return d_.engine->state(o).Thbeat_send_interval; }
timeval engine_modules::hb_rcv_interval(int o) { return d_.engine->state(o).Thbeat_rcv_interval; }
int engine_modules::sensitivity(int o) { return d_.engine->state(o).FIBRILLATE; }
int engine_modules::max_ptc_retry(int o) { return d_.engine->state(o).MAX_PTC_RETRY; }
std::uint32_t engine_modules::broadcast_mask(int o) { return d_.engine->state(o).broadcast_mask; }
bool engine_modules::committing(int o) {
  const server_state& s = d_.engine->state(o);
  return s.committing_client || s.committing_leader;
}
int engine_modules::quiesce_grace_count(int o) { return d_.engine->state(o).adapter_quiesce_grace_period_cnt; }
void engine_modules::set_adapter_state(int o, int state) {
  if (valid(o)) d_.engine->state_for_update(o).adapter_state = static_cast<Hb_Adapter_state>(state);
}
bool engine_modules::adapter_enabled(int o) { return valid(o) && d_.engine->adapter_is_enabled(o); }
bool engine_modules::adapter_control(int o) { return valid(o) && d_.engine->adapter_is_controlled(o); }
bool engine_modules::send_receive_enabled(int o) { return valid(o) && d_.engine->send_receive_is_enabled(o); }

void engine_modules::set_adapter_control(int o) {
  if (valid(o)) d_.engine->set_adapter_control(o, true);
}

void engine_modules::clear_adapter_enabled(int o) {
  if (valid(o)) d_.engine->set_adapter_enabled(o, false);
}

bool engine_modules::sim_death_active() { return d_.engine && d_.engine->simulated_death().hbSimDeath != 0; }

bool engine_modules::in_grace_period() { return d_.connectivity && d_.connectivity->is_in_grace_period(); }

bool engine_modules::packet_signing_on() { return d_.signing && d_.signing->is_encrypting(); }

bool engine_modules::client_adapter_interface(std::uint32_t address, std::string& name) {
  if (!d_.mon_adapters) return false;
  std::uint32_t i = d_.mon_adapters->find_by_address(address);
  if (i == kUnfilled) return false;
  const char* t = (*d_.mon_adapters)[i].type;
  name.assign(t, strnlen(t, 16));
  return !name.empty() && name != "---";
}

int engine_modules::address_to_network_offset(std::uint32_t addr) {
  int o = d_.engine->address_to_network_offset(addr);
  return o < 0 || o >= kMaxOffsets ? kNoNetworkOffset : o;
}

void engine_modules::handle_enable_adapter(int o) {
  if (!valid(o)) return;
  d_.engine->state_for_update(o).received_messages = 1;
  d_.engine->handle_enable_adapter(o);
}

void engine_modules::handle_disable_adapter(int o) {
  if (valid(o)) d_.engine->handle_disable_adapter(o);
}

void engine_modules::restart_heartbeat(int o) {
  if (!valid(o)) return;
  // The heartbeat is sent again at once: the new store entry hands it to the module,
  // which repeats it (nothing else re-sends it before the next commit).
  d_.store->invalidate(o);
  server_state& s = d_.engine->state_for_update(o);
  s.Thbeat_send[0].tv_sec = 0;
  s.Thbeat_send[1].tv_sec = 0;
  EngineScope scope(*d_.engine);
  const int saved = d_.engine->current_offset();
  d_.engine->set_current_offset(o);
  d_.engine->send_heartbeat();
  d_.engine->set_current_offset(saved);
}

// Without a signing object nothing is signed, and every packet passes the engine's
// check as well.
bool engine_modules::heartbeat_signature_passes(const std::uint8_t* bytes, std::size_t n) {
  return d_.signing == nullptr || d_.signing->passes(bytes, n);
}

nim_daemon_hooks::raw_delivery engine_modules::deliver_raw_packet(const std::uint8_t* bytes, std::size_t n,
                                                                  std::uint32_t source, bool check_only) {
  bool passed = check_only ? d_.engine->check_packet(bytes, n, source) : d_.engine->deliver_packet(bytes, n, source);
  return passed ? raw_delivery::accepted : raw_delivery::refused;
}

void engine_modules::neighbour_reported_dead(int o) { d_.engine->neighbour_reported_dead(o); }
