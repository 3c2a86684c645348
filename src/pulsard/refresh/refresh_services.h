// What a configuration refresh asks of the rest of the topology daemon: the interface
// modules, the local clients and their adapter table, the grace periods, the node
// connectivity table, the local interfaces, the security key change, the scheduling
// and log tunables, and the exit.
//
// Every operation has a default that does nothing, so that the refresh runs alone in
// tests; the daemon installs one object that overrides what it provides. Calls come
// on the daemon's main thread from inside a refresh operation; an implementation may
// call the protocol engine but not back into the refresh.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <vector>

#include "pulsard/membership/adapter_table.h"
#include "pulsard/membership/server_state.h"
#include "hb_common/types/gsid_array.h"
#include "pulsard/protocol/node_bitmap.h"

// One entry of the client adapter table a refresh builds.
struct client_adapter_record {
  std::uint32_t adapter_number = 0;       // node x 48 + network offset
  std::uint32_t address = 0;              // network order
  char type[16] = {};                     // interface name
  std::uint32_t from_index = kNoAdapterIndex;  // entry in force whose client interests it takes over
};

class RefreshServices {
 public:
  virtual ~RefreshServices() = default;

  // --- Interface modules ---
  // Every module stops / resumes watching its upstream neighbour.
  virtual void stop_monitoring() {}
  virtual void resume_monitoring() {}
  // Every module is told to exit and shut down (may pause the caller a few seconds).
  virtual void shutdown_modules() {}
  // A module for every offset in use that has a local adapter.
  virtual void restart_modules() {}
  // Every module stops, then resumes, repeating its heartbeat (new intervals).
  virtual void restart_heartbeating() {}

  // --- Local clients ---
  // Adapter events of offset; a death list carries the died-because-removed flag as
  // the refresh wrote it.
  virtual void adapter_event(int /*offset*/, Hb_Adapter_Event /*event*/, const GSid_array& /*members*/) {}
  // The client adapter table in force (null: the daemon keeps none).
  virtual AdapterTable* client_adapters() { return nullptr; }
  // The table is replaced by these entries; each takes over the client interests of
  // its from_index entry, every other interest on the old entries is dropped.
  virtual void replace_client_adapters(const std::vector<client_adapter_record>& /*table*/) {}
  // Whole-network interests follow their networks: the list of old offset o goes to
  // new_offset_of_old[o] (48 entries), or is dropped for -1.
  virtual void remap_network_interests(const int* /*new_offset_of_old*/) {}
  // A node entered or left the configuration; leaving drops every interest on it.
  virtual void node_configuration_changed(int /*node*/, bool /*configured*/) {}
  // The configuration changed: the subscribed clients are told.
  virtual void update_monitoring() {}

  // --- Grace periods ---
  // The daemon-wide grace period starts, or a running one is extended; false when the
  // services keep none (the refresh then keeps its own and ends it itself). When they
  // keep one, its end must reach ConfigurationRefresh::reset_refresh_grace_period.
  virtual bool set_grace_period(timeval /*how_long*/) { return false; }
  virtual bool is_in_grace_period() { return false; }
  virtual void deactivate_grace_period() {}
  virtual void set_node_grace_period(timeval /*how_long*/) {}

  // --- Node connectivity ---
  // The table rebuilt for the nodes and offset count of the new list (called once the
  // per-network state holds the new list).
  virtual void rebuild_node_connectivity(const node_bitmap& /*nodes*/, unsigned /*offsets*/) {}
  // The local group's rows of offset (the current offset) re-set after a refresh.
  virtual void set_current_node_connections(int /*offset*/) {}
  // The table's changes published (start_update, end_update).
  virtual void publish_node_connectivity() {}
  virtual void send_node_connectivity(int /*offset*/) {}
  virtual void send_group_connectivity(int /*offset*/) {}

  // --- Local interfaces ---
  // The interfaces read again and applied to every offset.
  virtual void reread_local_interfaces() {}
  // The subnet mask (network order) of the local interface with that address; 0 none.
  virtual std::uint32_t local_subnet_mask(std::uint32_t /*address*/) { return 0; }

  // --- Daemon ---
  // A new list is in force (its networks' intervals may have changed): what the daemon
  // derives from them outside the protocol (the heartbeating thread's limits).
  virtual void configuration_applied() {}
  // The key change a refresh began is over (end of the refresh grace period).
  virtual void end_key_change() {}
  virtual void apply_fixed_priority(int /*priority*/) {}
  virtual void apply_pinning(int /*pin_request*/) {}
  virtual void set_max_log_length(int /*lines*/) {}
  // The daemon's orderly exit; the default returns.
  virtual void exit_daemon(int /*code*/) {}
};
