/*
 * Runs several protocol engines in one process under a virtual clock: a priority queue of timed
 * events stands in for sockets, timers and threads. Starting a node wires a fresh engine to its
 * clock, log, hooks, interfaces, signer and module port, then plans its first pass. From there a
 * loop of events drives everything: a pass or an arriving packet enters the engine, the engine's
 * sends go through the port to the simulated network, and the network schedules their arrival
 * after the latency. Events carry the incarnation and often a generation number, and do nothing
 * when either is out of date.
 */
#include "sim_cluster.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

#include "pulsard/membership/id_text.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet.h"
#include "hb_common/util/byte_order.h"

namespace sim {

namespace {

// Virtual time starts at 1000000000 usec, so the offset makes the wall clock start at exactly
// 1700000000 seconds, the same in each run.
constexpr usec kWallOffset = 1700000000LL * 1000000 - 1000000000LL;  // virtual wall = now + offset
constexpr usec kModuleStartDelay = 10000;
constexpr std::uint32_t kMask = 0xFFFFFF00u;  // /24, host order

}  // namespace

// The clock of one node. Waits of the engine (making instance numbers) move only this
// node's clock ahead, as a sleeping process would not hold up the others.
class SimClock final : public ProtocolClock {
 public:
  // The skew belongs to the Node, which outlives its engines, so a restarted node keeps the lead
  // it has gathered and its clocks do not jump back.
  explicit SimClock(World& w) : w_(w) {}
  timeval monotonic_now() override { return to_timeval(w_.now() + skew_); }
  timeval wall_now() override { return to_timeval(w_.now() + skew_ + kWallOffset); }
  // Returns at once: the wait is only added to the skew, which shifts both clocks by the same
  // amount. Events are still ordered by World's own time. Zero and negative waits change nothing,
  // so the skew cannot shrink.
  void sleep_usec(long u) override {
    if (u > 0) skew_ += u;
  }

 private:
  World& w_;
  usec skew_ = 0;
};

class SimLog final : public ProtocolLog {
 public:
  void info(int offset, int catalog, const std::string& text) override { add(offset, "I", catalog, text); }
  void error(int offset, const char*, int catalog, const std::string& text) override { add(offset, "E", catalog, text); }
  void trace(int offset, const char* fn, const std::string& text) override { add(offset, fn, 0, text); }
  bool debug_enabled() override { return debug; }
  void tunables(int offset, const offset_timing& t) override {
    add(offset, "I", 730,
        "Timer intervals used by offset " + std::to_string(offset) + ": HEARTBEAT Send Interval " +
            std::to_string(t.Thbeat_send_interval.tv_sec) + "." + std::to_string(t.Thbeat_send_interval.tv_usec / 1000) +
            "\n");
  }
  // The common end of the log calls. A trace line carries the function name as its tag and 0 as
  // its number, so it can be watched for in the same way as a numbered message.
  void add(int offset, const char* tag, int catalog, const std::string& text) {
    // A watched phrase may name the message too: "I 553: Base group".
    const std::string kind = std::string(tag) + " " + std::to_string(catalog) + ": ";
    // The offset prefix is stored but is not part of what watched phrases are matched against.
    // Only the newest 400 lines stay, while the hit counts also cover lines already dropped.
    lines.push_back("[" + std::to_string(offset) + "] " + kind + text);
    if (lines.size() > 400) lines.pop_front();
    // A phrase counts once per line, however often the line repeats it.
    for (auto& [phrase, hits] : watched)
      if ((kind + text).find(phrase) != std::string::npos) ++hits;
  }
  std::deque<std::string> lines;
  std::map<std::string, unsigned long> watched;  // phrase -> lines that held it
  bool debug = false;
};

class SimHooks final : public ProtocolHooks {
 public:
  SimHooks(World& w, int node) : w_(w), node_(node) {}
  void adapter_notification(int offset, Hb_Adapter_Event event, const GSid_array& members) override {
    Notification n{w_.now(), node_, offset, event, {}};
    // last_id is the index of the last member, not a count: 2 means three members, and -1 copies
    // none.
    for (int i = 0; i <= members.last_id; ++i) n.members.push_back(members.id[i]);
    w_.record(n);
  }

