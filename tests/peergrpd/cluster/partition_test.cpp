// A partition of the hosts gives two domains; when it heals, the smaller
// domain's name server dissolves it (exit 10 once its members acknowledged
// the die; the members exit 12) and its daemons, restarted, join the larger.
// Hosts: node1..node5 on one bridge, each running pulsard, ipnetmon and
// peergrpd under its own subsystem controller; nftables drops cut
// {node1, node2} off from {node3, node4, node5}.
#include <gtest/gtest.h>

#include "tests/peergrpd/cluster/group_cluster.h"

namespace group_test {
namespace {

using namespace std::chrono_literals;

TEST(GroupPartition, TheSmallerDomainDissolvesAtTheHealAndItsDaemonsRejoinTheLarger) {
  HA_CLUSTER_REQUIRE();
  GroupCluster c({.nodes = 5});
  ASSERT_TRUE(c.StartTopology(c.all())) << c.topology().describe_groups(c.all());
  for (int n : c.all()) c.StartGroupDaemon(n);
  ASSERT_TRUE(c.WaitState(1, "kBecomeNS", 1, 60s)) << c.LastAnswer();
  for (int n = 2; n <= 5; ++n) ASSERT_TRUE(c.WaitState(n, "kCertain", 1, 60s)) << c.LastAnswer();

  c.topology().partition({1, 2}, {3, 4, 5});
  // Each side goes on as a domain of its own.
  ASSERT_TRUE(c.WaitState(3, "kBecomeNS", 3, 90s)) << c.LastAnswer();
  for (int n : {4, 5}) EXPECT_TRUE(c.WaitState(n, "kCertain", 3, 30s)) << c.LastAnswer();
  EXPECT_TRUE(c.WaitState(1, "kBecomeNS", 1, 10s)) << c.LastAnswer();
  ASSERT_TRUE(c.topology().wait_until(
      [&] { return c.Request(1, 777).find("List of UP nodes:  1 2\n") != std::string::npos; }, 30s))
      << c.Request(1, 777);
  EXPECT_TRUE(c.WaitState(2, "kCertain", 1, 10s)) << c.LastAnswer();

  c.topology().heal();
  EXPECT_TRUE(c.EndedWith(1, 10, 90s)) << "the smaller domain's name server did not dissolve it";
  EXPECT_TRUE(c.EndedWith(2, 12, 30s)) << "its member did not go with it";
  for (int n : {3, 4, 5}) EXPECT_TRUE(c.WaitState(n, n == 3 ? "kBecomeNS" : "kCertain", 3, 10s)) << c.LastAnswer();

  for (int n : {1, 2}) c.StartGroupDaemon(n, 2);
  for (int n : {1, 2}) EXPECT_TRUE(c.WaitState(n, "kCertain", 3, 90s)) << c.node_name(n) << ":\n" << c.LastAnswer();
  std::string groups;
  EXPECT_TRUE(c.topology().wait_until(
      [&] {
        groups = c.Request(3, 776);
        return groups.find("ZtheNameServerXY: 3.1 4.1 5.1 ") != std::string::npos &&
               groups.find(" 1.2") != std::string::npos && groups.find(" 2.2") != std::string::npos;
      },
      30s))
      << groups;
}

}  // namespace
}  // namespace group_test
