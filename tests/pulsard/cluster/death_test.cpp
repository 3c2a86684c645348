// Guards the detection of adapter deaths across hosts and the regrouping that
// follows: a node whose traffic is cut is reported dead by the member watching
// it within the bound that the heartbeat interval T and sensitivity F give
// (about 2·T·F: the module checks every 2T and gives up after F misses); a
// node whose software is killed is reported within the longer bound of the
// module's grace period, because its kernel still answers the module's ICMP
// echoes; the survivors form a stable group without it, and when the leader
// dies its successor takes over under a new group id of its own.
// Hosts: node1..node4 on one bridge, each running pulsard and ipnetmon under
// its own subsystem controller; one node is cut off with nftables, or has
// its pulsard and ipnetmon killed with SIGKILL.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/pulsard/cluster/topology_cluster.h"

namespace topo_test {
namespace {

using namespace std::chrono_literals;
using std::chrono::duration;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

constexpr int kNodes = 4;

std::vector<int> all_nodes() {
  std::vector<int> v;
  for (int i = 1; i <= kNodes; ++i) v.push_back(i);
  return v;
}

std::vector<int> without(std::vector<int> v, int node) {
  std::erase(v, node);
  return v;
}

double seconds(Clock::duration d) { return duration<double>(d).count(); }

// The checks a cut neighbour misses before the module reports it: F, since
// the module asks the adapter health thread about its own adapter at the
// second miss and has its answer (a few hundred ms) by the F-th. With F = 2
// the question goes out at the very check that reaches F, and the module does
// not blame the neighbour before it knows its own adapter is up: the report
// comes one check later.
int cut_misses(int f) {
  int health_asked = f <= 1 ? 1 : 2;
  return f > health_asked ? f : health_asked + 1;
}

// The misses the module tolerates while the neighbour's host answers its
// echoes: 3F while the detection time F·2T is under 40 s, 1.5F up to 60 s,
// F beyond.
int grace_sensitivity(double t, int f) {
  double d = std::floor(f * 2 * t);
  if (d >= 60) return f;
  if (d >= 40) return 3 * f / 2;
  return 3 * f;
}

// The window in which the watching member must report the death, from the
// moment heartbeats stopped: checks run every 2T at a phase of their own, a
// heartbeat sent just before may still count for the first check, and the
// report comes at the check that completes `misses`. Slack covers a loaded
// machine.
struct Window {
  double earliest, latest;
};
Window detection_window(double t, int misses) {
  return {2 * t * (misses - 1) - t, 2 * t * misses + 2 * t + 1.5};
}

const std::regex kNeighbourDead("Received notification from NIM that neighbor adapter is dead\\.");

struct Started {
  std::vector<int> nodes;
  GroupReport before;  // the group every node was in
};

// Starts every node and waits for the stable group of all.
Started form(TopologyCluster& c) {
  Started s{all_nodes(), {}};
  c.start(s.nodes);
  bool formed = c.wait_until([&] { return c.in_one_stable_group(s.nodes); }, 45s);
  EXPECT_TRUE(formed) << "the nodes did not form one stable group:\n" << c.describe_groups(s.nodes);
  if (formed) s.before = *c.log(s.nodes.front()).latest_group_report();
  return s;
}

// Waits for the watcher's report of its neighbour's death after `since`; the
// seconds it took, or a negative value when none came within the window.
double wait_death_report(TopologyCluster& c, int watcher, Clock::time_point since, const Window& w) {
  std::optional<Clock::time_point> at;
  c.wait_until([&] { return (at = c.log(watcher).first_time_of(kNeighbourDead, since)).has_value(); },
               milliseconds(static_cast<long>((w.latest + 5) * 1000)));
  return at ? seconds(*at - since) : -1;
}

// The survivors' group after the death: stable, without the victim, under a new
// group id whose address is the new leader's; each controller shows it.
void expect_survivors_regroup(TopologyCluster& c, const Started& s, int victim) {
  std::vector<int> survivors = without(s.nodes, victim);
  bool regrouped = c.wait_until([&] { return c.in_one_stable_group(survivors); }, 20s);
  ASSERT_TRUE(regrouped) << "the survivors did not form a stable group without " << node_text(c, victim) << ":\n"
                         << c.describe_groups(survivors);
  GroupReport after = *c.log(survivors.front()).latest_group_report();
  EXPECT_FALSE(after.group == s.before.group) << "the survivors' group should have a new group id";
  EXPECT_EQ(after.group.address, c.address(c.leader_of(survivors)))
      << "the new group id should carry its leader's address";
  auto st = c.status(survivors.front());
  ASSERT_TRUE(st);
  const NetworkStatus* net = st->network(c.network_name());
  ASSERT_NE(net, nullptr) << st->text;
  EXPECT_EQ(net->state, 'S') << st->text;
  EXPECT_EQ(net->members, static_cast<int>(survivors.size()))
      << "the status report should count the survivors only\n" << st->text;
  EXPECT_EQ(net->defined, kNodes) << st->text;
}

// --- a node cut off: the 2·T·F bound -------------------------------------------

struct Timing {
  const char* name;
  milliseconds interval;
  int sensitivity;
};

void PrintTo(const Timing& t, std::ostream* os) { *os << t.name; }

class HostCut : public ::testing::TestWithParam<Timing> {};

TEST_P(HostCut, WatcherReportsDeathWithinTwoTF) {
  HA_CLUSTER_REQUIRE();
  const Timing tm = GetParam();
  const double t = duration<double>(tm.interval).count();
  TopologyCluster c({.nodes = kNodes, .interval = tm.interval, .sensitivity = tm.sensitivity});
  Started s = form(c);
  if (HasFailure()) return;

  // The victim is the second lowest member: neither leader nor successor; the
  // member below it watches its heartbeats.
  int victim = c.by_priority(s.nodes)[1];
  int watcher = c.downstream_of(victim, s.nodes);
  Clock::time_point cut_at = c.cut(victim);
  // Dropped packets get no echo replies either: no grace, F misses.
  Window w = detection_window(t, cut_misses(tm.sensitivity));
  double took = wait_death_report(c, watcher, cut_at, w);
  ASSERT_GE(took, 0) << node_text(c, watcher) << " never reported the death of " << node_text(c, victim)
                     << ", cut off at T = " << t << " s, F = " << tm.sensitivity;
  std::cout << "cut " << tm.name << ": death reported after " << took << " s (2TF = " << 2 * t * tm.sensitivity
            << " s)\n";
  EXPECT_LE(took, w.latest) << node_text(c, watcher) << " reported the death " << took
                            << " s after the cut; 2TF is " << 2 * t * tm.sensitivity << " s, the bound " << w.latest
                            << " s";
  EXPECT_GE(took, w.earliest) << node_text(c, watcher) << " reported the death after only " << took
                              << " s; the sensitivity should tolerate " << tm.sensitivity - 1 << " missed checks";
  expect_survivors_regroup(c, s, victim);
}

INSTANTIATE_TEST_SUITE_P(Timings, HostCut,
                         ::testing::Values(Timing{"T1sF2", 1000ms, 2}, Timing{"T500msF3", 500ms, 3},
                                           Timing{"T250msF4", 250ms, 4}, Timing{"T200msF8", 200ms, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Started by a controller that passes umask 0, the node's daemon and module still
// create no file that others may write, the reachability dump attached to the
// node-down entry among them.
void expect_private_files(TopologyCluster& c, int node) {
  const DaemonPids pids = c.daemon_pids(node);
  for (pid_t p : {pids.daemon, pids.module}) {
    std::ifstream status("/proc/" + std::to_string(p) + "/status");
    std::string line, umask;
    while (std::getline(status, line))
      if (line.rfind("Umask:", 0) == 0) umask = line.substr(6);
    std::string comm;
    std::getline(std::ifstream("/proc/" + std::to_string(p) + "/comm"), comm);
    EXPECT_NE(umask.find("0022"), std::string::npos) << comm << " on node" << node << " has umask " << umask;
  }
  // The dump goes with the error-log entry under a numbered name.
  const fs::path run = c.harness().dir(node, cluster::Dir::Run);
  auto find_dump = [&] {
    for (const auto& e : fs::directory_iterator(run))
      if (e.path().filename().string().rfind("dump_file", 0) == 0) return e.path();
    return fs::path();
  };
  fs::path dump;
  for (int i = 0; i < 100 && (dump = find_dump()).empty(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(dump.empty()) << "no reachability dump on node" << node << " after a node died";
  for (cluster::Dir d : {cluster::Dir::Run, cluster::Dir::Log})
    for (const auto& e : fs::recursive_directory_iterator(c.harness().dir(node, d)))
      if (e.is_regular_file()) {
        EXPECT_EQ(e.status().permissions() & fs::perms::others_write, fs::perms::none)
            << e.path() << " may be written by any user";
      }
}

// --- a node's software killed: the grace bound ----------------------------------

TEST(HostDaemonsKilled, WatcherReportsDeathAfterTheEchoGrace) {
  HA_CLUSTER_REQUIRE();
  const double t = 0.25;
  const int f = 3;
  TopologyCluster c({.nodes = kNodes, .interval = 250ms, .sensitivity = f});
  Started s = form(c);
  if (HasFailure()) return;

  int victim = c.by_priority(s.nodes)[1];
  int watcher = c.downstream_of(victim, s.nodes);
  Clock::time_point killed_at = c.kill_daemons(victim);
  // The victim's kernel answers the watcher's echoes, so the watcher's module
  // raises its limit from F to the grace sensitivity before it gives up.
  int misses = grace_sensitivity(t, f);
  Window w = detection_window(t, misses);
  double took = wait_death_report(c, watcher, killed_at, w);
  ASSERT_GE(took, 0) << node_text(c, watcher) << " never reported the death of " << node_text(c, victim)
                     << " whose daemons were killed";
  std::cout << "SIGKILL T250msF3: death reported after " << took << " s (2TF = " << 2 * t * f
            << " s, with grace 2T*" << misses << " = " << 2 * t * misses << " s)\n";
  EXPECT_LE(took, w.latest) << node_text(c, watcher) << " took " << took << " s to report the killed node; the grace"
                            << " period allows " << misses << " checks of " << 2 * t << " s";
  EXPECT_GE(took, w.earliest) << node_text(c, watcher) << " reported the killed node after " << took
                              << " s: the echo grace (" << misses << " checks) did not hold";
  expect_survivors_regroup(c, s, victim);
  expect_private_files(c, watcher);
}

// --- the leader dies: its successor takes over ----------------------------------

TEST(HostLeaderKilled, SuccessorTakesOverWithANewGroupId) {
  HA_CLUSTER_REQUIRE();
  TopologyCluster c({.nodes = kNodes, .interval = 250ms, .sensitivity = 3});
  Started s = form(c);
  if (HasFailure()) return;

  int leader = c.leader_of(s.nodes);
  int successor = c.successor_of(s.nodes);
  // The successor is the member just below the leader: it watches the leader.
  ASSERT_EQ(c.downstream_of(leader, s.nodes), successor);
  Clock::time_point killed_at = c.kill_daemons(leader);
  Window w = detection_window(0.25, grace_sensitivity(0.25, 3));
  double took = wait_death_report(c, successor, killed_at, w);
  ASSERT_GE(took, 0) << node_text(c, successor) << " never noticed that the leader " << node_text(c, leader)
                     << " died";
  EXPECT_LE(took, w.latest);
  EXPECT_TRUE(c.log(successor).first_time_of(std::regex("Leader died, assuming the responsibilities of the Leader"),
                                             killed_at))
      << node_text(c, successor) << " did not take over as leader";
  expect_survivors_regroup(c, s, leader);
  GroupReport after = *c.log(successor).latest_group_report();
  EXPECT_EQ(after.leader.address, c.address(successor));
  EXPECT_EQ(after.group.address, c.address(successor))
      << "the successor's group id should carry its own address, not the dead leader's";
}

// --- the adapter's interface changes -------------------------------------------

// A node started alone leads a stable group of its own adapter and reads its
// interfaces again every ping round (10 s): a netmask changed on the interface
// under the running daemon is taken into the adapter and logged.
TEST(HostAdapterInterfaceChanged, LoneLeaderTakesTheNewNetmask) {
  HA_CLUSTER_REQUIRE();
  TopologyCluster c({.nodes = 2});
  c.start(1);
  ASSERT_TRUE(c.wait_until([&] { return c.in_one_stable_group({1}); }, 45s)) << c.describe_groups({1});
  const Clock::time_point changed = Clock::now();
  // One batch, so that the module's own polls find the address on the interface.
  const std::string a = c.address(1);
  cluster::ExecResult r = c.harness().exec(
      1, {.argv = {"sh", "-c",
                   "printf 'addr del " + a + "/24 dev eth0\\naddr add " + a + "/16 dev eth0\\n' | ip -batch -"}});
  ASSERT_TRUE(r.ok()) << r.output;
  ServiceLog& log = c.log(1);
  const std::regex applied("Adapter address = " + std::regex_replace(a, std::regex("\\."), "\\.") +
                           ", Subnet mask = 255\\.255\\.0\\.0, number of mask-bits = 16\\.");
  EXPECT_TRUE(c.wait_until(
      [&] {
        log.refresh();
        return log.first_time_of(applied, changed).has_value();
      },
      30s))
      << node_text(c, 1) << " did not take the interface's new netmask";
  EXPECT_FALSE(log.first_time_of(std::regex("Disabling adapter"), changed)) << node_text(c, 1);
}

}  // namespace
}  // namespace topo_test