 private:
  World& w_;
  int node_;
};

class SimInterfaces final : public LocalInterfaces {
 public:
  SimInterfaces(World& w, int node, bool broadcast) : w_(w), node_(node), broadcast_(broadcast) {}
  // Answers only for the node's own addresses. For another node's address it returns false and
  // leaves out untouched.
  bool find(std::uint32_t address, local_interface& out) override {
    for (int k = 0; k < w_.options().networks; ++k) {
      if (w_.address(node_, k) != address) continue;
      std::memset(&out, 0, sizeof out);
      std::snprintf(out.name, sizeof out.name, "sim%d", k);
      out.alias_address = address;
      out.subnet_mask = htonl(kMask);
      out.mtu_size = w_.options().mtu;
      out.broadcast_capable = broadcast_;
      return true;
    }
    return false;
  }

 private:
  World& w_;
  int node_;
  bool broadcast_;
};

// A stand-in signature: the sum of the packet's bytes, repeated to the length asked.
class SimSigner final : public PacketSigner {
 public:
  explicit SimSigner(std::size_t n) : n_(n) {}
  std::size_t sig_overhead() const override { return n_; }
  bool is_encrypting() const override { return n_ != 0; }
  // Appends n_ copies of the checksum and returns the new length: 100 bytes with a 16 byte
  // signature become 116. Returns 0 when capacity cannot hold the result; with no signature
  // configured the length comes back unchanged.
  std::size_t sign(std::uint8_t* p, std::size_t n, std::size_t capacity) override {
    if (n_ == 0) return n;
    if (capacity < n + n_) return 0;
    const std::uint8_t s = sum(p, n);
    std::memset(p + n, s, n_);
    return n + n_;
  }
  // Recomputes the checksum over all but the last n_ bytes and compares each trailing byte with
  // it. On failure n keeps its value; on success it shrinks to the body, for example from 116 to
  // 100.
  bool authenticate(std::uint8_t* p, std::size_t& n, long& late) override {
    late = 0;
    if (n_ == 0) return true;
    if (n < PACKET_HEADER_SIZE + n_) return false;
    const std::size_t body = n - n_;
    const std::uint8_t s = sum(p, body);
    for (std::size_t i = body; i < n; ++i)
      if (p[i] != s) return false;
    n = body;  // the checked packet goes on without its signature
    return true;
  }

 private:
  static std::uint8_t sum(const std::uint8_t* p, std::size_t n) {
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) v += p[i];
    // The low bit is forced on so that the checksum is not zero, and a trailer of zero bytes does
    // not pass. A byte sum of 0x1FE gives 0xFF.
    return static_cast<std::uint8_t>(v | 1);
  }
  std::size_t n_;
};

// The interface module of one adapter: repeats the stored heartbeat, watches the
// upstream neighbour's heartbeats and passes every other packet to the engine.
struct SimAdapter {
  int network = 0;
  std::uint32_t address = 0;
  bool open = true;
  // heartbeating
  std::vector<std::uint8_t> hb;
  std::uint32_t hb_to = 0;
  usec hb_interval = 0;
  // Number of the current heartbeating. Raising it cancels the beat still in the event queue,
  // which carries the old number; events cannot be taken out of the queue.
  unsigned hb_gen = 0;
  // monitoring
  bool monitored = false;
  std::uint32_t upstream = 0;
  GSgid_t group{};
  usec check_interval = 0;
  int sensitivity = 0;
  std::uint32_t machines_inst = 0;
  bool got_hb = false;
  // Checks in a row without a watched heartbeat; one heartbeat sets it back to 0.
  int missed = 0;
  // Does for the pending monitor check what hb_gen does for the pending beat.
  unsigned mon_gen = 0;
};

