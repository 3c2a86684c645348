/*
 * Joins a ConnectivityLayer to each node of the simulated cluster and records what the layers
 * report, so that tests can query it. For each node, wire_node has to run first, since engine_made
 * and configured use the layer it creates. Notifications, grace answers and port deliveries become
 * records stamped with simulated time. Daemon routing packets leave the ordinary packet path and
 * are recorded as a body delivered to a port.
 */
#include "conn_sim.h"

#include "hb_common/util/byte_order.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet.h"

namespace csim {

class SimServices final : public ConnectivityServices {
 public:
  SimServices(World& w, int node) : w_(w), node_(node) {}
  void node_notification(Hb_Adapter_Event event, const Hb_Boolean* nodes, const std::string& id) override {
    NodeEvent e{w_.now(), node_, event, {}, id};
    // The index of a set flag is the node number itself: flags 3 and 7 give the list 3, 7.
    for (int n = 0; n < kNodeCount; ++n)
      if (nodes[n]) e.nodes.push_back(n);
    w_.record(e);
  }
  std::string error_log_with_dumpfile(const char* name, const std::string& file, const std::string& assoc) override {
    // The entry is stored before the id is formed, so numbering starts at 1: the first error on
    // node 2 returns "ffdc-2-1".
    entries.push_back(std::string(name) + " file=" + file + " assoc=" + assoc);
    return "ffdc-" + std::to_string(node_) + "-" + std::to_string(entries.size());
  }
  int print_info_level() override { return w_.options().print_info_level; }
  std::string run_directory() override { return w_.options().run_directory; }
  bool grace_notification(GraceClient client, GraceAnswer answer, std::string& name, int& pid) override {
    name = "client";
    pid = static_cast<int>(client);
    w_.record(GraceAnswerRecord{w_.now(), node_, client, answer});
    return true;
  }
  std::vector<std::string> entries;

 private:
  World& w_;
  int node_;
};

World::World(const Options& options) : sim::World(options), options_(options) {
  for (int i = 0; i < options_.nodes; ++i) {
    services_.push_back(std::make_unique<SimServices>(*this, i));
    // The slot stays empty until wire_node fills it.
    layers_.emplace_back();
  }
}

// The engines hold plain pointers to the layers, so they must end here, before the members of this
// class are destroyed; the base destructor would run too late.
World::~World() { end_engines(); }

// Only the layer goes; the node's services object stays, and its error ids count on.
void World::node_reset(int i) { layers_[static_cast<std::size_t>(i)].reset(); }

void World::wire_node(int i, EngineWiring& wiring, EngineSettings& /*settings*/) {
  ConnectivitySettings cs;
  cs.commit_fragment_size = options_.commit_fragment_size;
  cs.routing = DaemonRoutingPolicy(options_.routing_ports);
  auto& layer = layers_[static_cast<std::size_t>(i)];
  layer = std::make_unique<ConnectivityLayer>(&node_hooks(i), services_[static_cast<std::size_t>(i)].get(),
                                              &node_log(i), cs);
  wiring.hooks = layer.get();
  wiring.fragmenter = &layer->fragmenter();
}

void World::engine_made(int i, ProtocolEngine& engine) { layer(i).attach(engine); }

void World::configure_network(int, int network, NetworkConfig& cfg) {
  cfg.non_ip = options_.non_ip_networks.count(network) != 0;
}

void World::configured(int i, ProtocolEngine& engine) {
  EngineScope scope(engine);
  layer(i).configure(nullptr);
}

bool World::loopback(int node, const std::uint8_t* p, std::size_t size) {
  if (size < PACKET_HEADER_SIZE) return false;
  // The port is the low 16 bits of the word at byte 44, loaded raw, unlike the body length in
  // take_packet, which is read in host order.
  const std::uint16_t port = static_cast<std::uint16_t>(load_raw32(p + 44) & 0xFFFF);
  record(PortDelivery{now(), node, port, std::vector<std::uint8_t>(p + PACKET_HEADER_SIZE, p + size), true});
  return true;
}

// True means the packet was a routing message, even when it is too short or its stated body runs
// past the end and nothing is recorded.
bool World::take_packet(int node, const WirePacket& packet) {
  if (packet.kind != DAEMON_ROUTING_PRM_MESSAGE) return false;
  // The module sends only the body, to the port in the low bits of to_group.
  const std::uint8_t* bytes = packet.bytes.data();
  const std::size_t n = packet.bytes.size();
  if (n < PACKET_HEADER_SIZE) return true;
  const std::uint16_t port = static_cast<std::uint16_t>(load_raw32(bytes + 44) & 0xFFFF);
  const std::uint32_t body = load_u32(bytes + 12, kHostOrder);
  if (PACKET_HEADER_SIZE + body > n) return true;
  PortDelivery d{now() + options_.latency, node, port,
                 std::vector<std::uint8_t>(bytes + PACKET_HEADER_SIZE, bytes + PACKET_HEADER_SIZE + body), false};
  // The delivery is captured by value because the lambda runs after the latency, when this call's
  // locals are gone.
  at_node(node, now() + options_.latency, [this, d] { record(d); });
  return true;
}

ConnectivityLayer& World::layer(int i) { return *layers_[static_cast<std::size_t>(i)]; }

const NodeEvent* World::first_node_event(int node, Hb_Adapter_Event event, int node_number, usec since) const {
  for (const NodeEvent& e : node_events_) {
    // An event exactly at since still counts.
    if (e.node != node || e.event != event || e.at < since) continue;
    for (int n : e.nodes)
      if (n == node_number) return &e;
  }
  return nullptr;
}

std::vector<std::uint32_t> World::route(int i, int n) {
  std::vector<std::uint32_t> hops;
  with_node(i, [&](ProtocolEngine&, ConnectivityLayer& l) {
    Hb_Source_Route r{};
    int length = 0;
    if (l.route_to(n, r, length))
      for (int k = 0; k < length && k < kMaxRouteHops; ++k) hops.push_back(r.address[k]);
  });
  return hops;
}

// The inner block closes the engine's scope before drain runs.
void World::with_node(int i, const std::function<void(ProtocolEngine&, ConnectivityLayer&)>& fn) {
  {
    EngineScope scope(engine(i));
    fn(engine(i), layer(i));
  }
  drain(i);
}

bool World::reaches(int i, int n) { return layer(i).reachability().is_reachable(n); }

}  // namespace csim
