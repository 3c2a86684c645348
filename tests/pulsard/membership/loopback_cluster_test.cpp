// Guards the protocol engine over real UDP sockets and the system clock: three
// engines, each on its own thread with its own socket on 127.0.0.2-4 (one port), form
// a group with sub-second heartbeats; then host 127.0.0.2 is stopped and the other two
// report it dead and re-form. Only loopback addresses are used.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "pulsard/membership/protocol_engine.h"
#include "pulsard/protocol/message_kinds.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNodes = 3;
const timeval kT{0, 200000};
constexpr int kF = 4;

std::uint32_t loop_addr(int i) { return htonl(0x7F000002u + static_cast<std::uint32_t>(i)); }

struct Shared {
  std::mutex mutex;
  // node -> last new-group membership (addresses), and deaths seen (address -> time)
  std::map<int, std::vector<std::uint32_t>> groups;
  std::map<int, std::map<std::uint32_t, Clock::time_point>> deaths;
};

class Hooks final : public ProtocolHooks {
 public:
  Hooks(Shared& s, int node) : s_(s), node_(node) {}
  void adapter_notification(int, Hb_Adapter_Event event, const GSid_array& members) override {
    std::lock_guard<std::mutex> lock(s_.mutex);
    if (event == Hb_New_Group) {
      auto& g = s_.groups[node_];
      g.clear();
      for (int i = 0; i <= members.last_id; ++i) g.push_back(members.id[i].w[0]);
    } else if (event == Hb_Death) {
      for (int i = 0; i <= members.last_id; ++i) s_.deaths[node_].emplace(members.id[i].w[0], Clock::now());
    }
  }

 private:
  Shared& s_;
  int node_;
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
    out.broadcast_capable = false;  // proclaims go one by one
    return true;
  }

 private:
  std::uint32_t a_;
};

// The interface module of one engine, over its UDP socket, run on the engine's thread.
class LoopbackModule final : public ModulePort, public InputSource {
 public:
  LoopbackModule(int sock, std::uint32_t local, int port) : sock_(sock), local_(local), port_(port) {}
  void set_engine(ProtocolEngine* e) { engine_ = e; }
  std::atomic<bool> stop{false};