struct Node {
  int index;
  // Raised both by a start and by a kill, so events made for an earlier life of the node can be
  // told apart even after it runs again.
  unsigned incarnation = 0;
  bool alive = false;
  SimClock clock;
  SimLog log;
  SimHooks hooks;
  SimInterfaces interfaces;
  SimSigner signer;
  std::unique_ptr<PacketSigner> made_signer;  // Options::make_signer's, for this start
  std::vector<SimAdapter> adapters;
  unsigned long module_sends = 0;
  class Port;
  std::unique_ptr<Port> port;
  // Declared after the clock, log, hooks, interfaces, signers and port it holds pointers to, so
  // that it is destroyed before them.
  std::unique_ptr<ProtocolEngine> engine;
  // When the planned pass is due. drain() compares new deadlines with it and replaces the pass
  // only by an earlier one.
  usec next_pass = 0;
  unsigned pass_gen = 0;
  Node(World& w, int i, const Options& o)
      : index(i), clock(w), hooks(w, i), interfaces(w, i, o.broadcast), signer(o.signature_bytes) {
    log.debug = o.debug_dumps;
  }
  SimAdapter* adapter_at(std::uint32_t address) {
    for (SimAdapter& a : adapters)
      if (a.address == address) return &a;
    return nullptr;
  }
};

class Node::Port final : public ModulePort {
 public:
  Port(World& w, Node& n) : w_(w), n_(n) {}

  bool send_msg(std::uint32_t local, const std::uint8_t* p, std::size_t size, std::uint32_t to) override {
    SimAdapter* a = n_.adapter_at(local);
    if (a == nullptr || !a->open || !n_.alive) return false;
    // Counts what the engine handed over, even if the network then loses it. Repeated heartbeats
    // go straight to transmit() and are not counted.
    ++n_.module_sends;
    w_.transmit(n_.index, a->network, local, p, size, to);
    return true;
  }

  // Keeps its own copy of the packet, which beat() repeats until the generation changes. Calling
  // it again replaces the packet and ends the earlier series. The first beat is an event at the
  // present time, so nothing is sent from inside this call.
  void start_hb(std::uint32_t local, const std::uint8_t* p, std::size_t size, std::uint32_t to,
                timeval interval) override {
    SimAdapter* a = n_.adapter_at(local);
    if (a == nullptr) return;
    a->hb.assign(p, p + size);
    a->hb_to = to;
    // At least 1 ms: an interval of 0 would put each next beat at the same virtual time, and the
    // event loop would never get past it.
    a->hb_interval = std::max<usec>(to_usec(interval), 1000);
    const unsigned gen = ++a->hb_gen;
    beat(local, gen, w_.now());
  }

  void stop_hb(std::uint32_t local) override {
    if (SimAdapter* a = n_.adapter_at(local)) ++a->hb_gen;
  }

  // Starts a new watch and makes the checks of an earlier one void. A heartbeat seen before this
  // call does not count, and the first check comes one full interval later, so the neighbour has
  // that long to be heard.
  void start_monitor(std::uint32_t local, std::uint32_t upstream, const GSgid_t& group, timeval check_interval,
                     int sensitivity, std::uint32_t machinesInst) override {
    SimAdapter* a = n_.adapter_at(local);
    if (a == nullptr) return;
    a->monitored = true;
    a->upstream = upstream;
    a->group = group;
    a->check_interval = std::max<usec>(to_usec(check_interval), 1000);
    a->sensitivity = sensitivity;
    a->machines_inst = machinesInst;
    a->got_hb = false;
    a->missed = 0;
    const unsigned gen = ++a->mon_gen;
    check(local, gen, w_.now() + a->check_interval);
  }

  void stop_monitor(std::uint32_t local) override {
    if (SimAdapter* a = n_.adapter_at(local)) {
      a->monitored = false;
      ++a->mon_gen;
    }
  }

  bool is_open(std::uint32_t local) override {
    SimAdapter* a = n_.adapter_at(local);
    return a != nullptr && a->open && n_.alive;
  }

  bool send_msg_to_loopback(const std::uint8_t* p, std::size_t size) override {
    return n_.alive && w_.loopback(n_.index, p, size);
  }

