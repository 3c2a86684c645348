// Guards node reachability over several networks: the connectivity messages teach
// every node which groups the other nodes' adapters are in, an adapter cut on one
// network is an adapter death but no node death (the route moves to the other
// network), a node cut on every network dies for the others, a partition makes each
// side report the other side's nodes dead, and healing brings one group back with
// node joins reported. A node cut off from all the others gives up a majority as
// soon as they count it out, whatever its place in the group, and the others count
// each other out at no moment.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <set>

#include "conn_sim.h"
#include "pulsard/membership/id_text.h"

namespace {

using csim::World;

double secs(csim::usec u) { return static_cast<double>(u) / 1e6; }

bool all_reach_all(World& w, const std::set<int>& nodes) {
  for (int i : nodes)
    for (int j : nodes)
      if (!w.reaches(i, j + 1)) return false;
  return true;
}

std::string route_text(const std::vector<std::uint32_t>& hops) {
  std::string s;
  for (std::uint32_t a : hops) s += address_text(a) + " ";
  return s.empty() ? "(no route)" : s;
}

csim::Options two_networks(int nodes) {
  csim::Options o;
  o.nodes = nodes;
  o.networks = 2;
  return o;
}

TEST(Reachability, EveryNodeLearnsEveryOtherAndReportsThemJoined) {
  World w(two_networks(4));
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(0) && w.converged(1) && all_reach_all(w, {0, 1, 2, 3}); }, 120))
      << "the nodes never learned of each other; node 0 log:\n" << w.log_tail(0);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      if (i == j) continue;
      EXPECT_NE(w.first_node_event(i, Hb_Join, j + 1, 0), nullptr) << "node " << i << " never reported node " << j + 1
                                                                  << " joined";
      // A direct neighbour: one hop, over the lower network.
      const auto hops = w.route(i, j + 1);
      ASSERT_EQ(hops.size(), 1u) << "node " << i << " to node " << j + 1 << ": " << route_text(hops);
      EXPECT_EQ(hops[0], w.address(j, 0)) << "the route does not use network A first";
    }
  const auto self = w.route(0, 1);
  ASSERT_EQ(self.size(), 1u);
  EXPECT_EQ(self[0], kLoopbackRouteAddress) << "the local node's route is not the loopback hop";
}

TEST(Reachability, CutOnOneNetworkIsAnAdapterDeathAndTheRouteMovesToTheOther) {
  World w(two_networks(4));
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(0) && w.converged(1) && all_reach_all(w, {0, 1, 2, 3}); }, 120))
      << w.log_tail(0);
  w.run_for(15);
  const csim::usec cut_at = w.now();
  w.cut(1, 0);  // node 1 loses network A only
  ASSERT_TRUE(w.run_until(
      [&] {
        for (int i : {0, 2, 3})
          if (w.first_notification(i, Hb_Death, w.address(1, 0), cut_at) == nullptr) return false;
        return true;
      },
      60))
      << "the others never reported node 2's adapter on network A dead; node 3 log:\n" << w.log_tail(3);
  // Let the connectivity messages settle the table, then look again.
  w.run_for(30);
  for (int i : {0, 2, 3}) {
    EXPECT_EQ(w.first_node_event(i, Hb_Death, 2, cut_at), nullptr)
        << "node " << i << " reported node 2 dead although it still answers on network B";
    EXPECT_TRUE(w.reaches(i, 2)) << "node " << i << " no longer counts node 2 reachable";
    const auto hops = w.route(i, 2);
    ASSERT_EQ(hops.size(), 1u) << "node " << i << " to node 2: " << route_text(hops);
    EXPECT_EQ(hops[0], w.address(1, 1)) << "node " << i << " still routes to node 2 over network A";
  }
  // The leaders' answers come to agree with every member's view, node 2 (alone on
  // network A) included, and then nobody repeats its report.
  auto nobody_repeats = [&] {
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 2; ++k)
        if (deadline_running(w.state(i, k).Tnodeconnectivity)) return false;
    return true;
  };
  EXPECT_TRUE(w.run_until(nobody_repeats, 60)) << "NODE_CONNECTIVITY reports never stopped; node 2 log:\n"
                                               << w.log_tail(1);
}

