// Guards a network partition and its healing: each side of a partition
// reports the other side's nodes dead (service log and local clients) and
// forms a stable group of its own; once healed, the groups merge into one with
// the same member list on every node, no member twice, and the clients are
// told the other side's nodes joined.
// Hosts: node1..node5 on one bridge (or two: networks A and B), each running
// pulsard with an ipnetmon per network under its own controller; clients
// (hbwatch -n -a) on node1 and node4; nftables splits {node1, node2, node3}
// from {node4, node5} on every network, then lifts the split.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "tests/pulsard/cluster/topology_cluster.h"

namespace topo_test {
namespace {

using namespace std::chrono_literals;

// T = 250 ms, F = 4: a death in about 2·T·F = 2 s; the bounds allow a few
// detections in a row (each side loses several neighbours) plus the regrouping
// and, after the heal, the proclaim and merge protocol.
constexpr auto kSplit = 30s;
constexpr auto kMerge = 45s;

std::set<int> nodes_in(const std::vector<ClientEvent>& events, size_t from, const std::string& kind) {
  std::set<int> out;
  for (size_t i = from; i < events.size(); ++i)
    if (events[i].event == kind && events[i].subscription == "hbwatch_nodes")
      out.insert(events[i].nodes.begin(), events[i].nodes.end());
  return out;
}

std::string text(const std::set<int>& s) {
  std::string t = "{";
  for (int n : s) t += (t.size() > 1 ? " " : "") + std::to_string(n);
  return t + "}";
}

// The member list of the latest group of network A's adapters (adapter numbers
// node × 48 + 0) that the client was given.
std::vector<ClientAdapter> latest_adapter_group(const std::vector<ClientEvent>& events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (it->event == "Hb_New_Group" && it->subscription == "hbwatch_adapters" && !it->adapters.empty() &&
        it->adapters.front().number % 48 == 0)
      return it->adapters;
  return {};
}

class Partition : public ::testing::TestWithParam<int> {};

TEST_P(Partition, EachSideGoesOnAloneAndTheHealMergesThemIntoOneGroup) {
  HA_CLUSTER_REQUIRE();
  TopologyCluster c({.nodes = 5, .networks = GetParam()});
  const std::vector<int> all{1, 2, 3, 4, 5}, left{1, 2, 3}, right{4, 5};
  std::vector<cluster::Net> nets{cluster::Net::A};
  if (c.networks() == 2) nets.push_back(cluster::Net::B);
  auto one_group = [&](const std::vector<int>& members) {
    return std::all_of(nets.begin(), nets.end(), [&](cluster::Net n) { return c.in_one_stable_group(members, n); });
  };
  auto groups = [&](const std::vector<int>& members) {
    std::string t;
    for (cluster::Net n : nets) t += c.describe_groups(members, n);
    return t;
  };
  c.start(all);
  ASSERT_TRUE(c.wait_until([&] { return one_group(all); }, 45s))
      << "the five nodes did not form one stable group:\n" << groups(all);

  struct Watched {
    int node;
    cluster::Proc client;
    std::set<int> other_side;
  };
  std::vector<Watched> watched = {{1, c.watch(1), {4, 5}}, {4, c.watch(4), {1, 2, 3}}};
  for (const Watched& w : watched)
    ASSERT_TRUE(c.wait_until([&] { return nodes_in(c.client_events(w.client), 0, "Hb_New_Group") == std::set<int>{1, 2, 3, 4, 5}; }, 20s))
        << node_text(c, w.node) << "'s client never saw all five nodes:\n" << c.client_output(w.client);

  // --- the split ------------------------------------------------------------------
  std::vector<size_t> mark;
  for (const Watched& w : watched) mark.push_back(c.client_events(w.client).size());
  Clock::time_point split = c.partition(left, right);
  EXPECT_TRUE(c.wait_until([&] { return one_group(left) && one_group(right); }, kSplit))
      << "each side should form a stable group of its own:\n" << groups(all);
  for (size_t i = 0; i < watched.size(); ++i) {
    const Watched& w = watched[i];
    EXPECT_TRUE(c.wait_until([&] { return nodes_in(c.client_events(w.client), mark[i], "Hb_Death") == w.other_side; }, 15s))
        << node_text(c, w.node) << "'s client should be told that exactly " << text(w.other_side) << " died, got "
        << text(nodes_in(c.client_events(w.client), mark[i], "Hb_Death")) << ":\n" << c.client_output(w.client);
    for (int dead : w.other_side)
      EXPECT_TRUE(c.log(w.node).first_time_of(std::regex("Node " + std::to_string(dead) + " died!"), split))
          << node_text(c, w.node) << "'s service log does not report node" << dead << " dead";
  }
  RouteAnswer across = c.route(1, 4);
  EXPECT_TRUE(across.answered && across.hops.empty()) << "node1 should have no route to node4 across the split:\n"
                                                      << across.output;

  // --- the heal -------------------------------------------------------------------
  mark.clear();
  for (const Watched& w : watched) mark.push_back(c.client_events(w.client).size());
  Clock::time_point healed = Clock::now();
  c.heal();
  ASSERT_TRUE(c.wait_until([&] { return one_group(all); }, kMerge))
      << "the two sides did not merge into one stable group after the heal:\n" << groups(all);

  // Every controller shows the stable group of all five on each network, and every
  // daemon tells a client the same five members there, each once.
  for (cluster::Net net : nets) {
    std::vector<std::string> first_list;
    for (int k : all) {
      auto st = c.status(k);
      ASSERT_TRUE(st) << node_text(c, k) << ": no status report";
      const NetworkStatus* ns = st->network(c.network_name(net));
      ASSERT_NE(ns, nullptr) << st->text;
      EXPECT_EQ(ns->state, 'S') << st->text;
      EXPECT_EQ(ns->members, static_cast<int>(all.size())) << st->text;
      GroupAnswer g = c.adapter_group(k, net);
      ASSERT_TRUE(g.answered) << node_text(c, k) << " gave a client no adapter group\n" << g.output;
      std::set<std::string> distinct(g.members.begin(), g.members.end());
      EXPECT_EQ(distinct.size(), g.members.size()) << node_text(c, k) << " lists a member twice\n" << g.output;
      EXPECT_EQ(g.members.size(), all.size()) << g.output;
      if (first_list.empty()) first_list = g.members;
      EXPECT_EQ(g.members, first_list) << node_text(c, k) << " lists other members than node1 on "
                                       << c.network_name(net) << "\n" << g.output;
    }
  }
  EXPECT_EQ(c.route(1, 4).hops, std::vector<std::string>{c.address(4)})
      << "after the heal node1's route to node4 should be its address on network A:\n" << c.route(1, 4).output;

  std::vector<std::vector<ClientAdapter>> last_groups;
  for (size_t i = 0; i < watched.size(); ++i) {
    const Watched& w = watched[i];
    EXPECT_TRUE(c.wait_until([&] { return nodes_in(c.client_events(w.client), mark[i], "Hb_Join") == w.other_side; }, 15s))
        << node_text(c, w.node) << "'s client should be told that " << text(w.other_side) << " joined, got "
        << text(nodes_in(c.client_events(w.client), mark[i], "Hb_Join")) << ":\n" << c.client_output(w.client);
    for (int back : w.other_side)
      EXPECT_TRUE(c.log(w.node).first_time_of(std::regex("Node " + std::to_string(back) + " joined!"), healed))
          << node_text(c, w.node) << "'s service log does not report node" << back << " joined";
    EXPECT_TRUE(c.wait_until([&] { return latest_adapter_group(c.client_events(w.client)).size() == all.size(); }, 10s))
        << node_text(c, w.node) << "'s client was not given the group of all five adapters:\n" << c.client_output(w.client);
    last_groups.push_back(latest_adapter_group(c.client_events(w.client)));
  }
  EXPECT_EQ(last_groups[0], last_groups[1]) << "node1's and node4's clients were given different member lists:\n"
                                            << c.client_output(watched[0].client) << "---\n"
                                            << c.client_output(watched[1].client);
}

INSTANTIATE_TEST_SUITE_P(Networks, Partition, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == 1 ? "OneNetwork" : "TwoNetworks"; });

}  // namespace
}  // namespace topo_test