  void start_module(int offset) override { report_up_later(offset); }
  // Ends heartbeating and monitoring as well as closing. Reopening brings back neither: the engine
  // has to start them again.
  void close_module(std::uint32_t local) override {
    if (SimAdapter* a = n_.adapter_at(local)) {
      a->open = false;
      ++a->hb_gen;
      ++a->mon_gen;
      a->monitored = false;
    }
  }
  void reopen_module(int offset) override {
    if (offset < 0 || offset >= static_cast<int>(n_.adapters.size())) return;
    n_.adapters[static_cast<std::size_t>(offset)].open = true;
    report_up_later(offset);
  }

  // A packet for adapter local arrived from source.
  void receive(std::uint32_t local, const std::vector<std::uint8_t>& bytes, std::uint32_t source) {
    SimAdapter* a = n_.adapter_at(local);
    if (a == nullptr || !a->open || !n_.alive) return;
    // A heartbeat of the watched group is only noted for the next check and does not reach the
    // engine. Other packets, including heartbeats that do not match, are delivered.
    if (a->monitored && is_watched_heartbeat(*a, bytes)) {
      a->got_hb = true;
      return;
    }
    n_.engine->deliver_packet(bytes.data(), bytes.size(), source);
    // Delivery may leave messages in the engine's local queue or set a nearer deadline; drain()
    // handles both before the next event.
    w_.drain(n_.index);
  }

 private:
  // Reads the fields in place at fixed byte offsets, so it has to change together with the packet
  // layout. Both group ids in the packet and the instance must match the values given to
  // start_monitor, so a heartbeat from an earlier group does not keep the watch satisfied.
  bool is_watched_heartbeat(const SimAdapter& a, const std::vector<std::uint8_t>& b) {
    if (b.size() < PACKET_HEADER_SIZE) return false;
    const std::int32_t kind = static_cast<std::int32_t>(load_u32(b.data() + 8, kHostOrder));
    if (kind != HEART_BEAT) return false;
    GSgid_t from{{load_raw32(b.data() + 28), load_u32(b.data() + 32, kHostOrder)}};
    GSgid_t to{{load_raw32(b.data() + 44), load_u32(b.data() + 48, kHostOrder)}};
    const std::uint32_t inst = load_u32(b.data() + 72, kHostOrder);
    return from == a.group && to == a.group && inst == a.machines_inst;
  }

  // The report comes as an event 10 ms later, not from inside the engine's own call. It is dropped
  // if the node has died or restarted by then.
  void report_up_later(int offset) {
    const unsigned inc = n_.incarnation;
    Node* n = &n_;
    World* w = &w_;
    w_.schedule(w_.now() + kModuleStartDelay, [n, w, inc, offset] {
      if (!n->alive || n->incarnation != inc) return;
      n->engine->adapter_reported_up(offset);
      w->drain(n->index);
    });
  }

  // Each beat schedules the next, so one lost link ends the series.
  void beat(std::uint32_t local, unsigned gen, usec at) {
    const unsigned inc = n_.incarnation;
    Node* n = &n_;
    World* w = &w_;
    w_.schedule(at, [this, n, w, inc, local, gen] {
      // This test has to come first. A restart replaces the port, so an old event's this may be
      // gone, while the Node lives as long as the World. Generations alone would not do, since a
      // restart makes new adapters that count from 0 again.
      if (!n->alive || n->incarnation != inc) return;
      SimAdapter* a = n->adapter_at(local);
      if (a == nullptr || a->hb_gen != gen || !a->open) return;
      w->transmit(n->index, a->network, local, a->hb.data(), a->hb.size(), a->hb_to);
      beat(local, gen, w->now() + a->hb_interval);
    });
  }

