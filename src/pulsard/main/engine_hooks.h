// What the protocol engine reports to, and asks of, the daemon's services (under the
// connectivity layer, which serves the connectivity, grace and routing operations and
// passes the others here): error-log entries, hardware addresses, resource samples,
// the controller's requests, the exit, the local clients' adapter events and
// configuration updates, adapter administration and simulated death.
#pragma once

#include "pulsard/membership/protocol_hooks.h"

struct pulsar_daemon;

class engine_hooks final : public ProtocolHooks {
 public:
  explicit engine_hooks(pulsar_daemon& d) : d_(d) {}

  std::string error_log(int offset, const char* template_name, const error_log_details& details) override;
  std::string hardware_address(std::uint32_t address) override;
  void collect_resource_use() override;
  void read_security_status_again() override;
  void verify_main_thread_blocked() override;
  void read_opctl() override;
  void exit_daemon(int code) override;
  timeval dead_man_switch_reset() override;

  void adapter_notification(int offset, Hb_Adapter_Event event, const GSid_array& members) override;
  void node_membership_stable() override;
  void update_monitoring() override;

  bool handle_enable_adapter(int offset) override;
  bool handle_disable_adapter(int offset) override;
  void resume_pending_simulated_death() override;
  void execute_delayed_simulate_death() override;
  void stop_simulate_death() override;

  // The configuration refresh's share (pulsard/refresh/configuration_refresh.h).
  bool is_in_quiescent_state() override;
  bool is_in_refresh_grace_period() override;
  bool refresh_quiesce_must_ignore_message(int kind) override;
  bool outgoing_instance_override(int kind, std::uint32_t& instance) override;
  std::uint32_t machinesIdTmp() override;
  void config_id_grace_over() override;
  void remember_diff_instance(std::uint32_t address, std::uint32_t instance) override;
  void refresh_checks() override;

 private:
  pulsar_daemon& d_;
};
