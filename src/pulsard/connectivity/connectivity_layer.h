// The connectivity layer of the topology daemon: everything the adapter membership
// protocol reports to and asks of that is not the services' own business. It holds
// the node connectivity table with its routes and publication, node and group
// connectivity, node reachability and its client reports, the grace periods, the
// adapter configuration exchange, daemon routing and commit fragments.
//
// It is the engine's ProtocolHooks: it serves the connectivity, grace, adapter
// configuration and routing operations itself and passes every other one to the
// services' hooks it wraps. Its CommitFragmenter goes into the engine's wiring too.
// Life cycle (daemon start-up, main thread):
//   ConnectivityLayer layer(&services_hooks, &services, &log, settings);
//   wiring.hooks = &layer; wiring.fragmenter = &layer.fragmenter();
//   ProtocolEngine engine(wiring, ...); layer.attach(engine);
//   engine.install_network(...) ...; engine.finish_configuration();
//   layer.configure(publisher);   // the table, for the configured nodes
//   engine.start_main_loop();
// The layer must outlive the engine's use of it; every call comes on the engine's
// main thread (is_in_grace_period from any thread).
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <string>

#include "pulsard/connectivity/adapter_configuration.h"
#include "pulsard/connectivity/commit_fragment_wire.h"
#include "pulsard/connectivity/commit_fragments.h"
#include "pulsard/connectivity/connectivity_context.h"
#include "pulsard/connectivity/daemon_routing.h"
#include "pulsard/connectivity/daemon_routing_policy.h"
#include "pulsard/connectivity/grace_periods.h"
#include "pulsard/connectivity/hb_nct.h"
#include "pulsard/connectivity/node_connectivity.h"
#include "pulsard/connectivity/node_reachability.h"
#include "pulsard/membership/protocol_hooks.h"

struct ConnectivitySettings {
  std::uint32_t commit_fragment_size = COMMIT_FRAGMENT_SIZE;  // HB_COMMIT_FRAGMENT_SIZE
  DaemonRoutingPolicy routing;                                // the ports routed to
};

class ConnectivityLayer final : public ProtocolHooks {
 public:
  // services_hooks and services may be null (nothing reported); log may be null. All
  // given objects must outlive the layer.
  ConnectivityLayer(ProtocolHooks* services_hooks, ConnectivityServices* services, ProtocolLog* log,
                    const ConnectivitySettings& settings);
  ~ConnectivityLayer() override;
  ConnectivityLayer(const ConnectivityLayer&) = delete;
  ConnectivityLayer& operator=(const ConnectivityLayer&) = delete;

  CommitFragmenter& fragmenter() { return *fragments_; }
  // The engine this layer serves; call once, right after constructing it.
  void attach(ProtocolEngine& engine);
  // Builds the node connectivity table for the engine's configured nodes and
  // offsets, publishing through publisher (may be null; must outlive the layer).
  // Call after finish_configuration, again after a refresh changed the node set.
  void configure(RoutePublisher* publisher);
  // The source routing switches of the offsets (48 entries; must outlive the layer).
  void set_src_routing_enabled(const Hb_Boolean* flags);

  Hb_nct* nct() { return nct_.get(); }
  NodeConnectivity& connectivity() { return connectivity_; }
  NodeReachability& reachability() { return reachability_; }
  GracePeriods& grace() { return grace_; }
  AdapterConfigurationRelay& adapter_configuration() { return adapter_config_; }
  DaemonRouter& router() { return router_; }
  CommitFragments& fragments() { return *fragments_; }
  // A route from this node to node (what the client route request answers).
  bool route_to(int node, Hb_Source_Route& r, int& length);

  // ---- ProtocolHooks: served here ----
  bool is_in_grace_period() override { return grace_.is_in_grace_period(); }
  bool has_grace_period_expired() override { return grace_.has_grace_period_expired(); }
  void deactivate_grace_period() override { grace_.deactivate_grace_period(); }
  void config_id_grace_over() override { ctx_.hooks->config_id_grace_over(); }
  bool is_in_node_grace_period() override { return grace_.is_in_node_grace_period(); }
  bool has_node_grace_period_expired() override { return grace_.has_node_grace_period_expired(); }
  void deactivate_node_grace_period() override { grace_.deactivate_node_grace_period(); }
  void grace_req_satisfied(int offset) override { grace_.grace_req_satisfied(offset); }
  void handle_grace_request(int offset, const GSid_t& id, const GSgid_t& gid, const timeval& interval) override {
    grace_.handle_grace_request(offset, id, gid, interval);
  }
  void cleanup_graceList(int offset) override { grace_.cleanup_graceList(offset); }
  void grace_resend_expired(int offset) override { grace_.grace_resend_expired(offset); }

