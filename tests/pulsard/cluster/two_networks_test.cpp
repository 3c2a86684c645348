// Guards topology daemons on two networks: every network forms its own group
// of all nodes; a node that loses one network only loses that adapter (its
// death is reported to the administrator and to local clients, the node stays
// reachable and the route to it moves to the other network); losing both makes
// the node dead; after the heal the node and both its adapters join again.
// Hosts: node1..node3 on two bridges (eth0 on network A, eth1 on network B),
// each running pulsard with an ipnetmon per network under its own controller;
// a client (hbwatch -n -a) on node1; node3 loses network A, then B as well,
// then both come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/pulsard/cluster/topology_cluster.h"

namespace topo_test {
namespace {

using namespace std::chrono_literals;
using cluster::Net;

// Wait bounds, from T = 250 ms and F = 4 (death in about 2·T·F = 2 s): a few
// times the detection plus the regrouping and merge protocol.
constexpr auto kDeath = 20s;
constexpr auto kJoin = 40s;

int adapter_number(int node, Net net) { return node * 48 + static_cast<int>(net); }

bool has_event(const std::vector<ClientEvent>& events, const std::string& kind, const std::string& subscription,
               const std::function<bool(const ClientEvent&)>& match) {
  return std::any_of(events.begin(), events.end(), [&](const ClientEvent& e) {
    return e.event == kind && e.subscription == subscription && match(e);
  });
}

bool names_adapter(const ClientEvent& e, int number, const std::string& address) {
  return std::find(e.adapters.begin(), e.adapters.end(), ClientAdapter{number, address}) != e.adapters.end();
}

bool names_node(const ClientEvent& e, int node) {
  return std::find(e.nodes.begin(), e.nodes.end(), node) != e.nodes.end();
}

std::regex node_line(const char* what, int node) {
  return std::regex("Node " + std::to_string(node) + " " + what + "!");
}

TEST(TwoNetworks, NodeLosingOneNetworkStaysReachableOverTheOther) {
  HA_CLUSTER_REQUIRE();
  TopologyCluster c({.nodes = 3, .networks = 2});
  const std::vector<int> all{1, 2, 3}, rest{1, 2};
  c.start(all);
  auto both_formed = [&](const std::vector<int>& members) {
    return c.in_one_stable_group(members, Net::A) && c.in_one_stable_group(members, Net::B);
  };
  ASSERT_TRUE(c.wait_until([&] { return both_formed(all); }, 40s))
      << "the three nodes did not form one stable group on each network:\n"
      << c.describe_groups(all, Net::A) << c.describe_groups(all, Net::B);
  for (int k : all) {
    auto st = c.status(k);
    ASSERT_TRUE(st) << node_text(c, k) << ": no status report";
    for (Net net : {Net::A, Net::B}) {
      const NetworkStatus* ns = st->network(c.network_name(net));
      ASSERT_NE(ns, nullptr) << node_text(c, k) << " reports no " << c.network_name(net) << "\n" << st->text;
      EXPECT_EQ(ns->state, 'S') << st->text;
      EXPECT_EQ(ns->members, 3) << st->text;
      EXPECT_EQ(ns->adapter, c.address(k, net)) << st->text;
    }
  }

  cluster::Proc client = c.watch(1);
  ASSERT_TRUE(c.harness().wait_for_line(client, "subscribed hbwatch_adapters", 20s))
      << "node1's client could not subscribe:\n" << c.client_output(client);
  // Both networks' groups reach the client before anything is cut.
  ASSERT_TRUE(c.wait_until(
      [&] {
        auto ev = c.client_events(client);
        return has_event(ev, "Hb_New_Group", "hbwatch_adapters",
                         [&](const ClientEvent& e) { return names_adapter(e, adapter_number(3, Net::A), c.address(3, Net::A)); }) &&
               has_event(ev, "Hb_New_Group", "hbwatch_adapters",
                         [&](const ClientEvent& e) { return names_adapter(e, adapter_number(3, Net::B), c.address(3, Net::B)); });
      },
      20s))
      << "node1's client never saw both groups:\n" << c.client_output(client);

  // While all is well, the route to node3 is one hop over the lower network.
  RouteAnswer before = c.route(1, 3);
  ASSERT_TRUE(before.answered) << before.output;
  EXPECT_EQ(before.hops, std::vector<std::string>{c.address(3, Net::A)})
      << "node1's route to node3 should be node3's address on network A:\n" << before.output;

  // --- node3 loses network A ---------------------------------------------------
  const size_t events_before_cut = c.client_events(client).size();
  Clock::time_point cut_a = c.cut(3, Net::A);
  ASSERT_TRUE(c.wait_until([&] { return c.in_one_stable_group(rest, Net::A); }, kDeath))
      << "node1 and node2 did not regroup on network A without node3:\n" << c.describe_groups(rest, Net::A);
  EXPECT_TRUE(c.log(1).first_time_of(std::regex("neighbor adapter is dead"), cut_a) ||
              c.log(2).first_time_of(std::regex("neighbor adapter is dead"), cut_a))
      << "neither node1's nor node2's service log reports node3's adapter on network A dead";
  EXPECT_TRUE(c.wait_until(
      [&] {
        return has_event(c.client_events(client), "Hb_Death", "hbwatch_adapters", [&](const ClientEvent& e) {
          return names_adapter(e, adapter_number(3, Net::A), c.address(3, Net::A));
        });
      },
      kDeath))
      << "node1's client was not told that node3's adapter on network A died:\n" << c.client_output(client);
  EXPECT_TRUE(c.in_one_stable_group(all, Net::B)) << "network B should keep all three nodes:\n"
                                                  << c.describe_groups(all, Net::B);
  // Give a wrong node death time to show up.
  std::this_thread::sleep_for(3s);
  {
    auto ev = c.client_events(client);
    std::vector<ClientEvent> later(ev.begin() + static_cast<long>(std::min(events_before_cut, ev.size())), ev.end());
    EXPECT_FALSE(has_event(later, "Hb_Death", "hbwatch_nodes", [](const ClientEvent&) { return true; }))
        << "node1's client was told of a node death although node3 is still up on network B:\n"
        << c.client_output(client);
    EXPECT_FALSE(has_event(later, "Hb_Death", "hbwatch_adapters", [&](const ClientEvent& e) {
      return names_adapter(e, adapter_number(3, Net::B), c.address(3, Net::B));
    })) << "node1's client was told that node3's adapter on network B died:\n" << c.client_output(client);
  }
  EXPECT_FALSE(c.log(1).first_time_of(node_line("died", 3), cut_a))
      << "node1's service log reports node3 dead although it is up on network B";
  RouteAnswer over_b = c.route(1, 3);
  ASSERT_TRUE(over_b.answered) << over_b.output;
  EXPECT_EQ(over_b.hops, std::vector<std::string>{c.address(3, Net::B)})
      << "with network A cut, node1's route to node3 should use node3's address on network B:\n" << over_b.output;

  // --- node3 loses network B too -----------------------------------------------
  Clock::time_point cut_b = c.cut(3, Net::B);
  EXPECT_TRUE(c.wait_until([&] { return c.log(1).first_time_of(node_line("died", 3), cut_b).has_value(); }, kDeath))
      << "node1's service log does not report node3 dead once both its networks are cut";
  EXPECT_TRUE(c.wait_until(
      [&] {
        return has_event(c.client_events(client), "Hb_Death", "hbwatch_nodes",
                         [](const ClientEvent& e) { return names_node(e, 3); });
      },
      kDeath))
      << "node1's client was not told that node3 died:\n" << c.client_output(client);
  EXPECT_TRUE(c.in_one_stable_group(rest, Net::B)) << c.describe_groups(rest, Net::B);
  RouteAnswer dead = c.route(1, 3);
  ASSERT_TRUE(dead.answered) << dead.output;
  EXPECT_TRUE(dead.hops.empty()) << "node1 should have no route to a dead node3:\n" << dead.output;

  // --- heal: node3 and both its adapters come back -----------------------------
  const size_t events_before_heal = c.client_events(client).size();
  Clock::time_point healed = Clock::now();
  c.heal();
  EXPECT_TRUE(c.wait_until([&] { return both_formed(all); }, kJoin))
      << "node3 did not join both groups again:\n"
      << c.describe_groups(all, Net::A) << c.describe_groups(all, Net::B);
  EXPECT_TRUE(c.wait_until([&] { return c.log(1).first_time_of(node_line("joined", 3), healed).has_value(); }, 10s))
      << "node1's service log does not report node3 joined";
  EXPECT_TRUE(c.wait_until(
      [&] {
        auto ev = c.client_events(client);
        std::vector<ClientEvent> later(ev.begin() + static_cast<long>(std::min(events_before_heal, ev.size())), ev.end());
        return has_event(later, "Hb_Join", "hbwatch_nodes", [](const ClientEvent& e) { return names_node(e, 3); }) &&
               has_event(later, "Hb_Join", "hbwatch_adapters",
                         [&](const ClientEvent& e) { return names_adapter(e, adapter_number(3, Net::A), c.address(3, Net::A)); }) &&
               has_event(later, "Hb_Join", "hbwatch_adapters",
                         [&](const ClientEvent& e) { return names_adapter(e, adapter_number(3, Net::B), c.address(3, Net::B)); });
      },
      10s))
      << "node1's client was not told that node3 and both its adapters joined:\n" << c.client_output(client);
  RouteAnswer back = c.route(1, 3);
  ASSERT_TRUE(back.answered) << back.output;
  EXPECT_EQ(back.hops, std::vector<std::string>{c.address(3, Net::A)})
      << "after the heal node1's route to node3 should be over network A again:\n" << back.output;
}

}  // namespace
}  // namespace topo_test
