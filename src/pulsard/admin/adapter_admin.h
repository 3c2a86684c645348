// Administration of the local adapters and the node's simulated death.
//
// Local clients (address-takeover programs and the rudor adururer daemon) enable and
// disable adapters, mark them configured down or up, move a service address onto a
// disabled adapter or back, swap two adapters, and ask the node to look dead for a
// while; the protocol and the module responses disable and enable adapters found dead
// or working again. The requests arrive already checked by the client monitor
// (sender, rights, body); offsets are still checked here since the protocol calls
// too, and nothing a client names can stop the daemon.
//
// Works on the protocol engine's per-network records and switches, the client
// adapter table and, through the engine's hooks, the connectivity layer; the rest of
// the daemon is reached through AdminServices. Main thread only.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <map>
#include <memory>

#include "pulsard/admin/admin_services.h"
#include "pulsard/admin/mon_adapters.h"
#include "pulsard/clients/client_id.h"
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/membership/protocol_hooks.h"

class AdapterAdmin {
 public:
  // All must outlive the administration; hooks is the object the engine was wired
  // with (the connectivity layer).
  AdapterAdmin(ProtocolEngine& engine, mon_adapters_class& adapters, ProtocolHooks& hooks, AdminServices& services,
               ProtocolClock& clock);
  ~AdapterAdmin();
  AdapterAdmin(const AdapterAdmin&) = delete;
  AdapterAdmin& operator=(const AdapterAdmin&) = delete;

  // --- Enabling and disabling ---
  void handle_enable_adapter(int network);
  // ipat: the client's form (the module is closed, the adapter is not monitored);
  // otherwise the protocol's (found dead or unusable) and simulated death's.
  void disable_adapter(int network, bool ipat);
  void handle_disable_adapter(int network) { disable_adapter(network, false); }
  void handle_ifconfig_down(int network);
  void handle_ifconfig_up(int network);

  // --- Addresses (each answered with HB_CONFIG_ADAPTER, now or after retries) ---
  void handle_configure_adapter(ClientId client, int network, std::uint32_t address, int retries = 0);
  void handle_unconfigure_adapter(ClientId client, int network);
  void handle_swap_adapters(ClientId client, int network, std::uint32_t address);
  // Swaps two client adapter-table entries (addresses and interests).
  void swap_adapters(std::uint32_t adapt1, std::uint32_t adapt2) { adapters_.swap_adapters(adapt1, adapt2); }
  // The adapter of offset carries service_address instead of its boot address.
  bool fake_boot_to_service(int offset, std::uint32_t service_address);

  // --- Simulated death ---
  // The client is already critical; slept_sec is -1 (stop) or at least 0.
  void handle_simulate_death(ClientId client, int slept_sec);
  void execute_simulate_death(timeval for_how_long, bool delayed_flag);
  void execute_simulate_death() { execute_simulate_death(simulated_death_period(), false); }
  void execute_delayed_simulate_death();
  void stop_simulate_death();
  // A simulated death delayed at start-up or by a commit goes ahead.
  void resume_pending_simulated_death();
  // A critical client went away without halting the node: the node looks dead a while.
  void critical_client_lost();
  // The client has gone: its configure-adapter retry is cancelled.
  void client_removed(ClientId client);
  bool simulating_death() const;
  // The length of the death running and how much of it is left (seconds, at least 0).
  void simulated_death_times(long& period, long& remaining);
  timeval simulated_death_period() const;

  // The first in-use offset whose address table holds address (any node's), 48 none.
  int address_to_network_offset(std::uint32_t address);

 private:
  struct config_retry;
  class OffsetScope;
  static void handle_config_adap_timer_fct(void* par);

  bool valid(int network) const { return network >= 0 && network < kMaxOffsets && engine_.state(network).in_use; }
  bool bad_offset(const char* function, int network);
  void info(int offset, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void send_connectivity_after_disable();
  timeval now() { return clock_.monotonic_now(); }

  ProtocolEngine& engine_;
  mon_adapters_class& adapters_;
  ProtocolHooks& hooks_;
  AdminServices& services_;
  ProtocolClock& clock_;
  // When the daemon started (made with it), so that a client's time down can
  // be set against it.
  const timeval started_;
  timeval simdeath_length_{0, 0};
  std::map<ClientId, std::unique_ptr<config_retry>> retries_;
};
