// The group daemon's adapter membership groups follow the adapter events of
// their networks: every adapter of every node with its instance number and
// address, one dropping out when its network is cut on its node and coming
// back when healed, while the node stays in the domain over the other network.
// A client group may take an adapter group as its source: its providers may
// join where the source has adapters, and are cast out where the last one
// fails. Hosts: node1..node3 on two bridges (eth0, eth1), each running
// pulsard, ipnetmon and peergrpd under its own subsystem controller.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <regex>

#include "tests/peergrpd/cluster/group_cluster.h"
#include "tests/support/tool_process.h"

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


// Network B is a multi-link network: its adapters alone are jqdMembership's.
// A group whose source is jqdMembership takes a provider on every node;
// cutting node 3's adapter on it casts node 3's provider out for its source,
// while node 3 stays in the domain over the Ethernet.
TEST(GroupAdapters, AGroupWhoseSourceIsAnAdapterGroupFollowsItsAdapters) {
  HA_CLUSTER_REQUIRE();
  GroupCluster c({.nodes = 3, .networks = 2, .network_types = {"ether", "jqdlink"}});
  ASSERT_TRUE(c.StartTopology(c.all())) << c.topology().describe_groups(c.all());
  ASSERT_TRUE(c.topology().wait_until([&] { return c.topology().in_one_stable_group(c.all(), cluster::Net::B); }, 60s));
  for (int n : c.all()) c.StartGroupDaemon(n);
  ASSERT_TRUE(c.WaitState(1, "kBecomeNS", 1, 60s)) << c.LastAnswer();
  auto socket = [&](int n) { return (c.harness().dir(n, cluster::Dir::Socket) / "peergrp").string(); };
  for (int n : c.all()) {
    if (n != 1) {
      ASSERT_TRUE(c.WaitState(n, "kCertain", 1, 60s)) << c.node_name(n) << ": " << c.LastAnswer();
    }
    ASSERT_TRUE(topo_test::TopologyCluster::wait_until([&] { return ::access(socket(n).c_str(), F_OK) == 0; }, 20s));
  }
  auto client = [&](int n, std::vector<std::string> args) {
    args.insert(args.begin(), {"-s", socket(n)});
    return std::make_unique<ToolProcess>("grpclient", args);
  };
  auto sees = [](ToolProcess& p, const std::vector<std::string>& texts, int ms = 60000) {
    std::string line;
    return p.line_with_all(texts, line, ms);
  };

  std::vector<std::unique_ptr<ToolProcess>> providers;
  std::string members;
  for (int n : c.all()) {
    providers.push_back(client(n, {"-i", std::to_string(n), "-G", "jqdMembership", "join", "linkwatch"}));
    members += (members.empty() ? "" : ",") + std::to_string(n) + ":" + std::to_string(n);
    EXPECT_TRUE(sees(*providers.back(), {"approved", "PEER_GRP_JOIN", "current=[" + members + "]"}))
        << c.node_name(n) << ":\n" << providers.back()->seen() << providers.back()->errors() << c.Request(n, 780);
  }
  // The listing shows the link both ways.
  std::string groups = c.Request(1, 780);
  EXPECT_TRUE(std::regex_search(groups, std::regex(R"(jqdMembership[^\n]* source\[yes\])"))) << groups;
  EXPECT_TRUE(std::regex_search(groups, std::regex(R"(linkwatch[^\n]* target\[yes\])"))) << groups;

  c.topology().cut(3, cluster::Net::B);
  for (int k : {0, 1})
    EXPECT_TRUE(sees(*providers[static_cast<std::size_t>(k)],
                     {"approved", "PEER_GRP_CAST_OUT", "current=[1:1,2:2]", "changing=[3:3]",
                      "PEER_GRP_SOURCE_PROVIDER_LEAVE"}))
        << providers[static_cast<std::size_t>(k)]->seen() << c.Request(1, 780);
  EXPECT_TRUE(c.WaitState(3, "kCertain", 1, 5s)) << "node 3 left the domain:\n" << c.LastAnswer();
  // Without that adapter node 3 has no source provider for a new one.
  auto late = client(3, {"-i", "7", "-G", "jqdMembership", "join", "linkwatch"});
  EXPECT_TRUE(sees(*late, {"delayed-error", "PEER_GRP_JOIN", "PEER_GRP_NO_SOURCE_GROUP_PROVIDER"})) << late->seen();
}

}  // namespace
}  // namespace group_test