  // Runs once per check interval and schedules itself again until the neighbour counts as dead.
  // With an interval of 1 s, a sensitivity of 8 and no heartbeat at all, missed reaches 8 at the
  // eighth check, 8 s after start_monitor, and the report is made.
  void check(std::uint32_t local, unsigned gen, usec at) {
    const unsigned inc = n_.incarnation;
    Node* n = &n_;
    World* w = &w_;
    w_.schedule(at, [this, n, w, inc, local, gen] {
      if (!n->alive || n->incarnation != inc) return;
      SimAdapter* a = n->adapter_at(local);
      if (a == nullptr || a->mon_gen != gen || !a->monitored) return;
      if (a->got_hb) {
        a->got_hb = false;
        a->missed = 0;
      } else if (++a->missed >= a->sensitivity) {
        // Cleared before the engine is told, since the engine may start a new watch from inside
        // the report. Returning without another check makes this one report per start_monitor.
        a->monitored = false;
        ++a->hb_gen;  // the local adapter is up: the neighbour is reported, heartbeating stops
        n->engine->neighbour_reported_dead(a->network);
        w->drain(n->index);
        return;
      }
      check(local, gen, w->now() + a->check_interval);
    });
  }

  World& w_;
  Node& n_;
};

// Only builds the nodes. Until start_node() has run, a node has no engine or port, so engine(),
// state() and inject() must not be used on it.
World::World(const Options& options) : options_(options) {
  for (int i = 0; i < options_.nodes; ++i) nodes_.push_back(std::make_unique<Node>(*this, i, options_));
}

// Defined here because destroying the nodes needs the full Node type, which the header only
// declares.
World::~World() = default;

std::uint32_t World::address(int node, int network) const {
  // Node 2 on network 0 gets 10.1.0.3. Node index 254 would get the host part 255, which
  // transmit() takes for a broadcast, so a cluster can have at most 254 nodes.
  return htonl(0x0A000000u | (static_cast<std::uint32_t>(network + 1) << 16) | static_cast<std::uint32_t>(node + 1));
}

GSid_t World::adapter_id(int node, int network) {
  return nodes_[static_cast<std::size_t>(node)]->engine->state(network).my_id;
}

// Also restarts a running node without a kill. The old engine goes first, because it still points
// to the port and signer replaced below and perhaps to objects that a derived simulator drops in
// node_reset().
void World::start_node(int i) {
  Node& n = *nodes_[static_cast<std::size_t>(i)];
  n.engine.reset();
  node_reset(i);
  ++n.incarnation;
  // Set, like the incarnation, before the engine is made: the port refuses sends from a node that
  // is not alive, and events scheduled during configuration must carry the new incarnation to run.
  n.alive = true;
  // Only the lines are cleared. Watched phrases with their counts and module_sends go on across
  // restarts.
  n.log.lines.clear();
  n.adapters.clear();
  for (int k = 0; k < options_.networks; ++k) {
    SimAdapter a;
    a.network = k;
    a.address = address(i, k);
    n.adapters.push_back(a);
  }
  n.port = std::make_unique<Node::Port>(*this, n);
  EngineWiring wiring;
  wiring.clock = &n.clock;
  wiring.modules = n.port.get();
  wiring.log = &n.log;
  wiring.hooks = &n.hooks;
  wiring.interfaces = &n.interfaces;
  wiring.signer = &n.signer;
  if (options_.make_signer) {
    n.made_signer = options_.make_signer(*this, i);
    wiring.signer = n.made_signer.get();
  }
  EngineSettings settings;
  settings.my_node_number = static_cast<std::int16_t>(i + 1);
  settings.machinesId = 7;
  settings.machinesInst = 1;
  // Called once the defaults are in place, so a derived simulator can replace any of them, the
  // signer included, before the engine sees them.
  wire_node(i, wiring, settings);
  n.engine = std::make_unique<ProtocolEngine>(wiring, settings);
  engine_made(i, *n.engine);
  for (int k = 0; k < options_.networks; ++k) {
    NetworkConfig cfg;
    cfg.offset = k;
    cfg.netname = "simnet_" + std::to_string(k);
    cfg.nettype = "ether";
    cfg.subnet_mask = htonl(kMask);
    cfg.broadcast_enabled = options_.broadcast;
    cfg.enable_config = options_.enable_config;
    // Describes one node's adapter on network k. Every node builds its records the same way, so
    // all of them agree on numbers, names and addresses; the node itself goes into myself and is
    // left out of others.
    auto record = [&](int node) {
      ccst_node c{};
      c.number = node + 1;
      std::snprintf(c.type, sizeof c.type, "sim%d", k);
      std::snprintf(c.name, sizeof c.name, "node%d", node);
      c.defined = c.address = address(node, k);
      return c;
    };
    cfg.myself = record(i);
    for (int j = 0; j < options_.nodes; ++j)
      if (j != i) cfg.others.push_back(record(j));
    cfg.tunables.per_offset_frequency = options_.heartbeat_interval;
    cfg.tunables.per_offset_sensitivity = options_.sensitivity;
    configure_network(i, k, cfg);
    n.engine->install_network(cfg);
  }
  n.engine->finish_configuration();
  configured(i, *n.engine);
  n.engine->start_main_loop();
  schedule_pass(i, now_ + 1000);
}

