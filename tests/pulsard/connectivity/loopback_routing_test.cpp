// Guards the connectivity layer over real sockets and the system clock. Hosts: three
// engines on their own threads with UDP sockets on 127.0.0.2-4 (one port) and their
// own System V route tables. They learn each other's nodes (joins reported), publish
// valid routes that a reader process sees, and route a client's payload to a real UDP
// socket on 127.0.0.4 (the messaging port) and to the local loopback path, while a
// payload for another port never arrives. Only loopback addresses are used.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "pulsard/connectivity/connectivity_layer.h"
#include "pulsard/connectivity/daemon_routing_codec.h"
#include "pulsard/connectivity/nct_shared_memory.h"
#include "pulsard/protocol/message_kinds.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNodes = 3;
const timeval kT{0, 200000};
constexpr int kF = 4;

std::uint32_t loop_addr(int i) { return htonl(0x7F000002u + static_cast<std::uint32_t>(i)); }

int bind_udp(std::uint32_t address, int port) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

int port_of(int s) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

void send_udp(int sock, const std::uint8_t* p, std::size_t n, std::uint32_t to, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = to;
  ::sendto(sock, p, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// What one host told its clients.
struct Reports final : public ConnectivityServices {
  std::mutex mutex;
  std::set<int> joined;
  void node_notification(Hb_Adapter_Event event, const Hb_Boolean* nodes, const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (event == Hb_Join)
      for (int n = 0; n < kNodeCount; ++n)
        if (nodes[n]) joined.insert(n);
  }
};

class Interfaces final : public LocalInterfaces {
 public:
  explicit Interfaces(std::uint32_t a) : a_(a) {}
  bool find(std::uint32_t address, local_interface& out) override {
    if (address != a_) return false;
    std::memset(&out, 0, sizeof out);
    std::strcpy(out.name, "lo");
    out.alias_address = a_;
    out.subnet_mask = htonl(0xFFFFFF00u);
    out.mtu_size = 1500;
    return true;
  }

 private:
  std::uint32_t a_;
};

// The interface module of one engine over its UDP socket, run on the engine's thread;
// work for the engine's thread is posted to it.
class Module final : public ModulePort, public InputSource {
 public:
  Module(int sock, std::uint32_t local, int port) : sock_(sock), local_(local), port_(port) {}
  void set_engine(ProtocolEngine* e) { engine_ = e; }
  void post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(fn));
  }
  std::atomic<bool> stop{false};

  bool send_msg(std::uint32_t, const std::uint8_t* p, std::size_t n, std::uint32_t to) override {
    const int kind = n >= 12 ? static_cast<int>(load_u32(p + 8, kHostOrder)) : 0;
    if (kind == PING_ACK) return true;
    if (kind == DAEMON_ROUTING_PRM_MESSAGE) {
      // Only the body goes, to the port in the low bits of to_group.
      const int port = static_cast<int>(load_raw32(p + 44) & 0xFFFF);
      const std::uint32_t len = load_u32(p + 12, kHostOrder);
      if (PACKET_HEADER_SIZE + len <= n) send_udp(sock_, p + PACKET_HEADER_SIZE, len, to, port);
      return true;
    }
    send_udp(sock_, p, n, to, port_);
    return true;
  }
  bool send_msg_to_loopback(const std::uint8_t* p, std::size_t n) override {
    const int port = static_cast<int>(load_raw32(p + 44) & 0xFFFF);
    const std::uint32_t len = load_u32(p + 12, kHostOrder);
    if (PACKET_HEADER_SIZE + len > n) return false;
    send_udp(sock_, p + PACKET_HEADER_SIZE, len, htonl(INADDR_LOOPBACK), port);
    return true;
  }
  void start_hb(std::uint32_t, const std::uint8_t* p, std::size_t n, std::uint32_t to, timeval iv) override {
    hb_.assign(p, p + n);
    hb_to_ = to;
    hb_every_ = std::chrono::microseconds(iv.tv_sec * 1000000 + iv.tv_usec);
    next_hb_ = Clock::now();
    heartbeating_ = true;
  }
  void stop_hb(std::uint32_t) override { heartbeating_ = false; }
  void start_monitor(std::uint32_t, std::uint32_t, const GSgid_t& group, timeval check, int sensitivity,
                     std::uint32_t inst) override {
    group_ = group;
    inst_ = inst;
    check_every_ = std::chrono::microseconds(check.tv_sec * 1000000 + check.tv_usec);
    sensitivity_ = sensitivity;
    missed_ = 0;
    got_hb_ = false;
    next_check_ = Clock::now() + check_every_;
    monitoring_ = true;
  }
  void stop_monitor(std::uint32_t) override { monitoring_ = false; }
  bool is_open(std::uint32_t a) override { return a == local_; }
  void start_module(int) override { report_up_ = true; }

  bool wait(timeval timeout) override {
    run_timers();
    auto limit = Clock::now() + std::chrono::microseconds(timeout.tv_sec * 1000000 + timeout.tv_usec);
    limit = std::min(limit, Clock::now() + std::chrono::milliseconds(20));  // posted work waits at most this
    if (heartbeating_) limit = std::min(limit, next_hb_);
    if (monitoring_) limit = std::min(limit, next_check_);
    const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count());
    pollfd pfd{sock_, POLLIN, 0};
    const int r = ::poll(&pfd, 1, std::max(ms, 0));
    run_timers();
    std::lock_guard<std::mutex> lock(mutex_);
    return r > 0 || !tasks_.empty();
  }
  std::unique_ptr<packet_str> serve(ProtocolEngine& e) override {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
    std::uint8_t buf[PACKET_MAX_SIZE + 256];
    for (int k = 0; k < 64; ++k) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      const ssize_t n = ::recvfrom(sock_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n <= 0) break;
      if (monitoring_ && watched_heartbeat(buf, static_cast<std::size_t>(n))) {
        got_hb_ = true;
        continue;
      }
      e.deliver_packet(buf, static_cast<std::size_t>(n), from.sin_addr.s_addr);
    }
    return nullptr;
  }
  bool stop_requested() override { return stop.load(); }

 private:
  bool watched_heartbeat(const std::uint8_t* b, std::size_t n) const {
    if (n < PACKET_HEADER_SIZE || static_cast<int>(load_u32(b + 8, kHostOrder)) != HEART_BEAT) return false;
    const GSgid_t from{{load_raw32(b + 28), load_u32(b + 32, kHostOrder)}};
    const GSgid_t to{{load_raw32(b + 44), load_u32(b + 48, kHostOrder)}};
    return from == group_ && to == group_ && load_u32(b + 72, kHostOrder) == inst_;
  }
  void run_timers() {
    const auto now = Clock::now();
    if (report_up_) {
      report_up_ = false;
      engine_->adapter_reported_up(0);
    }
    if (heartbeating_ && now >= next_hb_) {
      send_udp(sock_, hb_.data(), hb_.size(), hb_to_, port_);
      next_hb_ = now + hb_every_;
    }
    if (monitoring_ && now >= next_check_) {
      next_check_ = now + check_every_;
      if (got_hb_) {
        got_hb_ = false;
        missed_ = 0;
      } else if (++missed_ >= sensitivity_) {
        monitoring_ = heartbeating_ = false;
        engine_->neighbour_reported_dead(0);
      }
    }
  }

  int sock_;
  std::uint32_t local_;
  int port_;
  ProtocolEngine* engine_ = nullptr;
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
  bool report_up_ = false;
  std::vector<std::uint8_t> hb_;
  std::uint32_t hb_to_ = 0;
  bool heartbeating_ = false;
  std::chrono::microseconds hb_every_{0};
  Clock::time_point next_hb_;
  bool monitoring_ = false;
  GSgid_t group_{};
  std::uint32_t inst_ = 0;
  std::chrono::microseconds check_every_{0};
  int sensitivity_ = 0;
  int missed_ = 0;
  bool got_hb_ = false;
  Clock::time_point next_check_;
};

