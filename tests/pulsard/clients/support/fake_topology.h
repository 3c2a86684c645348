// A topology daemon's state for tests of the client side: the client adapter
// table, per-offset groups, reachability, routes and the dead man switch, set by the
// test; the actions the monitor asks for are recorded as text lines.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pulsard/clients/client_monitor.h"
#include "pulsard/clients/topology_actions.h"
#include "pulsard/clients/topology_view.h"

namespace clients_test {

std::uint32_t ip(const char* dotted);

class FakeTopology : public TopologyView, public TopologyActions {
 public:
  FakeTopology();

  struct Offset {
    bool enabled = false;
    bool control = false;
    Hb_Adapter_state state = Hb_Adapter_Unknown;
    bool has_local = false;
    std::uint32_t local = 0;
    bool has_first = false;
    std::uint32_t first = 0;
    GSid_t leader{};
    GSgid_t group_id{};
    Hb_Group_Status status = Hb_Group_Stable;
    std::unique_ptr<GSid_array> group = std::make_unique<GSid_array>();
  };

  // Adds an adapter (number node x 48 + offset) to the client adapter table, marks
  // the node defined and returns its table index.
  std::uint32_t add_adapter(int node, int offset, const char* address, const char* type);
  void name_network(int offset, const char* name, const char* type);
  // Offset o is up with the given members (addresses; instance words 0x40000000 + i):
  // enabled, controlled, the last member its leader.
  void form_group(int offset, const std::vector<const char*>& members, std::uint32_t instance_base = 0x40000100);

  // TopologyView
  int local_node_number() const override { return local_node; }
  std::uint32_t adapter_count() const override { return static_cast<std::uint32_t>(adapters.size()); }
  ClientAdapterEntry adapter_entry(std::uint32_t index) const override { return adapters.at(index); }
  std::uint32_t adapter_index_by_address(std::uint32_t address) const override;
  int address_to_network_offset(std::uint32_t address) const override;
  Hb_Network network(int offset) const override { return networks[static_cast<std::size_t>(offset)]; }
  bool adapter_enabled(int o) const override { return offsets[o].enabled; }
  bool adapter_control(int o) const override { return offsets[o].control; }
  Hb_Adapter_state adapter_state(int o) const override { return offsets[o].state; }
  bool local_adapter_address(int o, std::uint32_t& a) const override;
  bool first_node_address(int o, std::uint32_t& a) const override;
  OffsetGroup current_group(int o) const override;
  bool node_defined(int node) const override { return defined[static_cast<std::size_t>(node)]; }
  const Hb_Boolean* last_reachable_nodes() const override { return reachable.data(); }
  Hb_Group_Status node_membership_status() const override { return node_status; }
  bool route_to(int node, client_route_record& route, int& hops) const override;
  bool dead_man_switch_armed() const override { return dms_armed; }
  bool realm_is_cluster() const override { return cluster_realm; }
  bool domain_manager_environment() const override { return domain_manager; }
  timeval critical_ack_limit() const override { return ack_limit; }

  // TopologyActions: each recorded as a line ("enable 3", "stale 1", ...).
  void enable_adapter(int network) override { record("enable " + std::to_string(network)); }
  void disable_adapter(int network) override { record("disable " + std::to_string(network)); }
  void ifconfig_down(int network) override { record("ifdown " + std::to_string(network)); }
  void ifconfig_up(int network) override { record("ifup " + std::to_string(network)); }
  void configure_adapter(ClientId client, int network, std::uint32_t address) override;
  void unconfigure_adapter(ClientId client, int network) override;
  void swap_adapters(ClientId client, int network, std::uint32_t address) override;
  void adapter_grace(ClientId client, int network, int seconds) override;
  void simulate_death(ClientId client, int slept) override;
  void set_discard_stale_messages(bool discard) override { record(std::string("stale ") + (discard ? "1" : "0")); }
  void daemon_routing_request(ClientId, const std::uint8_t*, std::size_t length) override {
    record("routing " + std::to_string(length));
  }
  void critical_client_failed(const char* name, const char* code) override {
    record(std::string("critical ") + code + " " + name);
  }
  void critical_client_lost() override { record("critical-lost"); }
  void client_removed(ClientId client) override { record("removed " + std::to_string(client)); }

  std::vector<std::string> actions() const;
  bool has_action(const std::string& line) const;
  bool has_action_prefix(const std::string& prefix) const;

  ClientMonitor* monitor = nullptr;  // for the answers of configure and grace
  int local_node = 1;
  std::vector<ClientAdapterEntry> adapters;
  std::array<Hb_Network, HB_MAX_NETWORKS> networks{};
  std::array<Offset, HB_MAX_NETWORKS> offsets;
  std::vector<bool> defined = std::vector<bool>(HB_MAX_NODES, false);
  std::array<Hb_Boolean, HB_MAX_NODES> reachable{};
  Hb_Group_Status node_status = Hb_Group_Stable;
  std::map<int, std::vector<std::uint32_t>> routes;
  bool dms_armed = false;
  bool cluster_realm = false;
  bool domain_manager = false;
  timeval ack_limit{8, 0};

 private:
  void record(const std::string& line);
  mutable std::mutex mutex_;
  std::vector<std::string> actions_;
};

}  // namespace clients_test
