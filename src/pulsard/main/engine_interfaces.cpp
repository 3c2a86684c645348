#include "pulsard/main/engine_interfaces.h"

#include <cstring>

#include "pulsard/main/daemon_runtime.h"
#include "pulsard/main/engine_modules.h"

void engine_interfaces::reread() { (void)get_adapter_information(); }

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
}

bool engine_interfaces::group_is_empty(int o) { return GSid_array_is_empty(d_.engine->state(o).my_group); }

void engine_interfaces::disable_adapter(int o) { d_.engine->handle_disable_adapter(o); }

void engine_interfaces::clear_adapter_enabled(int o) { d_.modules->clear_adapter_enabled(o); }

void engine_interfaces::set_adapter_not_configured(int o) {
  d_.engine->state_for_update(o).adapter_not_configured = Hb_True;
}