TEST(Reachability, CutOnEveryNetworkIsANodeDeath) {
  char tmpl[] = "/tmp/connreach.XXXXXX";
  const char* dir = mkdtemp(tmpl);
  ASSERT_NE(dir, nullptr);
  csim::Options o = two_networks(4);
  o.run_directory = std::string(dir) + "/";
  World w(o);
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(0) && w.converged(1) && all_reach_all(w, {0, 1, 2, 3}); }, 120))
      << w.log_tail(0);
  w.run_for(10);
  const csim::usec cut_at = w.now();
  w.cut(2, 0);
  w.cut(2, 1);
  ASSERT_TRUE(w.run_until(
      [&] {
        for (int i : {0, 1, 3})
          if (w.first_node_event(i, Hb_Death, 3, cut_at) == nullptr) return false;
        return true;
      },
      90))
      << "the others never reported node 3 dead; node 3 log:\n" << w.log_tail(3);
  for (int i : {0, 1, 3}) {
    const csim::NodeEvent* e = w.first_node_event(i, Hb_Death, 3, cut_at);
    EXPECT_EQ(e->nodes, std::vector<int>{3}) << "node " << i << " reported more nodes dead than the one cut off";
    EXPECT_FALSE(e->ffdc_id.empty()) << "the node death carries no error-log entry at detail level 1";
    EXPECT_TRUE(w.route(i, 3).empty()) << "node " << i << " still has a route to the dead node";
  }
  // The dump file names the dead node ("%5d" each, 14 a line).
  const std::string dump = o.run_directory + "dump_file";
  FILE* f = std::fopen(dump.c_str(), "r");
  ASSERT_NE(f, nullptr) << "no dump file of the dead nodes in the run directory";
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_STREQ(line, "    3\n");
  std::remove(dump.c_str());
  rmdir(dir);
}

TEST(Reachability, PartitionedSidesReportEachOthersNodesDeadAndHealAsOneGroup) {
  World w(two_networks(4));
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(0) && w.converged(1) && all_reach_all(w, {0, 1, 2, 3}); }, 120))
      << w.log_tail(0);
  w.run_for(10);
  const csim::usec split_at = w.now();
  w.partition({0, 1});  // {node 1, node 2} | {node 3, node 4}
  auto side_sees_other_dead = [&](std::set<int> side, std::set<int> other) {
    for (int i : side)
      for (int j : other)
        if (w.first_node_event(i, Hb_Death, j + 1, split_at) == nullptr) return false;
    return true;
  };
  ASSERT_TRUE(w.run_until([&] { return side_sees_other_dead({0, 1}, {2, 3}) && side_sees_other_dead({2, 3}, {0, 1}); },
                          120))
      << "the sides did not report each other's nodes dead; node 0 log:\n" << w.log_tail(0);
  for (int i : {0, 1})
    for (int j : {2, 3}) EXPECT_FALSE(w.reaches(i, j + 1)) << "node " << i << " still reaches node " << j + 1;

  const csim::usec heal_at = w.now();
  w.partition({});
  ASSERT_TRUE(w.run_until([&] { return w.converged(0) && w.converged(1) && all_reach_all(w, {0, 1, 2, 3}); }, 180))
      << "the cluster did not become one group again; node 3 log:\n" << w.log_tail(3);
  for (int k = 0; k < 2; ++k) {
    const server_state& s = w.state(3, k);
    EXPECT_EQ(s.my_group.last_id, 3) << "network " << k << " group does not hold the four adapters once";
    for (int a = 0; a <= s.my_group.last_id; ++a)
      for (int b = a + 1; b <= s.my_group.last_id; ++b)
        EXPECT_NE(s.my_group.id[a].w[0], s.my_group.id[b].w[0]) << "an adapter is listed twice after the heal";
  }
  for (int i : {0, 1})
    for (int j : {2, 3}) {
      const csim::NodeEvent* e = w.first_node_event(i, Hb_Join, j + 1, heal_at);
      ASSERT_NE(e, nullptr) << "node " << i << " never reported node " << j + 1 << " back";
    }
}

