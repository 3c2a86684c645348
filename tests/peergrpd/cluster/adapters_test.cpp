// The group daemon's adapter membership groups follow the adapter events of
// their networks: every adapter of every node with its instance number and
// address, one dropping out when its network is cut on its node and coming
// back when healed, while the node stays in the domain over the other network.
// Hosts: node1..node3 on two bridges (eth0, eth1), each running pulsard,
// ipnetmon and peergrpd under its own subsystem controller.
#include <gtest/gtest.h>

#include <regex>

#include "tests/peergrpd/cluster/group_cluster.h"

namespace group_test {
namespace {

using namespace std::chrono_literals;

// The adapters ("node.instance (address)") a status line lists for a group.
std::vector<std::string> Adapters(const std::string& status, const std::string& group) {
  std::vector<std::string> out;
  // The controller folds long lines: the entry runs to the next one.
  std::string head = "Adapter membership group " + group + ": ";
  std::size_t at = status.find(head);
  if (at == std::string::npos) return out;
  std::size_t end = status.find("Adapter membership group ", at + head.size());
  std::string rest;
  for (char ch : status.substr(at + head.size(), end == std::string::npos ? std::string::npos : end - at - head.size()))
    if (ch != '\n') rest += ch;
  std::regex one(R"((\d+)\.(\d+) \(([\d.]+)\))");
  for (std::sregex_iterator it(rest.begin(), rest.end(), one), end; it != end; ++it) out.push_back((*it)[0]);
  return out;
}

bool Lists(const std::vector<std::string>& adapters, const std::string& address) {
  for (const auto& a : adapters)
    if (a.find("(" + address + ")") != std::string::npos) return true;
  return false;
}

TEST(GroupAdapters, AdapterGroupsFollowTheAdapterEventsOfTheirNetworks) {
  HA_CLUSTER_REQUIRE();
  GroupCluster c({.nodes = 3, .networks = 2});
  ASSERT_TRUE(c.StartTopology(c.all())) << c.topology().describe_groups(c.all());
  ASSERT_TRUE(c.topology().wait_until([&] { return c.topology().in_one_stable_group(c.all(), cluster::Net::B); }, 60s));
  for (int n : c.all()) c.StartGroupDaemon(n);
  ASSERT_TRUE(c.WaitState(1, "kBecomeNS", 1, 60s)) << c.LastAnswer();

  auto all = [&](int node) {
    std::vector<std::string> a;
    c.topology().wait_until(
        [&] {
          a = Adapters(c.Status(node), "allAdapterMembership");
          return a.size() == 6;
        },
        30s);
    return a;
  };
  std::vector<std::string> on1 = all(1);
  ASSERT_EQ(on1.size(), 6u) << c.Status(1);
  for (int n : c.all())
    for (cluster::Net net : {cluster::Net::A, cluster::Net::B})
      EXPECT_TRUE(Lists(on1, c.topology().address(n, net))) << c.topology().address(n, net) << "\n" << c.Status(1);
  // Each node numbers its own view alike.
  EXPECT_EQ(all(2), on1);

  std::string nodeThreeB = c.topology().address(3, cluster::Net::B);
  c.topology().cut(3, cluster::Net::B);
  EXPECT_TRUE(c.topology().wait_until(
      [&] {
        auto a = Adapters(c.Status(1), "allAdapterMembership");
        return a.size() == 5 && !Lists(a, nodeThreeB);
      },
      60s))
      << c.Status(1);
  EXPECT_TRUE(c.WaitState(3, "kCertain", 1, 5s)) << "node 3 left the domain:\n" << c.LastAnswer();
  EXPECT_TRUE(c.harness().wait_for_line(1, "Adapter membership group allAdapterMembership: adapter 3\\.[0-9]+ \\(" + nodeThreeB + "\\) failed", 5s))
      << "no failure line in node 1's log";

  c.topology().heal();
  EXPECT_TRUE(c.topology().wait_until(
      [&] { return Lists(Adapters(c.Status(1), "allAdapterMembership"), nodeThreeB); }, 60s))
      << c.Status(1);
}

}  // namespace
}  // namespace group_test
