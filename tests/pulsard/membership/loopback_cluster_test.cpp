// Guards the protocol engine over real UDP sockets and the system clock: three
// engines, each on its own thread with its own socket on 127.0.0.2-4 (one port), form
// a group with sub-second heartbeats; then host 127.0.0.2 is stopped and the other two
// report it dead and re-form. Only loopback addresses are used.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback_hosts.h"
#include "pulsard/membership/protocol_engine.h"

namespace {

using namespace loophosts;

constexpr int kNodes = 3;
const timeval kT{0, 200000};
constexpr int kF = 4;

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

struct Host {
  std::unique_ptr<UdpModule> module;
  std::unique_ptr<Hooks> hooks;
  std::unique_ptr<LoopbackInterfaces> interfaces;
  SystemClock clock;
  std::unique_ptr<ProtocolEngine> engine;
  std::thread thread;
};

TEST(LoopbackCluster, ThreeEnginesFormAGroupAndReportAStoppedHost) {
  std::vector<int> socks;
  int port = 0;
  if (!bind_same_port(kNodes, socks, port)) GTEST_SKIP() << "could not bind 127.0.0.2-4 on one port";
  Shared shared;
  std::vector<Host> hosts(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    Host& h = hosts[static_cast<std::size_t>(i)];
    h.module = std::make_unique<UdpModule>(socks[static_cast<std::size_t>(i)], loop_addr(i), port);
    h.hooks = std::make_unique<Hooks>(shared, i);
    h.interfaces = std::make_unique<LoopbackInterfaces>(loop_addr(i));
    EngineWiring wiring;
    wiring.clock = &h.clock;
    wiring.modules = h.module.get();
    wiring.hooks = h.hooks.get();
    wiring.interfaces = h.interfaces.get();
    h.engine = std::make_unique<ProtocolEngine>(wiring, loopback_settings(i));
    h.module->set_engine(h.engine.get());
    const NetworkConfig cfg = loopback_network(i, kNodes, kT, kF);
    ASSERT_TRUE(h.engine->install_network(cfg));
    h.engine->finish_configuration();
  }
  for (Host& h : hosts) h.thread = run_engine(*h.engine, *h.module);
  auto stop_all = [&] {
    for (Host& h : hosts) stop_engine(*h.module, h.thread);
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
  stop_engine(*hosts[0].module, hosts[0].thread);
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

// A commit that completes the group is acted on at once: the leader's group
// holds every configured adapter, so it turns stable at the state checks that
// follow the commit, not at the end of a reading pass of up to a second.
TEST(LoopbackCluster, FullGroupTurnsStableRightAfterItsCommit) {
  constexpr int kHosts = 3;
  std::vector<int> socks;
  int port = 0;
  if (!bind_same_port(kHosts, socks, port)) GTEST_SKIP() << "could not bind 127.0.0.2-4 on one port";
  struct Recorder final : public ProtocolHooks {
    std::mutex mutex;
    std::vector<Clock::time_point> full;  // new groups of every host
    void adapter_notification(int, Hb_Adapter_Event event, const GSid_array& members) override {
      std::lock_guard<std::mutex> lock(mutex);
      if (event == Hb_New_Group && members.last_id + 1 == kHosts) full.push_back(Clock::now());
    }
  };
  std::vector<Host> hosts(kHosts);
  std::vector<std::unique_ptr<Recorder>> recorders;
  for (int i = 0; i < kHosts; ++i) {
    Host& h = hosts[static_cast<std::size_t>(i)];
    h.module = std::make_unique<UdpModule>(socks[static_cast<std::size_t>(i)], loop_addr(i), port);
    recorders.push_back(std::make_unique<Recorder>());
    h.interfaces = std::make_unique<LoopbackInterfaces>(loop_addr(i));
    EngineWiring wiring;
    wiring.clock = &h.clock;
    wiring.modules = h.module.get();
    wiring.hooks = recorders.back().get();
    wiring.interfaces = h.interfaces.get();
    h.engine = std::make_unique<ProtocolEngine>(wiring, loopback_settings(i));
    h.module->set_engine(h.engine.get());
    ASSERT_TRUE(h.engine->install_network(loopback_network(i, kHosts, timeval{1, 0}, 4)));
    h.engine->finish_configuration();
  }
  for (Host& h : hosts) h.thread = run_engine(*h.engine, *h.module);
  Recorder& leader = *recorders[kHosts - 1];  // 127.0.0.4 has the greatest address
  auto both_commits = [&] {
    std::lock_guard<std::mutex> lock(leader.mutex);
    return leader.full.size() >= 2;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(40);
  while (!both_commits() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (Host& h : hosts) stop_engine(*h.module, h.thread);
  for (int sock : socks) ::close(sock);
  std::lock_guard<std::mutex> lock(leader.mutex);
  ASSERT_GE(leader.full.size(), 2u) << "the leader never committed the full group and then its stable group";
  const double gap = std::chrono::duration<double>(leader.full[1] - leader.full[0]).count();
  EXPECT_LT(gap, 0.3) << "the stable group followed the full group's commit only after " << gap << " s";
}

}  // namespace
