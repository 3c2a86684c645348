// Guards group formation on one network: singleton leaders proclaim, join the group
// of higher priority, and end in one stable group led by the adapter of the highest
// boot address, once every configured adapter has joined.
#include <gtest/gtest.h>

#include <vector>

#include "pulsard/membership/id_text.h"
#include "sim_cluster.h"

namespace {

struct FormationCase {
  int nodes;
  timeval T;
};

class Formation : public ::testing::TestWithParam<FormationCase> {};

TEST_P(Formation, AllNodesEndInOneStableGroupLedByTheHighestAddress) {
  const FormationCase c = GetParam();
  sim::Options o;
  o.nodes = c.nodes;
  o.heartbeat_interval = c.T;
  sim::World w(o);
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 120))
      << c.nodes << " nodes never formed one stable group; node 0 log:\n" << w.log_tail(0);
  const int top = c.nodes - 1;  // 10.1.0.N has the greatest boot address
  const server_state& leader = w.state(top);
  EXPECT_TRUE(leader.i_am_the_leader) << "the adapter with the greatest boot address does not lead";
  EXPECT_EQ(leader.my_gid.w[0], w.address(top)) << "the group id does not carry the leader's address";
  for (int i = 0; i < c.nodes; ++i) {
    const server_state& s = w.state(i);
    EXPECT_EQ(s.my_leader.w[0], w.address(top)) << "node " << i << " follows another leader";
    EXPECT_EQ(s.i_am_the_leader != 0, i == top) << "node " << i << " has the wrong leader flag";
    // The ring: heartbeats go to the next lower member, the lowest's to the leader.
    const int down = i == 0 ? top : i - 1;
    const int up = i == top ? 0 : i + 1;
    EXPECT_EQ(s.my_neighbor[EDownStream].w[0], w.address(down)) << "node " << i << " heartbeats the wrong member";
    EXPECT_EQ(s.my_neighbor[EUpStream].w[0], w.address(up)) << "node " << i << " watches the wrong member";
    EXPECT_EQ(s.my_crown_prince.w[0], w.address(top - 1)) << "node " << i << " names the wrong successor";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Formation,
                         ::testing::Values(FormationCase{3, {1, 0}}, FormationCase{8, {1, 0}},
                                           FormationCase{8, {0, 250000}}, FormationCase{2, {2, 0}}),
                         [](const auto& info) {
                           return std::to_string(info.param.nodes) + "nodes_T" +
                                  std::to_string(info.param.T.tv_sec * 1000 + info.param.T.tv_usec / 1000) + "ms";
                         });

// The leader that merges joiners shows the group it started from, the joining group
// and the merged one in the service log, under their catalog numbers.
TEST(Formation, TheLeaderLogsTheBaseOtherAndMergedGroupsOfAJoin) {
  sim::Options o;
  o.nodes = 3;
  sim::World w(o);
  for (const char* phrase : {"I 553: Base group:", "I 554: Other group:", "Merged group:"}) w.watch_log(phrase);
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 120)) << w.log_tail(2);
  const int top = o.nodes - 1;
  EXPECT_GE(w.log_hits(top, "I 553: Base group:"), 1u) << w.log_tail(top);
  EXPECT_GE(w.log_hits(top, "I 554: Other group:"), 1u) << w.log_tail(top);
  EXPECT_GE(w.log_hits(top, "Merged group:"), 1u) << w.log_tail(top);
}