void World::start_all() {
  for (int i = 0; i < options_.nodes; ++i) start_node(i);
}

// The engine object stays until the next start, so the dead node's last state can still be read.
// Its pending events stay in the queue and do nothing when their time comes.
void World::kill_node(int i) {
  Node& n = *nodes_[static_cast<std::size_t>(i)];
  n.alive = false;
  ++n.incarnation;
}

ProtocolHooks& World::node_hooks(int i) { return nodes_[static_cast<std::size_t>(i)]->hooks; }

ProtocolLog& World::node_log(int i) { return nodes_[static_cast<std::size_t>(i)]->log; }

// The incarnation is taken now, not at the due time, so work planned for a node that is dead at
// this moment does not run even if the node is started before then.
void World::at_node(int i, usec at, std::function<void()> fn) {
  Node* np = nodes_[static_cast<std::size_t>(i)].get();
  const unsigned inc = np->incarnation;
  schedule(at, [np, inc, fn = std::move(fn)] {
    if (np->alive && np->incarnation == inc) fn();
  });
}

// Leaves the nodes marked alive, so no events may run afterwards: passes and deliveries would use
// engines that are gone.
void World::end_engines() {
  for (auto& n : nodes_) n->engine.reset();
}

// Leaves out the skew of the single nodes, whose own clocks may be ahead of this.
std::int64_t World::wall_seconds() const { return (now_ + kWallOffset) / 1000000; }

bool World::alive(int i) const { return nodes_[static_cast<std::size_t>(i)]->alive; }

ProtocolEngine& World::engine(int i) { return *nodes_[static_cast<std::size_t>(i)]->engine; }

const server_state& World::state(int i, int network) { return engine(i).state(network); }

// The sequence number orders events due at the same time by when they were scheduled, which makes
// runs repeatable.
void World::schedule(usec at, std::function<void()> fn) { events_.push(Event{at, seq_++, std::move(fn)}); }

// Plans the node's one valid pass. Raising pass_gen makes any pass planned before void, so moving
// a pass forward does not leave two chains running.
void World::schedule_pass(int i, usec at) {
  Node& n = *nodes_[static_cast<std::size_t>(i)];
  n.next_pass = at;
  const unsigned gen = ++n.pass_gen;
  const unsigned inc = n.incarnation;
  Node* np = &n;
  schedule(at, [this, np, gen, inc] {
    if (!np->alive || np->incarnation != inc || np->pass_gen != gen) return;
    np->engine->check_state_3p();
    drain(np->index);
    // Sleeps as long as the engine asks, but at most 1 s of virtual time.
    const usec wait = std::min<usec>(to_usec(np->engine->get_wait_interval()), 1000000);
    schedule_pass(np->index, now_ + wait);
  });
}

// Serves the engine's local queue and then moves the planned pass forward if needed. With a pass
// due in 1 s and a new wait of 200 ms, the pass is planned again 200 ms from now; a longer wait
// leaves the plan as it is.
void World::drain(int i) {
  Node& n = *nodes_[static_cast<std::size_t>(i)];
  // The bound keeps an engine that goes on queueing messages to itself from holding up the
  // simulation. Being alive is tested each time because serving a message may end in the node
  // being killed.
  for (int k = 0; k < 10000 && n.alive && n.engine->serve_local_queue_once(); ++k) {
  }
  if (!n.alive) return;
  // New deadlines may be nearer than the pass planned.
  usec at = now_ + to_usec(n.engine->get_wait_interval());
  if (at < n.next_pass) schedule_pass(i, at);
}