  bool send_msg(std::uint32_t, const std::uint8_t* p, std::size_t n, std::uint32_t to) override {
    if (n >= 12 && static_cast<int>(load_u32(p + 8, kHostOrder)) == PING_ACK) return true;  // no echo service here
    send_to(p, n, to);
    return true;
  }
  void start_hb(std::uint32_t, const std::uint8_t* p, std::size_t n, std::uint32_t to, timeval interval) override {
    hb_.assign(p, p + n);
    hb_to_ = to;
    hb_every_ = std::chrono::microseconds(interval.tv_sec * 1000000 + interval.tv_usec);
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
    run_module_timers();
    auto limit = Clock::now() + std::chrono::microseconds(timeout.tv_sec * 1000000 + timeout.tv_usec);
    if (heartbeating_) limit = std::min(limit, next_hb_);
    if (monitoring_) limit = std::min(limit, next_check_);
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count());
    pollfd pfd{sock_, POLLIN, 0};
    int r = ::poll(&pfd, 1, std::max(ms, 0));
    run_module_timers();
    return r > 0;
  }
  std::unique_ptr<packet_str> serve(ProtocolEngine& e) override {
    std::uint8_t buf[PACKET_MAX_SIZE + 256];
    for (int k = 0; k < 64; ++k) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(sock_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n <= 0) break;
      if (monitoring_ && is_watched_heartbeat(buf, static_cast<std::size_t>(n))) {
        got_hb_ = true;
        continue;
      }
      e.deliver_packet(buf, static_cast<std::size_t>(n), from.sin_addr.s_addr);
    }
    return nullptr;
  }
  bool stop_requested() override { return stop.load(); }

 private:
  void send_to(const std::uint8_t* p, std::size_t n, std::uint32_t to) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port_));
    a.sin_addr.s_addr = to;
    ::sendto(sock_, p, n, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  bool is_watched_heartbeat(const std::uint8_t* b, std::size_t n) const {
    if (n < PACKET_HEADER_SIZE || static_cast<int>(load_u32(b + 8, kHostOrder)) != HEART_BEAT) return false;
    GSgid_t from{{load_raw32(b + 28), load_u32(b + 32, kHostOrder)}};
    GSgid_t to{{load_raw32(b + 44), load_u32(b + 48, kHostOrder)}};
    return from == group_ && to == group_ && load_u32(b + 72, kHostOrder) == inst_;
  }
  void run_module_timers() {
    const auto now = Clock::now();
    if (report_up_) {
      report_up_ = false;
      engine_->adapter_reported_up(0);
    }
    if (heartbeating_ && now >= next_hb_) {
      send_to(hb_.data(), hb_.size(), hb_to_);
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

int bind_socket(std::uint32_t address, int port) {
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

// Binds kNodes sockets on one port; false when no free port was found.
bool bind_all(std::vector<int>& socks, int& port) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    for (int s : socks) ::close(s);
    socks.clear();
    int first = bind_socket(loop_addr(0), 0);
    if (first < 0) return false;
    sockaddr_in a{};
    socklen_t l = sizeof a;
    ::getsockname(first, reinterpret_cast<sockaddr*>(&a), &l);
    port = ntohs(a.sin_port);
    socks.push_back(first);
    for (int i = 1; i < kNodes; ++i) {
      int s = bind_socket(loop_addr(i), port);
      if (s < 0) break;
      socks.push_back(s);
    }
    if (static_cast<int>(socks.size()) == kNodes) return true;
  }
  return false;
}

struct Host {
  std::unique_ptr<LoopbackModule> module;
  std::unique_ptr<Hooks> hooks;
  std::unique_ptr<Interfaces> interfaces;
  SystemClock clock;
  std::unique_ptr<ProtocolEngine> engine;
  std::thread thread;
};

TEST(LoopbackCluster, ThreeEnginesFormAGroupAndReportAStoppedHost) {
  std::vector<int> socks;
  int port = 0;
  if (!bind_all(socks, port)) GTEST_SKIP() << "could not bind 127.0.0.2-4 on one port";
  Shared shared;
  std::vector<Host> hosts(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    Host& h = hosts[static_cast<std::size_t>(i)];
    h.module = std::make_unique<LoopbackModule>(socks[static_cast<std::size_t>(i)], loop_addr(i), port);
    h.hooks = std::make_unique<Hooks>(shared, i);
    h.interfaces = std::make_unique<Interfaces>(loop_addr(i));
    EngineWiring wiring;
    wiring.clock = &h.clock;
    wiring.modules = h.module.get();
    wiring.hooks = h.hooks.get();
    wiring.interfaces = h.interfaces.get();
    EngineSettings settings;
    settings.my_node_number = static_cast<std::int16_t>(i + 1);
    settings.machinesId = 3;
    settings.machinesInst = 1;
    h.engine = std::make_unique<ProtocolEngine>(wiring, settings);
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
  };

  auto everyone_sees = [&](std::size_t members, int skip) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    for (int i = 0; i < kNodes; ++i) {
      if (i == skip) continue;
      auto it = shared.groups.find(i);
      if (it == shared.groups.end() || it->second.size() != members) return false;
    }
    return true;
  };
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!everyone_sees(kNodes, -1) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (!everyone_sees(kNodes, -1)) {
    stop_all();
    FAIL() << "three engines over loopback did not form a group of three within 30 s";
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // Host 127.0.0.2 stops: its thread ends and its socket no longer answers.
  const auto stopped_at = Clock::now();
  hosts[0].module->stop = true;
  hosts[0].thread.join();
  ::shutdown(socks[0], SHUT_RDWR);
  deadline = Clock::now() + std::chrono::seconds(30);
  auto reported = [&] {
    std::lock_guard<std::mutex> lock(shared.mutex);
    for (int i = 1; i < kNodes; ++i)
      if (shared.deaths[i].count(loop_addr(0)) == 0) return false;
    return true;
  };
  while (!(reported() && everyone_sees(kNodes - 1, 0)) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool ok = reported() && everyone_sees(kNodes - 1, 0);
  double earliest = 1e9;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    for (int i = 1; i < kNodes; ++i)
      if (shared.deaths[i].count(loop_addr(0)))
        earliest = std::min(earliest, std::chrono::duration<double>(shared.deaths[i][loop_addr(0)] - stopped_at).count());
  }
  stop_all();
  ASSERT_TRUE(ok) << "the survivors did not report 127.0.0.2 dead and re-form within 30 s";
  // Detection takes about 2 T F = 1.6 s here; well under the 16 s of the defaults.
  EXPECT_GE(earliest, 2 * 0.2 * (kF - 1) - 0.2) << "127.0.0.2 was reported dead too early";
  EXPECT_LT(earliest, 8.0) << "127.0.0.2 was reported dead only after " << earliest << " s";
}

}  // namespace
