// Guards the topology daemon's heartbeating thread: it runs at its own fixed
// real-time priority, seven above the daemon's, and is in the daemon's thread
// table (a refresh that changes the priority reaches it through the table), so
// that the heartbeats it sends from the daemon's own socket, about every 4 s,
// keep their pace while the main thread shares its processor with busy programs
// at the daemon's own priority.
// Hosts: node1 and node2 on one bridge, both with TS_FixedPriority=30. node1's
// pulsard and three busy loops at real-time priority 30 share one processor for
// 20 s; node2 captures what node1 sends to the daemon port.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "tests/pulsard/cluster/packet_tap.h"
#include "tests/pulsard/cluster/topology_cluster.h"

namespace topo_test {
namespace {

using namespace std::chrono_literals;

using Steady = std::chrono::steady_clock;

constexpr int kPriority = 30;
constexpr std::uint16_t kDaemonPort = 4890;
constexpr std::int32_t kHeartBeat = 10;

struct ThreadClass {
  long tid = 0;
  std::string cls;  // TS, RR, FF ...
  int rtprio = 0;   // 0 for "-"
};

// What `ps -L -o tid,cls,rtprio` shows for every thread of the process.
std::vector<ThreadClass> threads_of(pid_t pid) {
  std::vector<ThreadClass> out;
  const std::string cmd = "ps -L -o tid=,cls=,rtprio= -p " + std::to_string(pid) + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  if (!p) return out;
  char line[256];
  while (std::fgets(line, sizeof line, p.get()) != nullptr) {
    std::istringstream in(line);
    ThreadClass t;
    std::string prio;
    if (!(in >> t.tid >> t.cls >> prio)) continue;
    t.rtprio = prio == "-" ? 0 : std::atoi(prio.c_str());
    out.push_back(t);
  }
  return out;
}

std::string describe(const std::vector<ThreadClass>& ts) {
  std::string s;
  for (const ThreadClass& t : ts) s += "  " + std::to_string(t.tid) + " " + t.cls + " " + std::to_string(t.rtprio) + "\n";
  return s;
}

// The threads of the process at real-time priority p.
int threads_at(const std::vector<ThreadClass>& ts, int p) {
  int n = 0;
  for (const ThreadClass& t : ts) n += t.cls == "RR" && t.rtprio == p;
  return n;
}

int highest(const std::vector<ThreadClass>& ts) {
  int h = 0;
  for (const ThreadClass& t : ts) h = std::max(h, t.rtprio);
  return h;
}

bool is_heartbeat(std::span<const std::uint8_t> p) {
  if (p.size() < 76) return false;
  std::uint32_t le = 0, be = 0;
  for (int i = 0; i < 4; ++i) {
    le |= static_cast<std::uint32_t>(p[8 + i]) << (8 * i);
    be = be << 8 | p[8 + i];
  }
  return le == static_cast<std::uint32_t>(kHeartBeat) || be == static_cast<std::uint32_t>(kHeartBeat);
}

// Heartbeats the daemon itself sent (its socket is not bound to the daemon
// port, the module's is), from `source`.
std::vector<Steady::time_point> daemon_socket_heartbeats(const UdpTap& tap, const std::string& source) {
  std::vector<Steady::time_point> at;
  for (const CapturedDatagram& d : tap.taken())
    if (d.source == source && d.source_port != kDaemonPort) at.push_back(d.at);
  return at;
}

// Polls the tap for `d`, so that each datagram is stamped within a fifth of a
// second of its arrival.
void capture_for(UdpTap& tap, Steady::duration d) {
  const Steady::time_point end = Steady::now() + d;
  while (Steady::now() < end) tap.poll(200ms);
}

double longest_gap(const std::vector<Steady::time_point>& at) {
  double g = 0;
  for (std::size_t i = 1; i < at.size(); ++i) g = std::max(g, std::chrono::duration<double>(at[i] - at[i - 1]).count());
  return g;
}

// A new machines list (the next instance) with another priority.
void set_priority_in_list(TopologyCluster& c, int node, int priority) {
  const auto path = c.harness().dir(node, cluster::Dir::Config) / "machines.lst";
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text = std::regex_replace(text, std::regex("TS_FixedPriority=[0-9]+"), "TS_FixedPriority=" + std::to_string(priority));
  text = std::regex_replace(text, std::regex("\\*InstanceNumber=5"), "*InstanceNumber=6");
  std::ofstream(path, std::ios::trunc) << text;
}

// The highest processor this test may run on.
int last_allowed_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  int last = 0;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) last = i;
  return last;
}

