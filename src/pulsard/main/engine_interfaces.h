// The local interface table (config/local_interfaces.h) as the protocol engine and
// the start-up adapter matching see it.
#pragma once

#include <vector>

#include "pulsard/config/local_interfaces.h"
#include "pulsard/membership/local_interfaces.h"

struct pulsar_daemon;

// The adapters of the in-use non-IP networks that are enabled or have an address:
// the interface table lists them as interfaces (they are no interface of the system).
std::vector<nonip_adapter> nonip_adapters(const pulsar_daemon& d);
// get_adapter_information with those adapters; its result.
int read_local_interfaces(const pulsar_daemon& d);
// The same for a later read: a failure ends the daemon with its code.
void reread_local_interfaces_or_exit(const pulsar_daemon& d);

class engine_interfaces final : public LocalInterfaces, public adapter_match_target {
 public:
  explicit engine_interfaces(pulsar_daemon& d) : d_(d) {}

  // --- LocalInterfaces ---
  // Reads the local interfaces again, with the adapters of the non-IP networks listed
  // among them (read_local_interfaces).
  void reread() override;
  bool find(std::uint32_t address, local_interface& out) override;
  bool apply_to_offset(int offset, std::uint32_t address) override;

  // --- adapter_match_target ---
  bool adapter_control(int offset) override;
  std::uint32_t adapter_address(int offset) override;
  void apply(int offset, const local_adapter_facts& facts) override;
  bool group_is_empty(int offset) override;
  // Disables the adapter and keeps it watched, so that it is enabled again once its
  // address is back on an interface.
  void disable_adapter(int offset) override;
  void clear_adapter_enabled(int offset) override;
  void set_adapter_not_configured(int offset) override;
  bool try_boot_to_service(int offset) override;

 private:
  pulsar_daemon& d_;
};
