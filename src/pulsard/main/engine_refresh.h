// The configuration refresh wired into the daemon: what the refresh asks of the
// interface modules, the local clients and their adapter table, the connectivity
// layer (grace periods, node connectivity table), the local interfaces, packet
// signing, scheduling, pinning, the logs and the exit, over the daemon's objects.
// Main thread only.
#pragma once

#include <vector>

#include "pulsard/refresh/refresh_services.h"

struct pulsar_daemon;

class engine_refresh_services final : public RefreshServices {
 public:
  explicit engine_refresh_services(pulsar_daemon& d) : d_(d) {}
  // From here on the tunables are the refresh's to apply (start-up applied its own).
  void started() { started_ = true; }

  void stop_monitoring() override;
  void resume_monitoring() override;
  void shutdown_modules() override;
  void restart_modules() override;
  void restart_heartbeating() override;
  void adapter_event(int offset, Hb_Adapter_Event event, const GSid_array& members) override;
  AdapterTable* client_adapters() override;
  void replace_client_adapters(const std::vector<client_adapter_record>& table) override;
  void remap_network_interests(const int* new_offset_of_old) override;
  void node_configuration_changed(int node, bool configured) override;
  void update_monitoring() override;
  bool set_grace_period(timeval how_long) override;
  bool is_in_grace_period() override;
  void deactivate_grace_period() override;
  void set_node_grace_period(timeval how_long) override;
  void rebuild_node_connectivity(const node_bitmap& nodes, unsigned offsets) override;
  void set_current_node_connections(int offset) override;
  void publish_node_connectivity() override;
  void send_node_connectivity(int offset) override;
  void send_group_connectivity(int offset) override;
  void reread_local_interfaces() override;
  std::uint32_t local_subnet_mask(std::uint32_t address) override;
  void end_key_change() override;
  void apply_fixed_priority(int priority) override;
  void apply_pinning(int pin_request) override;
  void set_max_log_length(int lines) override;
  void exit_daemon(int code) override;
  void configuration_applied() override;

 private:
  pulsar_daemon& d_;
  bool started_ = false;
  std::vector<bool> configured_nodes_;
};

// Builds the refresh over the daemon's engine and configuration, takes the first list
// as the one in force and installs the controller's refresh entry (start-up, once the
// networks, the client adapter table and the connectivity layer exist).
void start_configuration_refresh(pulsar_daemon& d);
// A peer runs another configuration instance: kept for the clients' notice, which the
// next refresh request that finds nothing to do sends.
void remember_diff_instance(std::uint32_t address, std::uint32_t instance);
