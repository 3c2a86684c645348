// An in-process cluster of topology daemons with their connectivity layer: one
// ProtocolEngine and one ConnectivityLayer per simulated node, interface modules that
// repeat heartbeats and watch the upstream neighbour as the real ones do, and a
// network that carries the encoded packets between them under a virtual clock. Tests
// cut single adapters, partition nodes, kill and restart them, and read what each
// node told its clients: adapter and node events, grace answers, routed payloads.
//
// Node i has on network k the adapter 10.(k+1).0.(i+1)/24 and node number i+1. Every
// run is bounded in virtual time; nothing here touches the host's network.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <set>
#include <string>
#include <vector>

#include "pulsard/connectivity/connectivity_layer.h"
#include "pulsard/membership/protocol_engine.h"

namespace csim {

// Microseconds of virtual time.
using usec = long long;

inline usec to_usec(const timeval& t) { return static_cast<usec>(t.tv_sec) * 1000000 + t.tv_usec; }
inline timeval to_timeval(usec u) { return timeval{static_cast<time_t>(u / 1000000), static_cast<suseconds_t>(u % 1000000)}; }

struct Notification {
  usec at;
  int node;
  int offset;
  Hb_Adapter_Event event;
  std::vector<GSid_t> members;
};

// One packet on the simulated wire.
struct WirePacket {
  int from_node;
  int network;
  std::uint32_t source;
  std::uint32_t destination;
  int kind;
  std::vector<std::uint8_t> bytes;
};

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

struct Options {
  int nodes = 3;
  int networks = 1;
  std::uint32_t commit_fragment_size = COMMIT_FRAGMENT_SIZE;
  std::set<std::uint16_t> routing_ports{7001};
  timeval max_grace{3600, 0};         // what a leader grants
  timeval engine_max_grace{3600, 0};  // what a commit may carry
  int print_info_level = 1;
  std::string run_directory;  // for dump files; empty: none written
  // Networks (by index) that are serial (non-IP) links.
  std::set<int> non_ip_networks;
  timeval heartbeat_interval{1, 0};  // T
  int sensitivity = 8;               // F
  bool broadcast = true;
  usec latency = 500;  // one way
  bool enable_config = false;
  std::size_t signature_bytes = 0;  // a test signature appended to every packet on the wire
};

class World;

// The per-node pieces wired into its engine (defined in the .cpp).
struct Node;

class World {
 public:
  explicit World(const Options& options);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Creates and starts node i (a fresh engine; a restart is a new incarnation).
  void start_node(int i);
  void start_all();
  // The node stops at once: no more passes, packets to and from it are lost.
  void kill_node(int i);
  bool alive(int i) const;

  // Runs events until virtual time reaches now + seconds.
  void run_for(double seconds);
  // Runs until pred holds (checked after every event) or seconds of virtual time
  // pass; returns whether pred held.
  bool run_until(const std::function<bool()>& pred, double seconds);

  usec now() const { return now_; }
  double now_seconds() const { return static_cast<double>(now_) / 1e6; }

  ProtocolEngine& engine(int i);
  const server_state& state(int i, int network = 0);
  int nodes() const { return options_.nodes; }
  const Options& options() const { return options_; }

  std::uint32_t address(int node, int network = 0) const;
  GSid_t adapter_id(int node, int network = 0);

  // Every node alive in one group of exactly the alive nodes, with one group id.
  bool converged(int network = 0, bool require_stable = true);

  // Hands raw bytes to node i's engine as if its module on network received them from
  // source.
  void inject(int node, const std::vector<std::uint8_t>& bytes, std::uint32_t source, int network = 0);

  // Traffic control: a packet is lost when the filter returns true.
  std::function<bool(const WirePacket&)> drop_filter;
  // Nodes in side cannot talk to nodes outside it (empty: no partition).
  void partition(const std::set<int>& side) { partition_ = side; }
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

  const std::vector<Notification>& notifications() const { return notifications_; }
  // The first notification of event at node that lists member, at or after since.
  const Notification* first_notification(int node, Hb_Adapter_Event event, std::uint32_t member_address,
                                         usec since) const;
  // Recent log lines of node i (for failure messages).
  std::string log_tail(int i, std::size_t lines = 40) const;
  unsigned long packets_sent() const { return packets_sent_; }
  // Size of the heartbeat packet node i's module repeats on network k (0 when none).
  std::size_t heartbeat_size(int i, int network = 0) const;
  // Packets node i's modules were asked to send.
  unsigned long module_sends(int i) const;

  // ---- used by the node pieces ----
  void schedule(usec at, std::function<void()> fn);
  void transmit(int from_node, int network, std::uint32_t source, const std::uint8_t* bytes, std::size_t n,
                std::uint32_t destination);
  void record(const Notification& n) { notifications_.push_back(n); }
  void record(const NodeEvent& e) { node_events_.push_back(e); }
  void record(const PortDelivery& d) { port_deliveries_.push_back(d); }
  void record(const GraceAnswerRecord& g) { grace_answers_.push_back(g); }
  void drain(int i);
  void schedule_pass(int i, usec at);

 private:
  struct Event {
    usec at;
    unsigned long long seq;
    std::function<void()> fn;
    bool operator>(const Event& o) const { return at != o.at ? at > o.at : seq > o.seq; }
  };
  bool step(usec limit);
  bool reachable(int a, int b) const;
  bool cut_off(int node, int network) const { return cuts_.count({node, network}) != 0; }
  int node_of_address(std::uint32_t address, int& network) const;

  Options options_;
  usec now_ = 1000000000LL;  // monotonic start, well away from 0
  unsigned long long seq_ = 0;
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<Notification> notifications_;
  std::set<int> partition_;
  std::set<std::pair<int, int>> cuts_;
  std::vector<NodeEvent> node_events_;
  std::vector<PortDelivery> port_deliveries_;
  std::vector<GraceAnswerRecord> grace_answers_;
  unsigned long packets_sent_ = 0;
};

}  // namespace csim