  void set_node_connections(int offset) override { connectivity_.set_node_connections(offset); }
  void delete_amg(int offset, const GSgid_t& gid) override;
  void set_node_connections_unstable(int offset) override { connectivity_.set_node_connections_unstable(offset); }
  void set_disabled_local_adapter_in_nct(int offset) override { connectivity_.set_disabled_local_adapter_in_nct(offset); }
  void group_in_doubt(int offset, const GSid_t& dead, const std::vector<GSid_t>& asked) override {
    connectivity_.group_in_doubt(offset, dead, asked);
  }
  void member_answered(int offset, std::uint32_t address) override { connectivity_.member_answered(offset, address); }
  void doubt_ended(int offset) override { connectivity_.doubt_ended(offset); }
  void send_node_connectivity(int offset) override { connectivity_.send_node_connectivity(offset); }
  void send_group_connectivity(int offset) override { connectivity_.send_group_connectivity(offset); }
  void compute_node_reachability() override { reachability_.compute_node_reachability(); }
  void publish_routes_again() override {
    if (nct_ != nullptr) nct_->publish_again();
  }
  int number_of_reachable_nodes() override { return reachability_.number_of_reachable_nodes(); }
  int configured_node_count() override;
  void handle_node_connectivity(int offset, const GSid_t& id, const GSgid_t& gid, const std::uint8_t* body,
                                std::size_t len, ByteOrder order) override {
    connectivity_.handle_node_connectivity(offset, id, gid, body, len, order);
  }
  void handle_group_connectivity(int offset, const GSgid_t& gid, const std::uint8_t* body, std::size_t len,
                                 ByteOrder order) override {
    connectivity_.handle_group_connectivity(offset, gid, body, len, order);
  }
  bool group_connectivity_for_relay(const std::uint8_t* body, std::size_t len, ByteOrder order,
                                    std::vector<std::uint8_t>& out) override;

  void handle_adapter_configuration_msg(int offset, const std::uint8_t* body, std::size_t len, version v,
                                        ByteOrder order) override {
    adapter_config_.handle_adapter_configuration_msg(offset, body, len, v, order);
  }
  void send_adapter_configuration(int offset, version v) override { adapter_config_.send_offset_configuration(offset, v); }
  bool adapter_configuration_for_relay(const std::uint8_t* body, std::size_t len, version v, ByteOrder order,
                                       std::vector<std::uint8_t>& out) override {
    return adapter_config_.for_relay(body, len, v, order, out);
  }

  void send_daemon_routing_message(int, const std::uint8_t* body, std::size_t len, ByteOrder order) override {
    router_.send_daemon_routing_message(body, len, order);
  }

  // ---- ProtocolHooks: passed to the services ----
  void adapter_notification(int offset, Hb_Adapter_Event event, const GSid_array& members) override {
    ctx_.hooks->adapter_notification(offset, event, members);
  }
  void node_membership_stable() override { ctx_.hooks->node_membership_stable(); }
  void update_monitoring() override { ctx_.hooks->update_monitoring(); }
  void handle_monitor(const packet_str& request) override { ctx_.hooks->handle_monitor(request); }
  void read_opctl() override { ctx_.hooks->read_opctl(); }
  std::string error_log(int offset, const char* name, const error_log_details& d) override {
    return ctx_.hooks->error_log(offset, name, d);
  }
  std::string hardware_address(std::uint32_t a) override { return ctx_.hooks->hardware_address(a); }
  void collect_resource_use() override { ctx_.hooks->collect_resource_use(); }
  void read_security_status_again() override { ctx_.hooks->read_security_status_again(); }
  void verify_main_thread_blocked() override { ctx_.hooks->verify_main_thread_blocked(); }
  void exit_daemon(int code) override { ctx_.hooks->exit_daemon(code); }
  timeval dead_man_switch_reset() override { return ctx_.hooks->dead_man_switch_reset(); }
  bool handle_enable_adapter(int offset) override { return ctx_.hooks->handle_enable_adapter(offset); }
  bool handle_disable_adapter(int offset) override { return ctx_.hooks->handle_disable_adapter(offset); }
  void resume_pending_simulated_death() override { ctx_.hooks->resume_pending_simulated_death(); }
  void execute_delayed_simulate_death() override { ctx_.hooks->execute_delayed_simulate_death(); }
  void stop_simulate_death() override { ctx_.hooks->stop_simulate_death(); }
  bool is_in_quiescent_state() override { return ctx_.hooks->is_in_quiescent_state(); }
  bool is_in_refresh_grace_period() override { return ctx_.hooks->is_in_refresh_grace_period(); }
  bool refresh_quiesce_must_ignore_message(int kind) override { return ctx_.hooks->refresh_quiesce_must_ignore_message(kind); }
  bool outgoing_instance_override(int kind, std::uint32_t& inst) override {
    return ctx_.hooks->outgoing_instance_override(kind, inst);
  }
  std::uint32_t machinesIdTmp() override { return ctx_.hooks->machinesIdTmp(); }
  void remember_diff_instance(std::uint32_t a, std::uint32_t i) override { ctx_.hooks->remember_diff_instance(a, i); }
  void refresh_checks() override { ctx_.hooks->refresh_checks(); }

 private:
  void nct_info(int catalog, const std::string& text);

  ProtocolHooks no_hooks_;
  ConnectivityServices no_services_;
  ConnectivityContext ctx_;
  GracePeriods grace_;
  NodeConnectivity connectivity_;
  NodeReachability reachability_;
  AdapterConfigurationRelay adapter_config_;
  DaemonRouter router_;
  std::unique_ptr<CommitFragments> fragments_;
  std::unique_ptr<Hb_nct> nct_;
  const Hb_Boolean* src_routing_enabled_ = nullptr;
};
