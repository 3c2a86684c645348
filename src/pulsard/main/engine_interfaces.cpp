#include "pulsard/main/engine_interfaces.h"

#include <cstdlib>
#include <cstring>

#include "pulsard/main/daemon_runtime.h"
#include "pulsard/admin/adapter_admin.h"
#include "pulsard/admin/mon_adapters.h"
#include "pulsard/log/errlog.h"
#include "pulsard/main/engine_modules.h"
#include "pulsard/refresh/configuration_refresh.h"

std::vector<nonip_adapter> nonip_adapters(const pulsar_daemon& d) {
  std::vector<nonip_adapter> out;
  if (!d.engine) return out;
  for (int o = 0; o < kMaxOffsets; ++o) {
    const server_state& s = d.engine->state(o);
    if (!s.in_use || !s.nonIpFlag) continue;
    if (!d.engine->adapter_is_enabled(o) && s.myself.address == UNKNOWN_IP_ADDR) continue;
    out.push_back({std::string(s.myself.type, strnlen(s.myself.type, sizeof s.myself.type)), s.myself.address});
  }
  return out;
}

int read_local_interfaces(const pulsar_daemon& d) { return get_adapter_information(nonip_adapters(d)); }

void reread_local_interfaces_or_exit(const pulsar_daemon& d) {
  // A list that cannot be read has been reported (TS_IOCTL_ER, 63) and ends the daemon
  // as at start-up: going on, every adapter would be matched against an empty table
  // and disabled as not configured.
  if (int rc = read_local_interfaces(d)) std::exit(rc);
}

void engine_interfaces::reread() { reread_local_interfaces_or_exit(d_); }

bool engine_interfaces::find(std::uint32_t address, local_interface& out) {
  for (const adapter_info& e : all_adapters) {
    if (e.name[0] == '\0' || e.alias_address != address) continue;
    std::memcpy(out.name, e.name, sizeof out.name);
    out.alias_address = e.alias_address;
    out.subnet_mask = e.subnet_mask;
    out.mtu_size = e.mtu_size;
    out.broadcast_capable = e.broadcast_capable == Hb_True;
    local_adapter_facts f = match_local_adapter(address);
    out.quiesced = f.is_quiesced;
    return true;
  }
  return false;
}

bool engine_interfaces::apply_to_offset(int offset, std::uint32_t address) {
  (void)address;
  set_adapter_information_one_offset(*this, offset);
  local_interface li{};
  return find(d_.engine->state(offset).myself.address, li);
}

bool engine_interfaces::adapter_control(int o) {
  return d_.engine->state(o).in_use && d_.engine->adapter_is_controlled(o);
}

std::uint32_t engine_interfaces::adapter_address(int o) { return d_.engine->state(o).myself.address; }

void engine_interfaces::apply(int o, const local_adapter_facts& f) {
  server_state& s = d_.engine->state_for_update(o);
  std::memcpy(s.myself.type, f.name, sizeof s.myself.type);
  s.myself.type[sizeof s.myself.type - 1] = '\0';
  s.subnet_mask = f.subnet_mask;
  s.broadcast_mask = f.broadcast_mask;
  s.maskbits = f.maskbits;
  s.broadcast_supported = f.broadcast_supported ? Hb_True : Hb_False;
  s.adapter_not_configured = Hb_False;
  s.is_adapter_down = f.is_down ? Hb_True : Hb_False;
  s.is_adapter_quiesced = f.is_quiesced ? Hb_True : Hb_False;
  // An adapter the machines list named no interface for is shown to clients under the
  // interface that carries its address.
  if (d_.mon_adapters) {
    const std::uint32_t idx = d_.mon_adapters->find_by_address(s.myself.address);
    // The client adapter table is made from the same list as the own adapters.
    PULSAR_CHECK(idx != kUnfilled);
    if (idx != kUnfilled && std::strncmp((*d_.mon_adapters)[idx].type, "---", sizeof (*d_.mon_adapters)[idx].type) == 0)
      d_.mon_adapters->set_type(idx, s.myself.type);
  }
}

// In a migration refresh an adapter whose boot address is on no interface may already
// carry one of its network's new service addresses: it moves to that address.
bool engine_interfaces::try_boot_to_service(int o) {
  if (!d_.refresh || !d_.admin || !d_.refresh->is_executing_refresh() || !d_.reader.is_migration_refresh) return false;
  const server_state& s = d_.engine->state(o);
  service_address_query q{o, s.myself.address, s.subnet_mask, s.myself.type, {}, {}};
  if (const GSid_array* next = d_.refresh->new_service_list(o))
    for (int i = 0; i < GSid_array_count(*next); ++i) q.service_addresses.push_back(next->id[i].w[0]);
  for (unsigned p = 0; p < d_.engine->offsets(); ++p) {
    const server_state& t = d_.engine->state(static_cast<int>(p));
    if (static_cast<int>(p) != o && t.in_use)
      q.in_use_offset_addresses.push_back({static_cast<int>(p), t.myself.address, t.myself.defined});
  }
  std::uint32_t service = 0;
  if (!is_service_addr_configured_in_adapter(q, service)) return false;
  return d_.admin->fake_boot_to_service(o, service);
}

bool engine_interfaces::group_is_empty(int o) { return GSid_array_is_empty(d_.engine->state(o).my_group); }

void engine_interfaces::disable_adapter(int o) {
  d_.engine->handle_disable_adapter(o);
  d_.engine->set_adapter_control(o, true);
}

void engine_interfaces::clear_adapter_enabled(int o) { d_.modules->clear_adapter_enabled(o); }

void engine_interfaces::set_adapter_not_configured(int o) {
  d_.engine->state_for_update(o).adapter_not_configured = Hb_True;
}
