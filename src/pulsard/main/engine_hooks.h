// What the protocol engine reports to, and asks of, the daemon's services: error-log
// entries, hardware addresses, resource samples, the controller's requests, the exit,
// and the adapter enable and disable (the protocol's own forms for now).
#pragma once

#include "pulsard/membership/protocol_hooks.h"

class engine_hooks final : public ProtocolHooks {
 public:
  std::string error_log(int offset, const char* template_name, const error_log_details& details) override;
  std::string hardware_address(std::uint32_t address) override;
  void collect_resource_use() override;
  void read_opctl() override;
  void exit_daemon(int code) override;

  // The configuration refresh's share (pulsard/refresh/configuration_refresh.h).
  bool is_in_quiescent_state() override;
  bool is_in_refresh_grace_period() override;
  bool refresh_quiesce_must_ignore_message(int kind) override;
  bool outgoing_instance_override(int kind, std::uint32_t& instance) override;
  std::uint32_t machinesIdTmp() override;
  void refresh_checks() override;
  // Until the connectivity layer keeps the daemon-wide grace period, the refresh's own.
  bool is_in_grace_period() override;
};
