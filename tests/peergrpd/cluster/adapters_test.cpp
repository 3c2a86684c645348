// The group daemon's adapter membership groups follow the adapter events of
// their networks, as a client subscribed to one sees them: every adapter of
// every node with its instance number, one dropping out when its network is
// cut on its node and coming back when healed, while the node stays in the
// domain over the other network.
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

// The providers ("node:instance") a subscriber's notice lists as current.
std::vector<std::string> Current(const std::string& line) {
  std::vector<std::string> out;
  std::size_t at = line.find("current=[");
  if (at == std::string::npos) return out;
  std::size_t end = line.find(']', at);
  std::string list = line.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
  std::regex one(R"(\d+:\d+)");
  for (std::sregex_iterator it(list.begin(), list.end(), one), e; it != e; ++it) out.push_back((*it)[0]);
  return out;
}

TEST(GroupAdapters, AdapterGroupsFollowTheAdapterEventsOfTheirNetworks) {
  HA_CLUSTER_REQUIRE();
  GroupCluster c({.nodes = 3, .networks = 2});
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
  // A subscriber on nodes 1 and 2 sees every adapter of every node, two a node.
  auto subscriber = [&](int n) {
    return std::make_unique<ToolProcess>(
        "grpclient", std::vector<std::string>{"-s", socket(n), "-C", "15", "subscribe", "allAdapterMembership"});
  };
  auto all = [&](ToolProcess& p) {
    std::vector<std::string> a;
    std::string line;
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
      if (!p.line_with_all({"subscription", "current=["}, line, 5000)) continue;
      a = Current(line);
      if (a.size() == 6) break;
    }
    return a;
  };
  auto one = subscriber(1);
  std::vector<std::string> on1 = all(*one);
  ASSERT_EQ(on1.size(), 6u) << one->seen() << one->errors();
  for (int n : c.all()) {
    int count = 0;
    for (const auto& a : on1) count += a.rfind(std::to_string(n) + ":", 0) == 0;
    EXPECT_EQ(count, 2) << "node " << n << " has not its two adapters in " << one->seen();
  }
  // Each node numbers its own view alike.
  auto two = subscriber(2);
  EXPECT_EQ(all(*two), on1) << two->seen();

  c.topology().cut(3, cluster::Net::B);
  std::string line;
  EXPECT_TRUE(one->line_with_all({"subscription", "changing=[3:"}, line, 60000))
      << "node 3's cut adapter never left the group\n" << one->seen();
  EXPECT_EQ(Current(line).size(), 5u) << line;
  EXPECT_TRUE(c.WaitState(3, "kCertain", 1, 5s)) << "node 3 left the domain:\n" << c.LastAnswer();

  c.topology().heal();
  EXPECT_TRUE(one->line_with_all({"subscription", "PEER_GRP_SUBSCRIPTION_DELTA_JOIN", "changing=[3:"}, line, 60000))
      << "the healed adapter never joined again\n" << one->seen();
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