bool World::reachable(int a, int b) const {
  if (partition_.empty()) return true;
  // Two nodes can talk when both are inside the side or both outside it.
  return (partition_.count(a) != 0) == (partition_.count(b) != 0);
}

// Returns -1 for an address no simulated adapter has, and then leaves network unchanged.
int World::node_of_address(std::uint32_t address, int& network) const {
  for (int i = 0; i < options_.nodes; ++i)
    for (int k = 0; k < options_.networks; ++k)
      if (this->address(i, k) == address) {
        network = k;
        return i;
      }
  return -1;
}

// Carries one packet. The filter, cut-offs and partition are applied at the time of sending, so a
// packet already on its way still arrives when a partition begins. The bytes are copied, so the
// caller's buffer may change afterwards.
void World::transmit(int from_node, int network, std::uint32_t source, const std::uint8_t* bytes, std::size_t n,
                     std::uint32_t destination) {
  ++packets_sent_;
  WirePacket wp{from_node, network, source, destination, 0, std::vector<std::uint8_t>(bytes, bytes + n)};
  // The kind is in bytes 8 to 11; a shorter packet keeps kind 0 and still travels.
  if (n >= 12) wp.kind = static_cast<int>(load_u32(bytes + 8, kHostOrder));
  if (drop_filter && drop_filter(wp)) return;
  if (cut_off(from_node, network)) return;
  const std::uint32_t host = ntohl(destination);
  std::vector<std::pair<int, std::uint32_t>> receivers;  // node, local address
  std::uint32_t echo_source = source;
  if (wp.kind == PING_ACK) {
    // Sent to the target's echo port: the echo comes back to the sender.
    int net = 0;
    int target = node_of_address(destination, net);
    // The target must be alive when the ping is sent, but its engine takes no part: the sender
    // gets its own bytes back with the target as source, after a single latency.
    if (target < 0 || !nodes_[static_cast<std::size_t>(target)]->alive || !reachable(from_node, target)) return;
    receivers.emplace_back(from_node, source);
    echo_source = destination;
  } else if ((host & ~kMask) == ~kMask) {
    for (int i = 0; i < options_.nodes; ++i) {
      // The sender does not receive its own broadcast.
      if (i == from_node || !reachable(from_node, i)) continue;
      const std::uint32_t a = address(i, network);
      if ((ntohl(a) & kMask) == (host & kMask)) receivers.emplace_back(i, a);
    }
  } else {
    int net = 0;
    int target = node_of_address(destination, net);
    if (target < 0 || !reachable(from_node, target)) return;
    receivers.emplace_back(target, destination);
  }
  for (const auto& receiver : receivers) {
    const int node = receiver.first;
    const std::uint32_t local = receiver.second;
    // Asked at sending time as well, before the latency has passed. A packet the derived simulator
    // takes is not scheduled for the module.
    if (cut_off(node, network) || take_packet(node, wp)) continue;
    Node* np = nodes_[static_cast<std::size_t>(node)].get();
    // A packet is meant for the life the receiver has now: if the node restarts while it is under
    // way, the packet is lost.
    const unsigned inc = np->incarnation;
    auto bytes_copy = wp.bytes;
    const std::uint32_t src = echo_source;
    schedule(now_ + options_.latency, [np, inc, to = local, bytes_copy, src] {
      if (!np->alive || np->incarnation != inc) return;
      np->port->receive(to, bytes_copy, src);
    });
  }
}

// Takes effect at once, without latency, filter, partition or take_packet(). The port still
// applies its own tests, so a closed adapter ignores the packet and a watched heartbeat stops
// there.
void World::inject(int node, const std::vector<std::uint8_t>& bytes, std::uint32_t source, int network) {
  Node& n = *nodes_[static_cast<std::size_t>(node)];
  n.port->receive(address(node, network), bytes, source);
}

