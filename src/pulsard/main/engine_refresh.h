// The configuration refresh wired into the daemon: what the refresh asks of the
// interface modules, the local interfaces, the logs and the exit, over the daemon's
// objects. The client table, the grace periods and the node connectivity table
// follow when the client and connectivity layers are wired here. Main thread only.
#pragma once

#include "pulsard/refresh/refresh_services.h"

struct pulsar_daemon;

class engine_refresh_services final : public RefreshServices {
 public:
  explicit engine_refresh_services(pulsar_daemon& d) : d_(d) {}

  void stop_monitoring() override;
  void resume_monitoring() override;
  void shutdown_modules() override;
  void restart_modules() override;
  void restart_heartbeating() override;
  void adapter_event(int offset, Hb_Adapter_Event event, const GSid_array& members) override;
  void update_monitoring() override;
  void send_node_connectivity(int offset) override;
  void send_group_connectivity(int offset) override;
  void reread_local_interfaces() override;
  std::uint32_t local_subnet_mask(std::uint32_t address) override;
  void set_max_log_length(int lines) override;
  void exit_daemon(int code) override;

 private:
  pulsar_daemon& d_;
};

// Builds the refresh over the daemon's engine and configuration and takes the first
// list as the one in force (start-up, after the networks were installed).
void start_configuration_refresh(pulsar_daemon& d);
// A refresh request (controller refresh, SIGHUP); a refused list is answered to the
// controller when one asked.
void daemon_refresh_request();
