// Group daemons over real topology across hosts form one domain, keep its
// directory, survive the loss of the name server's node, and take the node
// back.
// Hosts: node1..node4 on one bridge, each running pulsard, ipnetmon and
// peergrpd under its own subsystem controller.
#include <gtest/gtest.h>

#include <map>

#include "tests/peergrpd/cluster/group_cluster.h"
#include "tests/peergrpd/support/ns_answers.h"

namespace group_test {
namespace {

using namespace std::chrono_literals;

using pg_test::NsDirectory;

class GroupHosts : public ::testing::Test {
 protected:
  void Form(GroupCluster& c) {
    ASSERT_TRUE(c.StartTopology(c.all())) << c.topology().describe_groups(c.all());
    for (int n : c.all()) c.StartGroupDaemon(n);
    ASSERT_TRUE(c.WaitState(1, "kBecomeNS", 1, 60s)) << c.LastAnswer();
    for (int n = 2; n <= c.nodes(); ++n)
      ASSERT_TRUE(c.WaitState(n, "kCertain", 1, 60s)) << c.node_name(n) << ":\n" << c.LastAnswer();
  }
  std::pair<std::string, std::string> WaitEntry(GroupCluster& c, int ns, const std::string& group) {
    std::pair<std::string, std::string> entry;
    c.topology().wait_until(
        [&] {
          auto dir = NsDirectory(c.Request(ns, 777));
          if (!dir.count(group)) return false;
          entry = dir[group];
          return true;
        },
        20s);
    return entry;
  }
  bool WaitGroup(GroupCluster& c, int node, const std::string& text) {
    return c.topology().wait_until([&] { return c.Request(node, 776).find(text) != std::string::npos; }, 20s);
  }
};

TEST_F(GroupHosts, FourNodesFormOneDomainAndOneGroupGetsOneNumberAndLeader) {
  HA_CLUSTER_REQUIRE();
  GroupCluster c({.nodes = 4});
  Form(c);
  EXPECT_EQ(c.MarkState(1), 3) << "the name server's mark file";
  for (int n : {2, 3, 4}) EXPECT_EQ(c.MarkState(n), 0) << c.node_name(n) << " mark file";
  std::string status = c.Status(3);
  EXPECT_NE(status.find("Domain established by node 1"), std::string::npos) << status;
  EXPECT_NE(c.Request(4, 777).find("List of UP nodes:  1 2 3 4"), std::string::npos) << c.LastAnswer();

  c.Request(2, 788, "probe.alpha");
  c.Request(3, 788, "probe.alpha");
  auto entry = WaitEntry(c, 1, "probe.alpha");
  ASSERT_FALSE(entry.first.empty()) << c.Request(1, 777);
  EXPECT_TRUE(entry.second == "2" || entry.second == "3") << entry.second;
  for (int n : {2, 3}) EXPECT_TRUE(WaitGroup(c, n, entry.first + " probe.alpha: " + entry.second)) << c.Request(n, 776);
  EXPECT_EQ(NsDirectory(c.Request(1, 777))["probe.alpha"], entry);
}

TEST_F(GroupHosts, TheNextNodeTakesOverWithTheDirectoryAndTheOldNodeRejoins) {
  HA_CLUSTER_REQUIRE();
  GroupCluster c({.nodes = 4});
  Form(c);
  c.Request(2, 788, "probe.alpha");
  c.Request(3, 788, "probe.alpha");
  c.Request(4, 788, "probe.beta");
  auto alpha = WaitEntry(c, 1, "probe.alpha");
  auto beta = WaitEntry(c, 1, "probe.beta");
  ASSERT_FALSE(alpha.first.empty() || beta.first.empty()) << c.Request(1, 777);

  c.FailNode(1);
  ASSERT_TRUE(c.WaitState(2, "kBecomeNS", 2, 60s)) << c.LastAnswer();
  for (int n : {3, 4}) EXPECT_TRUE(c.WaitState(n, "kCertain", 2, 30s)) << c.LastAnswer();
  auto dir = NsDirectory(c.Request(2, 777));
  EXPECT_EQ(dir["probe.alpha"], alpha) << c.LastAnswer();
  EXPECT_EQ(dir["probe.beta"], beta) << c.LastAnswer();

  c.Request(4, 788, "probe.gamma");
  auto gamma = WaitEntry(c, 2, "probe.gamma");
  EXPECT_FALSE(gamma.first.empty()) << c.Request(2, 777);
  EXPECT_NE(gamma.first, alpha.first);
  EXPECT_NE(gamma.first, beta.first);

  c.RestoreNode(1, 2);
  EXPECT_TRUE(c.WaitState(1, "kCertain", 2, 60s)) << c.LastAnswer();
  EXPECT_TRUE(c.WaitState(2, "kBecomeNS", 2, 10s)) << c.LastAnswer();
  EXPECT_TRUE(WaitGroup(c, 2, "ZtheNameServerXY: 2.1 3.1 4.1 1.2")) << c.Request(2, 776);
  c.Request(1, 788, "probe.alpha");
  EXPECT_TRUE(WaitGroup(c, 1, alpha.first + " probe.alpha: " + alpha.second)) << c.Request(1, 776);
}

}  // namespace
}  // namespace group_test
