/*
 * Turns the machines list into the engine's networks and the clients' adapter table. Both walk the
 * list offset by offset; the node number found by matching local addresses decides which adapter
 * on a network is this host's and which are peers. That number must be in the reader before the
 * networks are installed.
 */
#include "pulsard/main/network_install.h"

#include <cstring>

#include "pulsard/admin/mon_adapters.h"
#include "proto/hb_client/client_kinds.h"
#include "pulsard/config/local_interfaces.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/main/daemon_clients.h"
#include "pulsard/main/daemon_runtime.h"
#include "pulsard/membership/ccst_node.h"

namespace {

ccst_node node_of(const adapter_config_t& a) {
  ccst_node n{};
  n.number = a.node_number;
  copy_node_text(n.type, a.type, sizeof n.type);
  copy_node_text(n.name, a.name, sizeof n.name);
  // Both addresses start out equal to the configured one.
  n.defined = n.address = a.addr;
  copy_node_text(n.devName, a.devName, sizeof n.devName);
  return n;
}

}  // namespace

// Matches by prefix and case, so "rs232a" counts as serial but "RS232" does not.
bool is_non_ip_network_type(const char* t) {
  for (const char* p : {"rs232", "tmscsi", "tmssa", "diskhb", "serial"})
    if (std::strncmp(t, p, std::strlen(p)) == 0) return true;
  return false;
}

// Without a given number the first match wins, searching offsets in ascending order.
short find_my_node_number(const pulsar_daemon& d) {
  if (d.startup.my_node_number >= 0) return d.startup.my_node_number;
  for (int o = 0; o < d.config.offsets_in_use; ++o)
    for (const adapter_config_t& a : d.config.configuration.on_offset(o))
      if (match_local_adapter(a.addr).found) return a.node_number;
  return -1;
}

void install_networks(pulsar_daemon& d) {
  const short me = d.reader.my_node_number;
  for (int o = 0; o < d.config.offsets_in_use; ++o) {
    NetworkConfig cfg;
    cfg.offset = o;
    cfg.netname = d.config.netname[o];
    cfg.nettype = d.config.nettype[o];
    cfg.non_ip = is_non_ip_network_type(d.config.nettype[o]);
    cfg.broadcast_enabled = d.config.net_broadcast_enabled[o] != 0 && d.startup.broadcast_enabled[o] != 0;
    // Serial networks never get this, whatever the tunable says.
    cfg.enable_config = d.config.tunables.enable_ipat == 1 && !cfg.non_ip;
    cfg.force_disabled = d.startup.adapter_force_disable[o] != 0;
    cfg.myself.number = me;
    // Stays unknown when this node has no adapter on the network; the network is installed all the
    // same.
    cfg.myself.defined = cfg.myself.address = UNKNOWN_IP_ADDR;
    for (const adapter_config_t& a : d.config.configuration.on_offset(o)) {
      if (a.node_number == me) {
        cfg.myself = node_of(a);
        local_adapter_facts f = match_local_adapter(a.addr);
        cfg.subnet_mask = f.found ? f.subnet_mask : 0;
      } else {
        cfg.others.push_back(node_of(a));
      }
    }
    const GSid_array& services = d.config.service_list[o];
    // last_id is the index of the last entry, not a count, so a negative value means an empty
    // list.
    for (int i = 0; i <= services.last_id; ++i) cfg.service_addresses.push_back(services.id[i].w[0]);
    const ts_tunables& t = d.config.tunables;
    // A positive start-up frequency overrides the list's general one; the per-offset value is
    // passed alongside it.
    int frequency = d.startup.frequency > 0 ? d.startup.frequency : t.frequency;
    cfg.tunables = offset_tunables{t.per_offset_frequency[o], frequency, t.per_offset_sensitivity[o], t.sensitivity};
    if (d.engine->install_network(cfg))
      ccst_printf("incorporate_configuration",
                  d.engine->state(o).enable_config ? "IPAT enabled on offset %d\n" : "IPAT disabled on offset %d\n", o);
  }
  // Called once, after every network is in.
  d.engine->finish_configuration();
}

void build_client_adapter_table(pulsar_daemon& d) {
  std::uint32_t count = 0;
  for (int o = 0; o < d.config.offsets_in_use; ++o)
    for (const adapter_config_t& a : d.config.configuration.on_offset(o)) {
      (void)a;
      ++count;
    }
  if (count > kMaxClientAdapters) count = kMaxClientAdapters;
  d.mon_adapters->init_mon_adapters(count);
  std::vector<bool> nodes(HB_MAX_NODES, false);
  for (int o = 0; o < d.config.offsets_in_use; ++o)
    for (const adapter_config_t& a : d.config.configuration.on_offset(o)) {
      // Leaves only the inner loop, but the later offsets stop here at once too, as the table
      // stays full.
      if (d.mon_adapters->size_of_mon_adapters() >= count) break;
      if (a.node_number < 0 || a.node_number >= HB_MAX_NODES) continue;
      // Unique per node and offset: node 3 on offset 2 gives 3 x 48 + 2 = 146. The range check
      // above keeps a negative node from wrapping round to a huge number.
      const std::uint32_t number = static_cast<std::uint32_t>(a.node_number) * kMaxOffsets + static_cast<std::uint32_t>(o);
      d.mon_adapters->fill_mon_adapter_entry_t(number, a.addr, a.type);
      nodes[static_cast<std::size_t>(a.node_number)] = true;
    }
  d.clients->set_configured_nodes(nodes);
}
