// Guards joining across hosts: while a configured adapter is missing, a group
// turns stable only when its unstable interval runs out; a node started later
// joins the group (and leads it when its address ranks highest); a node whose
// software crashes and restarts is reported dead by the others and rejoins
// under a new incarnation.
// Hosts: node1..node4 on one bridge, each running pulsard and ipnetmon under
// its own subsystem controller; one node starts late, or has its pulsard and
// ipnetmon killed with SIGKILL and started again at once.
#include <gtest/gtest.h>

#include "tests/pulsard/cluster/topology_cluster.h"

namespace topo_test {
namespace {

using namespace std::chrono_literals;

constexpr int kNodes = 4;
constexpr int kUnstableSeconds = 6;

std::vector<int> all_nodes() {
  std::vector<int> v;
  for (int i = 1; i <= kNodes; ++i) v.push_back(i);
  return v;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

TopologyOptions options() {
  return {.nodes = kNodes, .daemon_args = {"-d", "-a", std::to_string(kUnstableSeconds)}};
}

// --- a node started later ------------------------------------------------------

enum class Late { Highest, Lowest };

void PrintTo(Late l, std::ostream* os) { *os << (l == Late::Highest ? "highest" : "lowest"); }

class HostLateJoin : public ::testing::TestWithParam<Late> {};

TEST_P(HostLateJoin, LateNodeJoinsTheGroup) {
  HA_CLUSTER_REQUIRE();
  TopologyCluster c(options());
  std::vector<int> order = c.by_priority(all_nodes());
  int late = GetParam() == Late::Highest ? order.back() : order.front();
  std::vector<int> early = all_nodes();
  std::erase(early, late);
  c.start(early);

  ASSERT_TRUE(c.wait_until([&] { return c.in_one_stable_group(early); }, 45s))
      << "the nodes started first did not form a stable group:\n" << c.describe_groups(early);
  // One configured adapter never joined, so the group turned stable only when its
  // unstable interval ran out after the last membership change.
  ServiceLog& lead = c.log(c.leader_of(early));
  auto stable = lead.first_time_of(std::regex("Group becoming Stable\\."));
  ASSERT_TRUE(stable);
  std::optional<Clock::time_point> last_change;
  for (const Proposal& p : lead.proposals())
    if (p.time < *stable) last_change = p.time;
  ASSERT_TRUE(last_change) << "the leader of the first nodes proposed no group";
  EXPECT_GE(seconds(*stable - *last_change), kUnstableSeconds - 0.2)
      << "with a configured adapter missing the group became stable " << seconds(*stable - *last_change)
      << " s after its last change, before the " << kUnstableSeconds << " s unstable interval ran out";
  auto before = c.log(early.front()).latest_group_report();

  Clock::time_point started = Clock::now();
  c.start(late);
  ASSERT_TRUE(c.wait_until([&] { return c.in_one_stable_group(all_nodes()); }, 40s))
      << node_text(c, late) << " started later did not join:\n" << c.describe_groups(all_nodes());
  std::cout << "late join: all " << kNodes << " stable " << seconds(Clock::now() - started) << " s after the start\n";
  GroupReport after = *c.log(late).latest_group_report();
  EXPECT_FALSE(after.group == before->group) << "the joined group should have a new group id";
  int leader = c.leader_of(all_nodes());
  EXPECT_EQ(after.group.address, c.address(leader)) << "the group id should carry the address of its leader "
                                                    << node_text(c, leader);
  if (GetParam() == Late::Highest) {
    EXPECT_EQ(leader, late) << "the late node ranks highest and should lead";
  }
  auto st = c.status(late);
  ASSERT_TRUE(st);
  const NetworkStatus* net = st->network(c.network_name());
  ASSERT_NE(net, nullptr) << st->text;
  EXPECT_EQ(net->members, kNodes) << node_text(c, late) << " should count every node in its group\n" << st->text;
  EXPECT_EQ(net->state, 'S') << st->text;
}

INSTANTIATE_TEST_SUITE_P(Ranks, HostLateJoin, ::testing::Values(Late::Highest, Late::Lowest),
                         [](const auto& info) { return info.param == Late::Highest ? "Highest" : "Lowest"; });

// --- a node restarted -----------------------------------------------------------

TEST(HostRestart, RestartedNodeIsReportedDeadAndRejoins) {
  HA_CLUSTER_REQUIRE();
  TopologyCluster c(options());
  std::vector<int> nodes = all_nodes();
  c.start(nodes);
  ASSERT_TRUE(c.wait_until([&] { return c.in_one_stable_group(nodes); }, 45s)) << c.describe_groups(nodes);

  int victim = c.by_priority(nodes)[1];
  int leader = c.leader_of(nodes);
  LoggedId old_id = c.log(victim).latest_group_report()->me;
  Clock::time_point killed = c.kill_daemons(victim);
  c.start(victim);

  ASSERT_TRUE(c.wait_until(
      [&] {
        auto r = c.log(victim).latest_group_report();
        return c.in_one_stable_group(nodes) && r && r->me.instance != old_id.instance;
      },
      40s))
      << node_text(c, victim) << " did not rejoin after its restart:\n" << c.describe_groups(nodes);
  std::cout << "restart: rejoined " << seconds(Clock::now() - killed) << " s after the kill\n";

  // The leader dropped the old incarnation before it took the new one in.
  ServiceLog& lead = c.log(leader);
  std::optional<Clock::time_point> dropped, rejoined;
  for (const Proposal& p : lead.proposals(killed)) {
    bool old_in = false, new_in = false;
    for (const LoggedId& m : p.members) {
      if (m.address != c.address(victim)) continue;
      (m.instance == old_id.instance ? old_in : new_in) = true;
    }
    if (!dropped && !old_in && !new_in) dropped = p.time;
    if (dropped && new_in && !rejoined) rejoined = p.time;
  }
  EXPECT_TRUE(dropped) << node_text(c, leader) << " never proposed a group without the crashed "
                       << node_text(c, victim) << ": its death was not reported";
  EXPECT_TRUE(rejoined) << node_text(c, leader) << " never proposed the restarted " << node_text(c, victim)
                        << " after dropping its old incarnation";
  LoggedId new_id = c.log(victim).latest_group_report()->me;
  EXPECT_EQ(new_id.address, old_id.address);
  EXPECT_NE(new_id.instance, old_id.instance) << "the restarted adapter should carry a new instance number";
}

}  // namespace
}  // namespace topo_test