// The service log shows each network's timer intervals when they are set, and again
// when a commit changes the protocol version so that the heartbeat interval changes.
TEST(Formation, TimerIntervalsAreLoggedAtStartAndWhenACommitChangesTheHeartbeatInterval) {
  sim::Options o;
  o.nodes = 3;
  o.heartbeat_interval = {0, 250000};
  sim::World w(o);
  w.watch_log("I 730:");
  w.watch_log("I 729:");
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 120)) << w.log_tail(2);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(w.log_hits(i, "I 730:"), 1u) << "node " << i << " did not log its intervals once at start:\n"
                                          << w.log_tail(i);
  // Node 0 last committed a group of an older version, which forced whole seconds;
  // the next commit at the daemon's own version restores the configured 250 ms.
  server_state& s = w.engine(0).state_for_update(0);
  s.PreviousVersion = version{1, 10};
  s.Thbeat_send_interval = timeval{1, 0};
  w.kill_node(2);
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 120)) << w.log_tail(0);
  EXPECT_GE(w.log_hits(0, "I 729:"), 1u) << w.log_tail(0);
  EXPECT_EQ(w.log_hits(0, "I 730:"), 2u) << "the changed intervals were not logged:\n" << w.log_tail(0);
  EXPECT_EQ(w.state(0).Thbeat_send_interval.tv_usec, 250000);
  EXPECT_EQ(w.log_hits(1, "I 730:"), 1u) << "node 1's version did not change, yet it logged its intervals again";
}

TEST(Formation, GroupTurnsStableAsSoonAsEveryConfiguredAdapterJoined) {
  sim::Options o;
  o.nodes = 4;
  sim::World w(o);
  w.start_all();
  // Stable well before the unstable interval (10 T) would have made it so.
  ASSERT_TRUE(w.run_until([&] { return w.converged(0, false); }, 60)) << w.log_tail(3);
  const double joined_at = w.now_seconds();
  ASSERT_TRUE(w.run_until([&] { return w.converged(0, true); }, 30)) << w.log_tail(3);
  EXPECT_LT(w.now_seconds() - joined_at, 3.0) << "a full group waited for its unstable interval";
}

TEST(Formation, EveryMemberToldItsClientsOfTheNewGroup) {
  sim::Options o;
  o.nodes = 3;
  sim::World w(o);
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60));
  for (int i = 0; i < 3; ++i) {
    const sim::Notification* last = nullptr;
    for (const auto& n : w.notifications())
      if (n.node == i && n.event == Hb_New_Group) last = &n;
    ASSERT_NE(last, nullptr) << "node " << i << " never reported a new group";
    EXPECT_EQ(last->members.size(), 3u) << "node " << i << " last reported a group of " << last->members.size();
  }
}

TEST(Formation, MembersAgreeOnTheGroupConfigurationWhenItIsExchanged) {
  sim::Options o;
  o.nodes = 5;
  o.enable_config = true;
  sim::World w(o);
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 120)) << w.log_tail(4);
  for (int i = 0; i < 5; ++i) {
    const config_array& c = w.state(i).my_config;
    ASSERT_EQ(c.last_node, 4) << "node " << i << " knows " << c.last_node + 1 << " adapters of the group";
    for (int j = 0; j < 5; ++j) {
      const config_entry* e = nullptr;
      for (int k = 0; k <= c.last_node; ++k)
        if (c.node[k].defined == w.address(j)) e = &c.node[k];
      ASSERT_NE(e, nullptr) << "node " << i << " has no configuration entry for 10.1.0." << j + 1;
      EXPECT_EQ(e->address, w.address(j));
      EXPECT_EQ(e->adapter, static_cast<std::uint32_t>((j + 1) * 48)) << "adapter number of node " << j + 1;
    }
  }
}

// A deadline that has already passed when the main loop computes its wait says so
// in the service log (each with its own message), before the state checks expire it.
TEST(WaitComputation, PassedDeadlinesAreReported) {
  sim::Options o;
  o.nodes = 2;
  sim::World w(o);
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60));
  ProtocolEngine& e = w.engine(0);
  server_state& s = e.state_for_update(0);
  const timeval long_ago = subtract_time(w.engine(0).clock().monotonic_now(), timeval{100, 0});
  s.Tcommit = long_ago;
  e.node_reachability_deadline() = long_ago;
  (void)e.get_wait_interval();
  const std::string log = w.log_tail(0, 10);
  EXPECT_NE(log.find("636: Adapter Membership Commit interval has expired."), std::string::npos) << log;
  EXPECT_NE(log.find("640: Node Reachability interval has expired."), std::string::npos) << log;
  EXPECT_EQ(log.find("631: Adapter Membership Join interval has expired."), std::string::npos)
      << "a join deadline that is not running was reported:\n" << log;
}

}  // namespace
