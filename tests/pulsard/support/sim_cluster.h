// An in-process cluster for the adapter membership protocol: one ProtocolEngine per
// simulated node, interface modules that repeat heartbeats and watch the upstream
// neighbour as the real ones do, and a network that carries the encoded packets
// between them under a virtual clock. Tests drop, delay and partition traffic, kill
// and restart nodes, and read what each node told its clients.
//
// A simulator that puts more of the daemon on each node (the connectivity layer)
// derives from World and adds what it needs through the protected hooks.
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

#include "pulsard/membership/packet_signer.h"
#include "pulsard/membership/protocol_engine.h"

namespace sim {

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

class World;

struct Options {
  int nodes = 3;
  int networks = 1;
  timeval heartbeat_interval{1, 0};  // T
  int sensitivity = 8;               // F
  bool broadcast = true;
  std::uint32_t mtu = 1500;  // of every simulated interface
  usec latency = 500;  // one way
  bool enable_config = false;
  std::size_t signature_bytes = 0;  // a test signature appended to every packet on the wire
  bool debug_dumps = false;         // the nodes run as with -d (records dumped to the log)
  // When set, each start of node i gets the signer this makes (the real packet
  // signing, say) instead of the test signature.
  std::function<std::unique_ptr<PacketSigner>(World&, int node)> make_signer;
};

// The per-node pieces wired into its engine (defined in the .cpp).
struct Node;

class World {
 public:
  explicit World(const Options& options);
  virtual ~World();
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
  // Seconds of the nodes' time of day (what packets carry as their build time).
  std::int64_t wall_seconds() const;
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

  const std::vector<Notification>& notifications() const { return notifications_; }
  // The first notification of event at node that lists member, at or after since.
  const Notification* first_notification(int node, Hb_Adapter_Event event, std::uint32_t member_address,
                                         usec since) const;
  // Recent log lines of node i (for failure messages).
  std::string log_tail(int i, std::size_t lines = 40) const;
  // Counts, on every node, the log lines holding phrase from now on (across
  // restarts); log_hits gives node i's count. The phrase is matched against the
  // message's kind and number and its text ("I 553: Base group").
  void watch_log(const std::string& phrase);
  unsigned long log_hits(int i, const std::string& phrase) const;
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
  void drain(int i);
  void schedule_pass(int i, usec at);
  // Node i's module sends a packet to its own loopback route (false: not taken).
  virtual bool loopback(int /*node*/, const std::uint8_t* /*p*/, std::size_t /*size*/) { return false; }

 protected:
  // Hooks of a derived simulator, in the order of a node's start: the old
  // engine is gone; the new one's wiring and settings may change; the engine
  // is made; each network is configured; the configuration is finished (the
  // main loop starts after).
  virtual void node_reset(int /*i*/) {}
  virtual void wire_node(int /*i*/, EngineWiring& /*wiring*/, EngineSettings& /*settings*/) {}
  virtual void engine_made(int /*i*/, ProtocolEngine& /*engine*/) {}
  virtual void configure_network(int /*i*/, int /*network*/, NetworkConfig& /*cfg*/) {}
  virtual void configured(int /*i*/, ProtocolEngine& /*engine*/) {}
  // Whether node's adapter on network sends and receives nothing.
  virtual bool cut_off(int /*node*/, int /*network*/) const { return false; }
  // A packet arriving for node, before its module sees it: true when the
  // derived simulator took it.
  virtual bool take_packet(int /*node*/, const WirePacket& /*packet*/) { return false; }

  // Node i's own hooks and log, for what a derived simulator wires around the
  // engine.
  ProtocolHooks& node_hooks(int i);
  ProtocolLog& node_log(int i);
  // Runs fn at `at` when node i is then still alive in the same incarnation.
  void at_node(int i, usec at, std::function<void()> fn);
  // Ends every node's engine (a derived simulator whose objects the engines use
  // calls it before those objects go).
  void end_engines();

 private:
  struct Event {
    usec at;
    unsigned long long seq;
    std::function<void()> fn;
    bool operator>(const Event& o) const { return at != o.at ? at > o.at : seq > o.seq; }
  };
  bool step(usec limit);
  bool reachable(int a, int b) const;
  int node_of_address(std::uint32_t address, int& network) const;

  Options options_;
  usec now_ = 1000000000LL;  // monotonic start, well away from 0
  unsigned long long seq_ = 0;
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::vector<Notification> notifications_;
  std::set<int> partition_;
  unsigned long packets_sent_ = 0;
};

}  // namespace sim