struct Host {
  std::unique_ptr<Module> module;
  Reports reports;
  std::unique_ptr<Interfaces> interfaces;
  std::unique_ptr<NctSharedMemory> shm;
  std::unique_ptr<ConnectivityLayer> layer;
  SystemClock clock;
  std::unique_ptr<ProtocolEngine> engine;
  std::string socket_path;
  std::thread thread;
};

class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/connloop.XXXXXX";
    const char* d = mkdtemp(t);
    path = d != nullptr ? d : "";
  }
  ~TempDir() {
    for (const std::string& f : files) std::remove(f.c_str());
    rmdir(path.c_str());
  }
  std::string file(const std::string& name) {
    files.push_back(path + "/" + name);
    FILE* f = std::fopen(files.back().c_str(), "w");
    if (f != nullptr) std::fclose(f);
    return files.back();
  }
  std::string path;
  std::vector<std::string> files;
};

bool wait_for(const std::function<bool()>& pred, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Reads one datagram within the time; empty when none came.
std::string receive(int sock, int ms) {
  pollfd pfd{sock, POLLIN, 0};
  if (::poll(&pfd, 1, ms) <= 0) return "";
  char buf[12000];
  const ssize_t n = ::recv(sock, buf, sizeof buf, MSG_DONTWAIT);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

TEST(LoopbackRouting, EnginesLearnEachOtherPublishRoutesAndDeliverARoutedPayload) {
  int port = 0;
  std::vector<int> socks;
  for (int attempt = 0; attempt < 20 && static_cast<int>(socks.size()) < kNodes; ++attempt) {
    for (int s : socks) ::close(s);
    socks.clear();
    const int first = bind_udp(loop_addr(0), 0);
    if (first < 0) break;
    port = port_of(first);
    socks.push_back(first);
    for (int i = 1; i < kNodes; ++i) {
      const int s = bind_udp(loop_addr(i), port);
      if (s < 0) break;
      socks.push_back(s);
    }
  }
  if (static_cast<int>(socks.size()) != kNodes) GTEST_SKIP() << "could not bind 127.0.0.2-4 on one port";
  // The messaging port: a socket of node 3 (127.0.0.4) and one on 127.0.0.1 for node 1.
  const int prm_remote = bind_udp(loop_addr(2), 0);
  const int prm_port = prm_remote >= 0 ? port_of(prm_remote) : 0;
  const int prm_local = bind_udp(htonl(INADDR_LOOPBACK), prm_port);
  if (prm_remote < 0 || prm_local < 0) GTEST_SKIP() << "could not bind the messaging port on 127.0.0.4 and 127.0.0.1";
  const int other = bind_udp(loop_addr(2), 0);  // a service on another port of node 3

  TempDir dir;
  std::vector<Host> hosts(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    Host& h = hosts[static_cast<std::size_t>(i)];
    h.module = std::make_unique<Module>(socks[static_cast<std::size_t>(i)], loop_addr(i), port);
    h.interfaces = std::make_unique<Interfaces>(loop_addr(i));
    h.socket_path = dir.file("server_socket." + std::to_string(i));
    NctShmSetup setup;
    h.shm = NctSharedMemory::create(h.socket_path, 1, setup);
    ASSERT_NE(h.shm, nullptr) << "host " << i << ": shared memory set-up failed, errno " << setup.err_no;
    ConnectivitySettings cs;
    cs.routing = DaemonRoutingPolicy({static_cast<std::uint16_t>(prm_port)});
    h.layer = std::make_unique<ConnectivityLayer>(nullptr, &h.reports, nullptr, cs);
    EngineWiring wiring;
    wiring.clock = &h.clock;
    wiring.modules = h.module.get();
    wiring.hooks = h.layer.get();
    wiring.fragmenter = &h.layer->fragmenter();
    wiring.interfaces = h.interfaces.get();
    EngineSettings settings;
    settings.my_node_number = static_cast<std::int16_t>(i + 1);
    settings.machinesId = 3;
    settings.machinesInst = 1;
    h.engine = std::make_unique<ProtocolEngine>(wiring, settings);
    h.layer->attach(*h.engine);
    h.module->set_engine(h.engine.get());
    NetworkConfig cfg;
    cfg.netname = "loop";
    cfg.subnet_mask = htonl(0xFFFFFF00u);
    cfg.broadcast_enabled = false;
    for (int j = 0; j < kNodes; ++j) {
      ccst_node n{};
      n.number = j + 1;
      std::strcpy(n.type, "lo");
      n.defined = n.address = loop_addr(j);
      if (j == i)
        cfg.myself = n;
      else
        cfg.others.push_back(n);
    }
    cfg.tunables.per_offset_frequency = kT;
    cfg.tunables.per_offset_sensitivity = kF;
    ASSERT_TRUE(h.engine->install_network(cfg));
    h.engine->finish_configuration();
    {
      EngineScope scope(*h.engine);
      h.layer->configure(h.shm.get());
    }
  }
  for (Host& h : hosts)
    h.thread = std::thread([&h] {
      h.engine->start_main_loop();
      h.engine->dispatch_loop_3p(*h.module);
    });
  auto stop_all = [&] {
    for (Host& h : hosts) {
      h.module->stop = true;
      if (h.thread.joinable()) h.thread.join();
    }
    for (int s : socks) ::close(s);
    for (int s : {prm_remote, prm_local, other}) ::close(s);
  };
  struct Stopper {
    std::function<void()> fn;
    ~Stopper() { fn(); }
  } stopper{stop_all};

  const bool learned = wait_for(
      [&] {
        for (int i = 0; i < kNodes; ++i) {
          std::lock_guard<std::mutex> lock(hosts[static_cast<std::size_t>(i)].reports.mutex);
          if (hosts[static_cast<std::size_t>(i)].reports.joined.size() != kNodes - 1) return false;
        }
        return true;
      },
      30);
  ASSERT_TRUE(learned) << "the three hosts did not report each other's nodes joined within 30 s";

  // A reader on host 1 sees a valid route to every node in the published table.
  NctSnapshot snap;
  ASSERT_TRUE(wait_for(
      [&] {
        if (!read_nct_snapshot(hosts[0].socket_path, snap)) return false;
        for (int n = 1; n <= kNodes; ++n)
          if (snap.routes[static_cast<std::size_t>(n)].sequence_number != snap.config.sequence_number) return false;
        return snap.config.sequence_number != 0;
      },
      10))
      << "host 1's published table never showed routes to all three nodes";
  EXPECT_EQ(snap.routes[3].length, 1);
  EXPECT_EQ(snap.routes[3].ip_option.address[0], loop_addr(2)) << "the route to node 3 is not 127.0.0.4";
  EXPECT_EQ(snap.routes[1].ip_option.address[0], kLoopbackRouteAddress);

  auto route_from_host1 = [&](std::vector<std::int32_t> dests, int to_port, const std::string& payload) {
    daemon_routing_request r{};
    r.port_number = static_cast<std::uint32_t>(to_port);
    r.ttl = 3;
    r.daemon_routing_version = 1;
    r.msg.assign(payload.begin(), payload.end());
    const std::vector<std::uint8_t> body = encode_daemon_routing(r, dests);
    ConnectivityLayer* layer = hosts[0].layer.get();
    ProtocolEngine* engine = hosts[0].engine.get();
    hosts[0].module->post([layer, engine, body] {
      EngineScope scope(*engine);
      layer->router().handle_daemon_routing_request(body.data(), body.size());
    });
  };
  route_from_host1({3}, prm_port, "to node three");
  EXPECT_EQ(receive(prm_remote, 3000), "to node three") << "node 3's messaging port did not get the payload";
  route_from_host1({1}, prm_port, "to myself");
  EXPECT_EQ(receive(prm_local, 3000), "to myself") << "the local payload did not reach the loopback port";
  route_from_host1({3}, port_of(other), "not for you");
  EXPECT_EQ(receive(other, 1000), "") << "a payload reached a port that is not the messaging port";
}

}  // namespace
