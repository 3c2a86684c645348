// Guards adapter membership group formation across hosts: the nodes of one
// subnet end in one stable group with one group id, led by the adapter the
// address order puts highest, with the successor and ring neighbours that
// order gives, and the group turns stable as soon as every configured adapter
// has joined instead of waiting out the unstable interval; once formed, idle
// heartbeating costs each node's daemon and module little CPU.
// Hosts: node1..nodeN on one bridge, each running pulsard and ipnetmon on eth0
// under its own subsystem controller; all are started together.
#include <gtest/gtest.h>

#include <thread>

#include "tests/pulsard/cluster/topology_cluster.h"

namespace topo_test {
namespace {

using namespace std::chrono_literals;

// The unstable interval the daemons get (-a): long enough that a group which
// turns stable sooner did so because every configured adapter had joined.
constexpr int kUnstableSeconds = 8;

std::vector<int> all_nodes(int n) {
  std::vector<int> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class HostsFormation : public ::testing::TestWithParam<int> {};

TEST_P(HostsFormation, AllNodesFormOneStableGroup) {
  HA_CLUSTER_REQUIRE();
  const int n = GetParam();
  TopologyCluster c({.nodes = n, .daemon_args = {"-d", "-a", std::to_string(kUnstableSeconds)}});
  std::vector<int> nodes = all_nodes(n);
  c.start(nodes);
  bool formed = c.wait_until([&] { return c.in_one_stable_group(nodes); }, 45s);
  ASSERT_TRUE(formed) << "the " << n << " nodes did not end in one stable group:\n" << c.describe_groups(nodes);

  // What each node's controller shows: the stable group of all n, its id carrying
  // the leader's address.
  int leader = c.leader_of(nodes);
  for (int k : nodes) {
    auto st = c.status(k);
    ASSERT_TRUE(st) << node_text(c, k) << ": no status report";
    const NetworkStatus* net = st->network(c.network_name());
    ASSERT_NE(net, nullptr) << node_text(c, k) << " reports no " << c.network_name() << "\n" << st->text;
    EXPECT_EQ(net->state, 'S') << node_text(c, k) << " should report its group stable\n" << st->text;
    EXPECT_EQ(net->members, n) << node_text(c, k) << " should count all nodes in its group\n" << st->text;
    EXPECT_EQ(net->defined, n) << st->text;
    EXPECT_EQ(net->group, c.address(leader)) << "the group id should carry the leader's address\n" << st->text;
    EXPECT_EQ(net->adapter, c.address(k)) << st->text;
    EXPECT_NEAR(net->interval_seconds, 0.25, 1e-6) << st->text;
    EXPECT_EQ(net->sensitivity, 4) << st->text;
    // What a local client is told of the group: all n, in priority order.
    GroupAnswer g = c.adapter_group(k);
    ASSERT_TRUE(g.answered) << node_text(c, k) << " gave a client no adapter group\n" << g.output;
    EXPECT_TRUE(g.stable) << g.output;
    ASSERT_EQ(g.members.size(), static_cast<size_t>(n)) << g.output;
    std::vector<int> order = c.by_priority(nodes);
    for (size_t i = 0; i < order.size(); ++i)
      EXPECT_EQ(g.members[i], c.address(order[i])) << "members come lowest priority first, leader last\n" << g.output;
  }

  // The leader proposed the group of all n and turned it stable at its next
  // check, not after the unstable interval.
  ServiceLog& lead = c.log(leader);
  std::optional<Clock::time_point> all_joined;
  for (const Proposal& p : lead.proposals())
    if (p.members.size() == static_cast<size_t>(n)) {
      all_joined = p.time;
      break;
    }
  ASSERT_TRUE(all_joined) << node_text(c, leader) << " never proposed the group of all " << n << " nodes";
  auto stable = lead.first_time_of(std::regex("Group becoming Stable\\."), *all_joined);
  ASSERT_TRUE(stable) << node_text(c, leader) << " never logged the group becoming stable";
  EXPECT_LT(seconds(*stable - *all_joined), kUnstableSeconds / 2.0)
      << "the group became stable " << seconds(*stable - *all_joined)
      << " s after every configured adapter had joined; it should not wait out the " << kUnstableSeconds
      << " s unstable interval";

  // Started with -d, the leader dumps the records of each group connectivity message
  // it sends: the whole bitmap, then the packed form (the non-zero bytes and their
  // indices).
  std::string bits;
  for (int b = 0; b < 257; ++b) bits += "[0-9a-f]{2} ";
  EXPECT_TRUE(c.wait_until(
      [&] {
        return lead.first_time_of(std::regex("Group Connectivity Entry, Adapter Index = 0, Group Id = ")) &&
               lead.first_time_of(std::regex("\tbitmap = " + bits)) &&
               lead.first_time_of(std::regex("\tbitmap = ([0-9a-f]{2} ){2,236}$"));
      },
      20s))
      << node_text(c, leader) << " dumped no group connectivity records";
  // A member started with -d dumps the records of each one it receives the same way
  // (members send none of their own).
  const int member = nodes.front() != leader ? nodes.front() : nodes.back();
  ServiceLog& mem = c.log(member);
  EXPECT_TRUE(c.wait_until(
      [&] {
        return mem.first_time_of(std::regex("Group Connectivity Entry, Adapter Index = 0, Group Id = ")) &&
               mem.first_time_of(std::regex("\tbitmap = " + bits)) &&
               mem.first_time_of(std::regex("\tbitmap = ([0-9a-f]{2} ){2,236}$"));
      },
      20s))
      << node_text(c, member) << " dumped none of the group connectivity records it received";

  // Idle heartbeating: a few ms of CPU per second. A thread that spins shows
  // hundreds; the limit leaves room for a loaded machine.
  constexpr double kIdleCpuLimit = 0.1;
  std::vector<DaemonPids> pids;
  std::vector<double> before;
  for (int k : nodes) {
    pids.push_back(c.daemon_pids(k));
    before.push_back(cpu_seconds(pids.back().daemon));
    before.push_back(cpu_seconds(pids.back().module));
  }
  Clock::time_point t0 = Clock::now();
  std::this_thread::sleep_for(3s);
  double span = seconds(Clock::now() - t0);
  for (size_t i = 0; i < pids.size(); ++i) {
    double daemon = (cpu_seconds(pids[i].daemon) - before[2 * i]) / span;
    double module = (cpu_seconds(pids[i].module) - before[2 * i + 1]) / span;
    EXPECT_LT(daemon, kIdleCpuLimit) << node_text(c, nodes[i]) << ": pulsard used " << static_cast<int>(daemon * 1000)
                                     << " ms of CPU per second while idle heartbeating";
    EXPECT_LT(module, kIdleCpuLimit) << node_text(c, nodes[i]) << ": ipnetmon used " << static_cast<int>(module * 1000)
                                     << " ms of CPU per second while idle heartbeating";
  }
}

INSTANTIATE_TEST_SUITE_P(Nodes, HostsFormation, ::testing::Values(3, 8),
                         [](const auto& info) { return std::to_string(info.param) + "Nodes"; });

}  // namespace
}  // namespace topo_test
