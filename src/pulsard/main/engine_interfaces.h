// The local interface table (config/local_interfaces.h) as the protocol engine and
// the start-up adapter matching see it.
#pragma once

#include "pulsard/config/local_interfaces.h"
#include "pulsard/membership/local_interfaces.h"

struct pulsar_daemon;

class engine_interfaces final : public LocalInterfaces, public adapter_match_target {
 public:
  explicit engine_interfaces(pulsar_daemon& d) : d_(d) {}

  // --- LocalInterfaces ---
  void reread() override;
  bool find(std::uint32_t address, local_interface& out) override;
  bool apply_to_offset(int offset, std::uint32_t address) override;

  // --- adapter_match_target ---
  bool adapter_control(int offset) override;
  std::uint32_t adapter_address(int offset) override;
  void apply(int offset, const local_adapter_facts& facts) override;
  bool group_is_empty(int offset) override;
  void disable_adapter(int offset) override;
  void clear_adapter_enabled(int offset) override;
  void set_adapter_not_configured(int offset) override;
  bool try_boot_to_service(int offset) override;

 private:
  pulsar_daemon& d_;
};