// A node cut off from the others, on the one network, no longer counts a majority of
// the nodes reachable once they count it out (beyond a heartbeat period each side
// may detect the silence later than the other, and the reachability interval): a
// leader or its successor, which asks every member, counts them all out; a member,
// which asks its leader, counts the leader out with the dead neighbour, all of the
// others in a group of three, half of them in a group of four. The others never
// count each other out meanwhile; healed, everybody is back, the cut node counting
// the others in with their group.
struct CutCase {
  const char* name;
  int nodes;
  int sensitivity;
  bool members_too;  // every node cut in turn, not only the leader and its successor
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutNode : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutNode, GivesUpAMajorityWhenTheOthersCountItOut) {
  const CutCase cc = GetParam();
  for (int victim = 0; victim < cc.nodes; ++victim) {
    csim::Options o;
    o.nodes = cc.nodes;
    o.sensitivity = cc.sensitivity;
    World w(o);
    w.start_all();
    std::set<int> all;
    for (int i = 0; i < cc.nodes; ++i) all.insert(i);
    ASSERT_TRUE(w.run_until([&] { return w.converged(0) && all_reach_all(w, all); }, 120)) << w.log_tail(0);
    w.run_for(5);
    const server_state& vs = w.state(victim);
    const bool leads = vs.i_am_the_leader != 0, follows = vs.my_crown_prince == vs.my_id;
    if (!leads && !follows && !cc.members_too) continue;
    const char* role = leads ? "the leader" : follows ? "the leader's successor" : "an ordinary member";
    const double t = static_cast<double>(o.heartbeat_interval.tv_sec) + o.heartbeat_interval.tv_usec / 1e6;
    const csim::usec cut_at = w.now();
    w.cut(victim, 0);
    std::set<int> others = all;
    others.erase(victim);
    // Deaths it must report before it counts no more than half the nodes: all but
    // half of them (itself among those it counts).
    const std::size_t needed = static_cast<std::size_t>(cc.nodes - cc.nodes / 2);
    auto victim_deaths = [&] {
      std::vector<double> at;
      for (int j : others)
        if (const csim::NodeEvent* e = w.first_node_event(victim, Hb_Death, j + 1, cut_at)) at.push_back(secs(e->at - cut_at));
      std::sort(at.begin(), at.end());
      return at;
    };
    auto counted_out = [&] {
      for (int j : others)
        if (!w.first_node_event(j, Hb_Death, victim + 1, cut_at)) return false;
      return victim_deaths().size() >= needed;
    };
    ASSERT_TRUE(w.run_until(counted_out, 120))
        << "node " << victim + 1 << " (" << role << ") and the others did not count each other out; its log:\n"
        << w.log_tail(victim);
    double by_others = 0;
    for (int j : others)
      by_others = std::max(by_others, secs(w.first_node_event(j, Hb_Death, victim + 1, cut_at)->at - cut_at));
    const double by_victim = victim_deaths()[needed - 1];
    EXPECT_LE(by_victim, by_others + 2 * t + 1)
        << "node " << victim + 1 << " (" << role << "), cut off, counted a majority reachable for " << by_victim
        << " s; the others counted it out after " << by_others << " s";
    for (int j : others)
      for (int k : others)
        EXPECT_EQ(w.first_node_event(j, Hb_Death, k + 1, cut_at), nullptr)
            << "node " << j + 1 << " counted node " << k + 1 << " out while node " << victim + 1 << " was cut off";
    // Healed, it counts the others in again with the group that takes it back, not
    // from their first packets (their proclaims, a proposal it refuses).
    const csim::usec heal_at = w.now();
    w.heal(victim, 0);
    bool early = false;
    EXPECT_TRUE(w.run_until(
        [&] {
          for (int j : others)
            if (w.first_node_event(victim, Hb_Join, j + 1, heal_at) && w.state(victim).my_group.last_id < cc.nodes - 1)
              early = true;
          return w.converged(0) && all_reach_all(w, all);
        },
        120))
        << "not everybody back after node " << victim + 1 << "'s heal; its log:\n" << w.log_tail(victim);
    EXPECT_FALSE(early) << "node " << victim + 1 << " counted the others in again before it was in their group";
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, CutNode,
                         ::testing::Values(CutCase{"ThreeNodesF4", 3, 4, true}, CutCase{"FourNodesF6", 4, 6, true},
                                           CutCase{"FiveNodesF8LeaderAndSuccessor", 5, 8, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Four nodes split two and two on their one network: the half that lost the leader
// and its successor never counts its own two nodes out (its member that reported the
// death cannot tell the split from a cut of its own), so both halves end at a tie,
// as the quorum's tie-breaker expects.
TEST(Reachability, AHalfThatLostItsLeaderAndSuccessorKeepsItsOwnNodes) {
  csim::Options o;
  o.nodes = 4;
  o.sensitivity = 4;
  World w(o);
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(0) && all_reach_all(w, {0, 1, 2, 3}); }, 120)) << w.log_tail(0);
  w.run_for(5);
  // The two highest-priority nodes lead; the other half is the other two.
  std::set<int> low, high;
  for (int i = 0; i < 4; ++i) {
    const server_state& s = w.state(i);
    (s.i_am_the_leader || s.my_crown_prince == s.my_id ? high : low).insert(i);
  }
  ASSERT_EQ(low.size(), 2u);
  const csim::usec split_at = w.now();
  w.partition(low);
  auto half_knows_other_dead = [&](const std::set<int>& side, const std::set<int>& other) {
    for (int i : side)
      for (int j : other)
        if (!w.first_node_event(i, Hb_Death, j + 1, split_at)) return false;
    return true;
  };
  ASSERT_TRUE(w.run_until([&] { return half_knows_other_dead(low, high) && half_knows_other_dead(high, low); }, 120))
      << "the halves did not count each other out; a low node's log:\n" << w.log_tail(*low.begin());
  w.run_for(30);
  for (const std::set<int>* side : {&low, &high})
    for (int i : *side)
      for (int j : *side)
        EXPECT_EQ(w.first_node_event(i, Hb_Death, j + 1, split_at), nullptr)
            << "node " << i + 1 << " counted node " << j + 1 << " of its own half out; its log:\n" << w.log_tail(i, 60);
}

}  // namespace
