// The topology daemon as its local clients and its service layers see it: the client
// monitor's view of the daemon's state and the actions it asks for, adapter
// administration's services, and the connectivity layer's reports to clients.
//
// One object per daemon, owning the client monitor; made by pm_main on the main
// thread, which alone calls it. It reads the protocol engine, the client adapter
// table, the connectivity layer and the dead man switch, and hands the actions to
// adapter administration, the grace periods and daemon routing.
#pragma once

#include <memory>
#include <vector>

#include "pulsard/admin/admin_services.h"
#include "pulsard/clients/client_monitor.h"
#include "pulsard/clients/topology_actions.h"
#include "pulsard/clients/topology_view.h"
#include "pulsard/connectivity/connectivity_services.h"

struct pulsar_daemon;

class daemon_clients final : public TopologyView,
                             public TopologyActions,
                             public AdminServices,
                             public ConnectivityServices {
 public:
  // d must be complete up to its engine, client adapter table, connectivity layer and
  // adapter administration before the monitor starts.
  explicit daemon_clients(pulsar_daemon& d);
  ~daemon_clients() override;

  // Makes the client monitor; once the engine (whose timer table it uses) exists.
  void start_monitor();
  bool started() const { return monitor_ != nullptr; }
  ClientMonitor& monitor() { return *monitor_; }
  // The configured nodes (from the machines list): node_defined's answers.
  void set_configured_nodes(const std::vector<bool>& nodes) { configured_nodes_ = nodes; }

  // --- TopologyView ---
  int local_node_number() const override;
  std::uint32_t adapter_count() const override;
  ClientAdapterEntry adapter_entry(std::uint32_t index) const override;
  std::uint32_t adapter_index_by_address(std::uint32_t address) const override;
  int address_to_network_offset(std::uint32_t address) const override;
  Hb_Network network(int offset) const override;
  bool adapter_enabled(int offset) const override;
  bool adapter_control(int offset) const override;
  Hb_Adapter_state adapter_state(int offset) const override;
  bool local_adapter_address(int offset, std::uint32_t& address) const override;
  bool first_node_address(int offset, std::uint32_t& address) const override;
  OffsetGroup current_group(int offset) const override;
  bool node_defined(int node) const override;
  const Hb_Boolean* last_reachable_nodes() const override;
  Hb_Group_Status node_membership_status() const override;
  bool route_to(int node, client_route_record& route, int& hops) const override;
  bool dead_man_switch_armed() const override;
  bool realm_is_cluster() const override;
  bool domain_manager_environment() const override;
  timeval critical_ack_limit() const override;

  // --- TopologyActions ---
  void enable_adapter(int network) override;
  void disable_adapter(int network) override;
  void ifconfig_down(int network) override;
  void ifconfig_up(int network) override;
  void configure_adapter(ClientId client, int network, std::uint32_t address) override;
  void unconfigure_adapter(ClientId client, int network) override;
  void swap_adapters(ClientId client, int network, std::uint32_t address) override;
  void adapter_grace(ClientId client, int network, int seconds) override;
  void simulate_death(ClientId client, int slept_seconds) override;
  void set_discard_stale_messages(bool discard) override;
  void daemon_routing_request(ClientId client, const std::uint8_t* body, std::size_t length) override;
  void critical_client_failed(const char* process_name, const char* failure_code) override;
  void critical_client_lost() override;
  void client_removed(ClientId client) override;

  // --- AdminServices ---
  void send_config_update() override;
  void reply_config_adapter(ClientId client, Hb_Request_Status status) override;
  void send_node_new_group() override;
  bool client_connected(ClientId client) override;
  pid_t client_pid(ClientId client) override;
  std::string client_name(ClientId client) override;
  bool open_module(int offset) override;
  void close_module(std::uint32_t local_address) override;
  bool module_is_open(std::uint32_t local_address) override;
  void reopen_other_local_modules(int offset) override;
  void cancel_disable_timer(std::uint32_t local_address) override;
  void stop_monitor(std::uint32_t local_address) override;
  void reread_interfaces() override;
  void refresh_adapter_information(int offset) override;
  bool refresh_running() override;
  bool in_quiescent_state() override;
  bool in_grace_period() override;

  // --- ConnectivityServices ---
  void node_notification(Hb_Adapter_Event event, const Hb_Boolean* nodes, const std::string& ffdc_id) override;
  std::string error_log_with_dumpfile(const char* template_name, const std::string& dump_file,
                                      const std::string& associated_id) override;
  int print_info_level() override;
  std::string run_directory() override;
  bool grace_notification(GraceClient client, GraceAnswer answer, std::string& name, int& pid) override;
  void reset_refresh_grace_period() override;

 private:
  pulsar_daemon& d_;
  std::unique_ptr<ClientMonitor> monitor_;
  std::vector<bool> configured_nodes_;
  std::vector<Hb_Boolean> no_reachability_;
};