// Runs the earliest event if it is due by limit; a later one stays queued for the next run.
bool World::step(usec limit) {
  if (events_.empty() || events_.top().at > limit) return false;
  // Copied and removed before it runs, because its function may schedule more events and so
  // rearrange the queue.
  Event e = events_.top();
  events_.pop();
  // An event scheduled for a time already past runs now; the clock does not go back.
  if (e.at > now_) now_ = e.at;
  e.fn();
  return true;
}

void World::run_for(double seconds) {
  const usec limit = now_ + static_cast<usec>(seconds * 1e6);
  while (step(limit)) {
  }
  // The queue may run out or hold only later events, so the clock is moved to the end of the span
  // by hand. Running for 2.5 s advances it by 2500000 usec in either case.
  now_ = std::max(now_, limit);
}

// On success the clock stays at the event that made pred true. Otherwise it moves to the limit and
// pred gets a last look there, since it may depend on the time alone.
bool World::run_until(const std::function<bool()>& pred, double seconds) {
  const usec limit = now_ + static_cast<usec>(seconds * 1e6);
  if (pred()) return true;
  while (step(limit))
    if (pred()) return true;
  now_ = std::max(now_, limit);
  return pred();
}

bool World::converged(int network, bool require_stable) {
  std::vector<int> alive_nodes;
  for (int i = 0; i < options_.nodes; ++i)
    if (nodes_[static_cast<std::size_t>(i)]->alive) alive_nodes.push_back(i);
  // With no node alive there is no group to agree on, so this counts as not converged.
  if (alive_nodes.empty()) return false;
  const GSgid_t gid = state(alive_nodes[0], network).my_gid;
  for (int i : alive_nodes) {
    const server_state& s = state(i, network);
    if (!engine(i).adapter_is_enabled(network)) return false;
    // The size and the address test below work together: with three nodes alive last_id must be 2
    // and each of the three addresses must be present, which leaves no room for a dead member.
    if (s.my_gid != gid || s.my_group.last_id + 1 != static_cast<int>(alive_nodes.size())) return false;
    if (s.committing_client || s.committing_leader) return false;
    if (require_stable && s.my_gstatus != Hb_Group_Stable) return false;
    for (int j : alive_nodes)
      if (!adapter_is_in_GSid_array(s.my_group, GSid_t{{address(j, network), 0}})) return false;
  }
  return true;
}

// Notifications are recorded in order of time, so the first match is the earliest. The pointer is
// into a vector that grows, so it must not be kept while the simulation runs on. member_address is
// in network order, as address() gives it.
const Notification* World::first_notification(int node, Hb_Adapter_Event event, std::uint32_t member_address,
                                              usec since) const {
  for (const Notification& n : notifications_) {
    if (n.node != node || n.event != event || n.at < since) continue;
    for (const GSid_t& m : n.members)
      if (m.w[0] == member_address) return &n;
  }
  return nullptr;
}

// The stored packet is kept after stop_hb(), so this still gives its size when heartbeating has
// ended. A node that was never started has no adapters and gives 0.
std::size_t World::heartbeat_size(int i, int network) const {
  const Node& n = *nodes_[static_cast<std::size_t>(i)];
  return static_cast<std::size_t>(network) < n.adapters.size() ? n.adapters[static_cast<std::size_t>(network)].hb.size()
                                                                : 0;
}

unsigned long World::module_sends(int i) const { return nodes_[static_cast<std::size_t>(i)]->module_sends; }

// Watching a phrase again keeps the count it already has.
void World::watch_log(const std::string& phrase) {
  for (auto& n : nodes_) n->log.watched.emplace(phrase, 0);
}

unsigned long World::log_hits(int i, const std::string& phrase) const {
  const auto& w = nodes_[static_cast<std::size_t>(i)]->log.watched;
  auto it = w.find(phrase);
  return it == w.end() ? 0 : it->second;
}

// Joins the lines as they were logged and adds no separators.
std::string World::log_tail(int i, std::size_t lines) const {
  const auto& l = nodes_[static_cast<std::size_t>(i)]->log.lines;
  std::string out;
  std::size_t start = l.size() > lines ? l.size() - lines : 0;
  for (std::size_t k = start; k < l.size(); ++k) out += l[k];
  return out;
}

}  // namespace sim
