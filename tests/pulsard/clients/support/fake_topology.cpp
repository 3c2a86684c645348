/*
 * Keeps an in-memory cluster that the client monitor queries in tests. Setup calls fill the
 * adapter, network and group tables, and the const queries answer from them. Requests that would
 * change the cluster leave the tables alone: each is noted as a line of text and, except for a
 * simulated death, answered with success at once if a monitor is attached. Only the list of noted
 * lines has a lock, so tests can poll it while the monitor runs; the tables have none and must be
 * filled before that or changed in step with the monitor.
 */
#include "support/fake_topology.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace clients_test {

// inet_addr gives the address in network byte order, so the result should be compared only with
// other values in that order.
std::uint32_t ip(const char* dotted) { return inet_addr(dotted); }

FakeTopology::FakeTopology() {
  for (Offset& o : offsets) clear_GSid_array(*o.group);
}

// Returns the index of the new entry. The adapter number packs node and offset, so that the
// remainder by HB_MAX_NETWORKS gives the offset back. The order of calls matters: the first
// adapter added on an offset for a node other than the local one becomes its first address.
std::uint32_t FakeTopology::add_adapter(int node, int offset, const char* address, const char* type) {
  ClientAdapterEntry e;
  e.address = ip(address);
  e.adapter_number = static_cast<std::uint32_t>(node * HB_MAX_NETWORKS + offset);
  std::strncpy(e.type, type, sizeof e.type - 1);
  adapters.push_back(e);
  defined[static_cast<std::size_t>(node)] = true;
  if (node == local_node) {
    offsets[offset].has_local = true;
    offsets[offset].local = e.address;
  } else if (!offsets[offset].has_first) {
    offsets[offset].has_first = true;
    offsets[offset].first = e.address;
  }
  return static_cast<std::uint32_t>(adapters.size() - 1);
}

void FakeTopology::name_network(int offset, const char* name, const char* type) {
  std::strncpy(networks[offset].Hb_network_name, name, sizeof networks[offset].Hb_network_name - 1);
  std::strncpy(networks[offset].Hb_network_type, type, sizeof networks[offset].Hb_network_type - 1);
}

void FakeTopology::form_group(int offset, const std::vector<const char*>& members, std::uint32_t instance_base) {
  Offset& o = offsets[offset];
  o.enabled = o.control = true;
  o.state = Hb_Adapter_Up;
  clear_GSid_array(*o.group);
  for (std::size_t i = 0; i < members.size(); ++i)
    add_id_to_GSid_array(*o.group, GSid_t{{ip(members[i]), instance_base + static_cast<std::uint32_t>(i)}});
  o.leader = o.group->id[o.group->last_id];
  o.group_id = GSid_t{{o.leader.w[0], 0x40000999}};
  o.status = Hb_Group_Stable;
}

std::uint32_t FakeTopology::adapter_index_by_address(std::uint32_t address) const {
  for (std::size_t i = 0; i < adapters.size(); ++i)
    if (adapters[i].address == address) return static_cast<std::uint32_t>(i);
  return kNoAdapterIndex;
}

int FakeTopology::address_to_network_offset(std::uint32_t address) const {
  for (const ClientAdapterEntry& e : adapters)
    if (e.address == address) return static_cast<int>(e.adapter_number % HB_MAX_NETWORKS);
  // One past the highest offset, so callers can tell an unknown address from offset 0.
  return HB_MAX_NETWORKS;
}

bool FakeTopology::local_adapter_address(int o, std::uint32_t& a) const {
  // Written even when the result is false, so the address counts only after the result has been
  // checked.
  a = offsets[o].local;
  return offsets[o].has_local;
}

bool FakeTopology::first_node_address(int o, std::uint32_t& a) const {
  a = offsets[o].first;
  return offsets[o].has_first;
}

OffsetGroup FakeTopology::current_group(int o) const {
  OffsetGroup g;
  g.leader = offsets[o].leader;
  g.group_id = offsets[o].group_id;
  g.status = offsets[o].status;
  // Borrowed, not copied: the pointer stays owned by the offset, and a later form_group() changes
  // what it shows.
  g.members = offsets[o].group.get();
  return g;
}

bool FakeTopology::route_to(int node, client_route_record& route, int& hops) const {
  auto it = routes.find(node);
  if (it == routes.end()) return false;
  route = client_route_record{};
  // The full length of the stored route, even when the loop below copies only the first
  // kMaxRouteHops of it.
  hops = static_cast<int>(it->second.size());
  for (int i = 0; i < hops && i < kMaxRouteHops; ++i) route.hop[i] = it->second[static_cast<std::size_t>(i)];
  return true;
}

void FakeTopology::configure_adapter(ClientId client, int network, std::uint32_t address) {
  // Noted before the reply, so a test that has received the reply is sure to find the line.
  record("configure " + std::to_string(network) + " " + std::to_string(address));
  if (monitor) monitor->reply_config_adapter(client, HB_REQUEST_SUCCESSFUL);
}

void FakeTopology::unconfigure_adapter(ClientId client, int network) {
  record("unconfigure " + std::to_string(network));
  if (monitor) monitor->reply_config_adapter(client, HB_REQUEST_SUCCESSFUL);
}

void FakeTopology::swap_adapters(ClientId client, int network, std::uint32_t address) {
  record("swap " + std::to_string(network) + " " + std::to_string(address));
  if (monitor) monitor->reply_config_adapter(client, HB_REQUEST_SUCCESSFUL);
}

void FakeTopology::adapter_grace(ClientId client, int network, int seconds) {
  record("grace " + std::to_string(network) + " " + std::to_string(seconds));
  if (monitor) monitor->reply_adapter_grace(client, HB_REQUEST_SUCCESSFUL);
}

void FakeTopology::simulate_death(ClientId client, int slept) {
  // No reply is sent here. The suffix notes whether the client was marked critical at the time of
  // the request.
  record("simulate " + std::to_string(slept) + (monitor && monitor->client_is_critical(client) ? " critical" : ""));
}

void FakeTopology::record(const std::string& line) {
  std::lock_guard<std::mutex> lk(mutex_);
  actions_.push_back(line);
}

std::vector<std::string> FakeTopology::actions() const {
  // The copy is made under the lock, so callers can search it while the monitor adds further
  // lines.
  std::lock_guard<std::mutex> lk(mutex_);
  return actions_;
}

bool FakeTopology::has_action(const std::string& line) const {
  auto a = actions();
  return std::find(a.begin(), a.end(), line) != a.end();
}

bool FakeTopology::has_action_prefix(const std::string& prefix) const {
  for (const std::string& l : actions())
    if (l.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace clients_test
