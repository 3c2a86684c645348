// What the adapter membership protocol reports to, and asks of, the rest of the
// topology daemon: the services (local clients, controller, error log, refresh,
// adapter administration, simulated death) and the connectivity, routing, grace and
// adapter-configuration code that builds on the protocol.
//
// Every operation has a default that lets the protocol run on its own (nothing is
// reported, no grace or refresh is ever in force), so that the engine can be run in
// tests without the services. The daemon installs one object that overrides what it
// provides. All calls come on the engine's main thread, for the network offset given
// (or the engine's current offset); an implementation may call back into the engine
// on that thread, but must not destroy it.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pulsard/membership/server_state.h"
#include "hb_common/types/adapter_id.h"
#include "hb_common/types/gsid_array.h"
#include "hb_common/util/hb_time.h"
#include "pulsard/protocol/packet.h"
#include "pulsard/protocol/protocol_version.h"
#include "hb_common/util/byte_order.h"

// Detail fields of an error-log entry, in template order.
using error_log_details = std::vector<std::string>;

class ProtocolHooks {
 public:
  virtual ~ProtocolHooks() = default;

  // --- Local clients and the controller ---
  // Adapter events of offset (deaths, joins, the new group) for the subscribed clients;
  // members is the list being reported.
  virtual void adapter_notification(int /*offset*/, Hb_Adapter_Event /*event*/, const GSid_array& /*members*/) {}
  // The node membership became stable.
  virtual void node_membership_stable() {}
  // The client adapter table changed: re-send the clients' configuration views.
  virtual void update_monitoring() {}
  // A local client request (kinds 134..157) for the client layer.
  virtual void handle_monitor(const packet_str& /*request*/) {}
  // Serves one pending subsystem-controller request.
  virtual void read_opctl() {}
  // An error-log entry from a template; returns its first-failure id ("---" none).
  virtual std::string error_log(int /*offset*/, const char* /*template_name*/, const error_log_details&) {
    return "---";
  }
  // The hardware (ARP) address text of an address for log lines.
  virtual std::string hardware_address(std::uint32_t) { return ""; }
  // A process resource sample (the periodic one; nothing logged).
  virtual void collect_resource_use() {}
  // Reads the signing key state again with the setting last applied.
  virtual void read_security_status_again() {}
  // The watchdog of the main thread, at the start of every state check: reports a
  // main loop that was held up for more than 8 s.
  virtual void verify_main_thread_blocked() {}
  // The daemon's orderly exit with code; the default returns, and the engine then
  // only drops what it was handling.
  virtual void exit_daemon(int /*code*/) {}

  // --- Adapter administration ---
  // The services' full enable and disable of a local adapter; false lets the engine
  // run its own protocol-side form (enable_adapter_protocol, disable_adapter_protocol).
  virtual bool handle_enable_adapter(int) { return false; }
  virtual bool handle_disable_adapter(int) { return false; }
  // Releases the clients' adapter grace requests of the offset.
  virtual void cleanup_graceList(int) {}
  // Re-sends (or times out) the clients' adapter grace requests of the offset.
  virtual void grace_resend_expired(int) {}

  // --- Simulated death ---
  virtual void resume_pending_simulated_death() {}
  virtual void execute_delayed_simulate_death() {}
  virtual void stop_simulate_death() {}

  // --- Configuration refresh ---
  virtual bool is_in_quiescent_state() { return false; }
  virtual bool is_in_refresh_grace_period() { return false; }
  virtual bool refresh_quiesce_must_ignore_message(int /*kind*/) { return false; }
  // machinesInst to put on an outgoing packet of kind.
  virtual bool outgoing_instance_override(int /*kind*/, std::uint32_t& /*instance*/) { return false; }
  // The id of the configuration being introduced by a refresh (0 none).
  virtual std::uint32_t machinesIdTmp() { return 0; }
  // Remembers a peer that runs another configuration instance.
  virtual void remember_diff_instance(std::uint32_t /*address*/, std::uint32_t /*instance*/) {}
  // The node-wide refresh work of the state checks (quiesce timer, propagation).
  virtual void refresh_checks() {}

  // --- Grace periods ---
  virtual bool is_in_grace_period() { return false; }
  virtual bool has_grace_period_expired() { return false; }
  virtual void deactivate_grace_period() {}
  // The daemon-wide grace period is over: packets of the configuration id the last
  // refresh replaced are no longer taken (machinesIdTmp := machinesId).
  virtual void config_id_grace_over() {}
  virtual bool is_in_node_grace_period() { return false; }
  virtual bool has_node_grace_period_expired() { return false; }
  virtual void deactivate_node_grace_period() {}
  // Answers the clients whose grace requests the offset's group interval now covers.
  virtual void grace_req_satisfied(int) {}
  virtual void handle_grace_request(int, const GSid_t&, const GSgid_t&, const timeval&) {}

  // --- Node and group connectivity ---
  virtual void set_node_connections(int) {}
  virtual void delete_amg(int, const GSgid_t&) {}
  virtual void set_node_connections_unstable(int) {}
  virtual void set_disabled_local_adapter_in_nct(int) {}
  // A death round on offset: this node vouches neither for the dead adapter nor for
  // the members it asked until each answers (member_answered); doubt_ended forgets
  // those still silent when the round ends (a commit or a re-initialisation).
  virtual void group_in_doubt(int, const GSid_t& /*dead*/, const std::vector<GSid_t>& /*asked*/) {}
  virtual void member_answered(int, std::uint32_t /*address*/) {}
  virtual void doubt_ended(int) {}
  virtual void send_node_connectivity(int) {}
  virtual void send_group_connectivity(int) {}
  virtual void compute_node_reachability() {}
  // A publication of the routes that the shared memory's readers held back.
  virtual void publish_routes_again() {}
  // When the heartbeating thread last re-armed the dead man switch (never while the
  // switch is not armed).
  virtual timeval dead_man_switch_reset() { return timeval{kNeverSeconds, 0}; }
  // Reachable nodes, and configured nodes (-1 when unknown: never "all nodes up").
  virtual int number_of_reachable_nodes() { return 0; }
  virtual int configured_node_count() { return -1; }
  virtual void handle_node_connectivity(int, const GSid_t&, const GSgid_t&, const std::uint8_t*, std::size_t,
                                        ByteOrder) {}
  virtual void handle_group_connectivity(int, const GSgid_t&, const std::uint8_t*, std::size_t, ByteOrder) {}
  // A GROUP_CONNECTIVITY_BROADCAST payload converted to this host's order for the
  // relay; false (nothing relayed) when it is malformed.
  virtual bool group_connectivity_for_relay(const std::uint8_t*, std::size_t, ByteOrder, std::vector<std::uint8_t>&) {
    return false;
  }

  // --- Adapter configuration messages ---
  virtual void handle_adapter_configuration_msg(int, const std::uint8_t*, std::size_t, version, ByteOrder) {}
  // Builds and sends the offset's adapter configuration message with version v.
  virtual void send_adapter_configuration(int, version) {}
  virtual bool adapter_configuration_for_relay(const std::uint8_t*, std::size_t, version, ByteOrder,
                                               std::vector<std::uint8_t>&) {
    return false;
  }

  // --- Daemon routing ---
  virtual void send_daemon_routing_message(int, const std::uint8_t*, std::size_t, ByteOrder) {}
};