class HeartbeatPriority : public ::testing::Test {
 protected:
  void SetUp() override {
    HA_CLUSTER_REQUIRE();
    c_ = std::make_unique<TopologyCluster>(TopologyOptions{.nodes = 2,
                                                           .interval = 1s,
                                                           .sensitivity = 8,
                                                           .daemon_args = {"-d", "-a", "2"},
                                                           .fixed_priority = kPriority});
    c_->start({1, 2});
    ASSERT_TRUE(c_->wait_until([&] { return c_->in_one_stable_group({1, 2}); }, 60s))
        << "node1 and node2 did not form one stable group:\n" << c_->describe_groups({1, 2});
  }
  std::unique_ptr<TopologyCluster> c_;
};

TEST_F(HeartbeatPriority, TheHeartbeatingThreadRunsSevenAboveTheDaemonAndFollowsARefresh) {
  const pid_t daemon = c_->daemon_pids(1).daemon;
  ASSERT_GT(daemon, 0);
  std::vector<ThreadClass> ts = threads_of(daemon);
  ASSERT_FALSE(ts.empty()) << "ps shows no thread of node1's pulsard";
  EXPECT_EQ(threads_at(ts, kPriority + 7), 1) << "one thread, the heartbeating thread, runs at " << kPriority + 7
                                              << ":\n" << describe(ts);
  EXPECT_EQ(highest(ts), kPriority + 7) << describe(ts);
  EXPECT_GE(threads_at(ts, kPriority), 1) << "the main thread runs at the daemon's priority:\n" << describe(ts);

  // A refresh applies a new priority to every thread in the table.
  for (int node : {1, 2}) {
    set_priority_in_list(*c_, node, 40);
    c_->refresh(node);
  }
  // A refresh is applied only after the daemons' quiescent wait (20 s at this
  // period), so the bound leaves room beyond it.
  const bool moved = c_->wait_until([&] { return threads_at(threads_of(daemon), 47) == 1; }, 45s);
  EXPECT_TRUE(moved) << "after the refresh to 40 no thread runs at 47: the heartbeating thread is not in the thread "
                        "table\n" << describe(threads_of(daemon));
  EXPECT_EQ(threads_at(threads_of(daemon), kPriority + 7), 0) << describe(threads_of(daemon));
}

TEST_F(HeartbeatPriority, HeartbeatsKeepTheirPaceWhileTheMainThreadIsStarved) {
  const pid_t daemon = c_->daemon_pids(1).daemon;
  ASSERT_GT(daemon, 0);
  const std::string cpu = std::to_string(last_allowed_cpu());
  UdpTap tap(c_->harness(), 2, "eth0", kDaemonPort, is_heartbeat);

  // The pace when nothing competes.
  capture_for(tap, 10s);
  const std::vector<Steady::time_point> idle = daemon_socket_heartbeats(tap, c_->address(1));
  ASSERT_GE(idle.size(), 2u) << "node1's daemon sent no heartbeats from its own socket";
  const double idle_gap = longest_gap(idle);

  // All of node1's daemon threads and three busy loops at its priority on one
  // processor; the loops end on their own after 40 s at the latest.
  const std::string pin = "taskset -a -p -c " + cpu + " " + std::to_string(daemon) + " >/dev/null";
  ASSERT_EQ(std::system(pin.c_str()), 0) << pin;
  std::vector<cluster::Proc> loops;
  for (int i = 0; i < 3; ++i)
    loops.push_back(c_->harness().spawn(
        1, {.argv = {"timeout", "40", "chrt", "-r", std::to_string(kPriority), "taskset", "-c", cpu, "sh", "-c",
                     "while :; do :; done"},
            .name = "busy" + std::to_string(i)}));
  struct Stop {
    cluster::Harness& h;
    std::vector<cluster::Proc>& procs;
    ~Stop() {
      for (cluster::Proc p : procs) h.kill(p);
    }
  } stop{c_->harness(), loops};
  std::this_thread::sleep_for(1s);
  for (cluster::Proc p : loops) ASSERT_TRUE(c_->harness().running(p)) << "a busy loop could not be started";
  const std::size_t before = tap.taken().size();
  const Steady::time_point began = Steady::now();
  capture_for(tap, 20s);
  for (cluster::Proc p : loops) c_->harness().kill(p);
  loops.clear();

  std::vector<Steady::time_point> starved;
  for (std::size_t i = before; i < tap.taken().size(); ++i) {
    const CapturedDatagram& d = tap.taken()[i];
    if (d.at >= began && d.source == c_->address(1) && d.source_port != kDaemonPort) starved.push_back(d.at);
  }
  ASSERT_GE(starved.size(), 4u) << "node1's daemon sent " << starved.size()
                                << " heartbeats from its own socket in 20 s of a starved main thread (idle: "
                                << idle.size() << " in 10 s)";
  std::vector<Steady::time_point> with_start = starved;
  with_start.insert(with_start.begin(), began);
  EXPECT_LE(longest_gap(with_start), 6.0) << "heartbeats from node1's daemon socket came up to " << longest_gap(with_start)
                                          << " s apart while its main thread was starved (idle: " << idle_gap << " s)";
}

}  // namespace
}  // namespace topo_test
