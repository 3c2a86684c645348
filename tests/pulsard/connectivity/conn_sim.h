// An in-process cluster of topology daemons with their connectivity layer: the
// membership simulator (sim_cluster.h) with one ConnectivityLayer per simulated node
// between its engine and its clients. Tests cut single adapters, partition nodes,
// kill and restart them, and read what each node told its clients: adapter and node
// events, grace answers, routed payloads.
//
// Node i has on network k the adapter 10.(k+1).0.(i+1)/24 and node number i+1. Every
// run is bounded in virtual time; nothing here touches the host's network.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pulsard/connectivity/connectivity_layer.h"
#include "sim_cluster.h"

namespace csim {

using sim::Notification;
using sim::to_timeval;
using sim::to_usec;
using sim::usec;
using sim::WirePacket;

// A node event as a node told its clients.
struct NodeEvent {
  usec at;
  int node;  // the reporting simulated node (index)
  Hb_Adapter_Event event;
  std::vector<int> nodes;  // node numbers
  std::string ffdc_id;
};

// A payload handed to a reliable-messaging port.
struct PortDelivery {
  usec at;
  int node;  // the receiving simulated node (index)
  std::uint16_t port;
  std::vector<std::uint8_t> payload;
  bool loopback;
};

struct GraceAnswerRecord {
  usec at;
  int node;
  GraceClient client;
  GraceAnswer answer;
};

struct Options : sim::Options {
  std::uint32_t commit_fragment_size = COMMIT_FRAGMENT_SIZE;
  std::set<std::uint16_t> routing_ports{7001};
  int print_info_level = 1;
  std::string run_directory;  // for dump files; empty: none written
  // Networks (by index) that are serial (non-IP) links.
  std::set<int> non_ip_networks;
};

// The connectivity services of one node (defined in the .cpp).
class SimServices;

class World : public sim::World {
 public:
  explicit World(const Options& options);
  ~World() override;

  const Options& options() const { return options_; }

  // Node i's adapter on network k sends and receives nothing while cut.
  void cut(int node, int network) { cuts_.insert({node, network}); }
  void heal(int node, int network) { cuts_.erase({node, network}); }

  ConnectivityLayer& layer(int i);
  const std::vector<NodeEvent>& node_events() const { return node_events_; }
  // The first node event of the kind at node that lists node_number, at or after since.
  const NodeEvent* first_node_event(int node, Hb_Adapter_Event event, int node_number, usec since) const;
  const std::vector<PortDelivery>& port_deliveries() const { return port_deliveries_; }
  const std::vector<GraceAnswerRecord>& grace_answers() const { return grace_answers_; }
  // The hop addresses of node i's route to node number n (empty when none).
  std::vector<std::uint32_t> route(int i, int n);
  // Runs fn on node i's main thread context (an engine scope).
  void with_node(int i, const std::function<void(ProtocolEngine&, ConnectivityLayer&)>& fn);
  // Whether node i currently counts node number n reachable.
  bool reaches(int i, int n);

  // ---- used by the node pieces ----
  using sim::World::record;
  void record(const NodeEvent& e) { node_events_.push_back(e); }
  void record(const PortDelivery& d) { port_deliveries_.push_back(d); }
  void record(const GraceAnswerRecord& g) { grace_answers_.push_back(g); }
  bool loopback(int node, const std::uint8_t* p, std::size_t size) override;

 protected:
  void node_reset(int i) override;
  void wire_node(int i, EngineWiring& wiring, EngineSettings& settings) override;
  void engine_made(int i, ProtocolEngine& engine) override;
  void configure_network(int i, int network, NetworkConfig& cfg) override;
  void configured(int i, ProtocolEngine& engine) override;
  bool cut_off(int node, int network) const override { return cuts_.count({node, network}) != 0; }
  bool take_packet(int node, const WirePacket& packet) override;

 private:
  Options options_;
  std::vector<std::unique_ptr<SimServices>> services_;
  std::vector<std::unique_ptr<ConnectivityLayer>> layers_;  // outlive the engines
  std::set<std::pair<int, int>> cuts_;
  std::vector<NodeEvent> node_events_;
  std::vector<PortDelivery> port_deliveries_;
  std::vector<GraceAnswerRecord> grace_answers_;
};

}  // namespace csim
