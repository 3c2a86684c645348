// Guards death detection and recovery: a silent member is reported dead by every
// survivor within the bound the heartbeat interval T and sensitivity F give (about
// 2·T·F), the survivors re-form without it, a dead leader is replaced by its
// successor, late and restarted nodes join.
#include <gtest/gtest.h>

#include "pulsard/membership/id_text.h"
#include "sim_cluster.h"

namespace {

// Runs simulated clusters through a loss or a late start and compares what the remaining nodes
// report and hold afterwards. Each test builds its own sim::World, waits for it to converge,
// disturbs it and runs it on until a condition holds or a limit in seconds passes. Node i has the
// address 10.1.0.(i+1), so the highest index leads. The tests that kill a node and look for its
// death report note the time just before the kill and search from there.
struct Timing {
  timeval T;
  int F;
};

std::string timing_name(const Timing& t) {
  // Whole milliseconds keep the name to letters, digits and underscores, as googletest requires:
  // {0, 250000} with F=10 gives T250ms_F10.
  return "T" + std::to_string(t.T.tv_sec * 1000 + t.T.tv_usec / 1000) + "ms_F" + std::to_string(t.F);
}

double secs(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

class DeathBound : public ::testing::TestWithParam<Timing> {};

// Four nodes; node 1 (neither leader nor successor) is killed.
TEST_P(DeathBound, SurvivorsReportTheDeathWithinTwiceTTimesF) {
  const Timing t = GetParam();
  sim::Options o;
  o.nodes = 4;
  o.heartbeat_interval = t.T;
  o.sensitivity = t.F;
  sim::World w(o);
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 120)) << w.log_tail(3);
  w.run_for(3 * secs(t.T));  // heartbeats flowing
  const sim::usec killed_at = w.now();
  const std::uint32_t victim = w.address(1);
  w.kill_node(1);
  const double T = secs(t.T);
  // Two intervals and one second of slack on top of 2·T·F: T=1 and F=8 give 16 + 2 + 1 = 19 s. The
  // fixed second matters most for short intervals.
  const double bound = 2 * T * t.F + 2 * T + 1.0;
  // Waits 10 s past the bound, so that a late report fails below with its measured time and not
  // merely as a timeout here.
  ASSERT_TRUE(w.run_until(
      [&] {
        for (int i : {0, 2, 3})
          if (w.first_notification(i, Hb_Death, victim, killed_at) == nullptr) return false;
        return true;
      },
      bound + 10))
      << "not every survivor reported the death of 10.1.0.2; leader log:\n"
      << w.log_tail(3);
  for (int i : {0, 2, 3}) {
    const double took = static_cast<double>(w.first_notification(i, Hb_Death, victim, killed_at)->at - killed_at) / 1e6;
    EXPECT_LE(took, bound) << "node " << i << " reported the death after " << took << " s (T=" << T << " F=" << t.F
                           << ")";
    // The lower limit catches a member declared dead before enough heartbeats were missed: T=1 and
    // F=8 give 2·7 - 1 = 13 s, so the report must fall between 13 and 19 s.
    EXPECT_GE(took, 2 * T * (t.F - 1) - T) << "node " << i << " reported the death too early, after " << took << " s";
  }
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60)) << "survivors did not re-form:\n" << w.log_tail(3);
  // last_id is the index of the last member, so 2 means three members.
  EXPECT_EQ(w.state(0).my_group.last_id, 2);
  // Looks the victim up by address; the id is built with 0 in place of the instance.
  EXPECT_FALSE(adapter_is_in_GSid_array(w.state(0).my_group, GSid_t{{victim, 0}}));
}

// The bounds come to 19, 11, 8, 6.5 and 17 s in this order.
INSTANTIATE_TEST_SUITE_P(Timings, DeathBound,
                         ::testing::Values(Timing{{1, 0}, 8}, Timing{{1, 0}, 4}, Timing{{0, 500000}, 6},
                                           Timing{{0, 250000}, 10}, Timing{{2, 0}, 3}),
                         [](const auto& info) { return timing_name(info.param); });

TEST(Death, DeadLeaderIsReplacedByItsSuccessorWithANewGroupId) {
  sim::Options o;
  o.nodes = 4;
  sim::World w(o);
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60));
  // A copy, since the state it is read from changes when the group re-forms.
  const GSgid_t old_gid = w.state(0).my_gid;
  w.run_for(2);
  const sim::usec killed_at = w.now();
  w.kill_node(3);  // the leader
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60)) << w.log_tail(2);
  for (int i = 0; i < 3; ++i) {
    const server_state& s = w.state(i);
    // With node 3 gone, node 2 has the highest address left and must lead.
    EXPECT_EQ(s.my_leader.w[0], w.address(2)) << "node " << i << " does not follow the successor 10.1.0.3";
    EXPECT_EQ(s.my_gid.w[0], w.address(2)) << "node " << i << "'s group id does not carry the new leader's address";
    EXPECT_NE(s.my_gid, old_gid);
    EXPECT_NE(w.first_notification(i, Hb_Death, w.address(3), killed_at), nullptr)
        << "node " << i << " never reported the old leader dead";
  }
}

TEST(Death, NodeStartedLaterJoinsTheGroup) {
  // Node 3 joins a group led by a lower address and must take over the lead; node 0 joins below
  // the existing leader. Both cases must end with node 3 leading all four.
  for (int late : {3, 0}) {  // highest, then lowest boot address
    sim::Options o;
    o.nodes = 4;
    sim::World w(o);
    for (int i = 0; i < 4; ++i)
      if (i != late) w.start_node(i);
    ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60)) << "late=" << late;
    w.run_for(5);
    w.start_node(late);
    ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60))
        << "node " << late << " started later never joined:\n"
        << w.log_tail(late);
    EXPECT_EQ(w.state(0).my_group.last_id, 3);
    EXPECT_EQ(w.state(0).my_leader.w[0], w.address(3));
  }
}

TEST(Death, RestartedNodeIsReportedDeadAndRejoins) {
  sim::Options o;
  o.nodes = 4;
  sim::World w(o);
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60));
  w.run_for(2);
  // Taken before the kill, because the restarted adapter gets a new instance in w[1].
  const GSid_t old_id = w.adapter_id(1);
  const sim::usec killed_at = w.now();
  w.kill_node(1);
  // The address is live again after half a second, yet the survivors must still report the earlier
  // incarnation as dead.
  w.run_for(0.5);
  w.start_node(1);
  // This search goes by address only; which incarnation was meant is checked at the end of the
  // test.
  ASSERT_TRUE(w.run_until(
      [&] {
        for (int i : {0, 2, 3})
          if (w.first_notification(i, Hb_Death, old_id.w[0], killed_at) == nullptr) return false;
        return true;
      },
      60))
      << "the old incarnation of 10.1.0.2 was not reported dead:\n"
      << w.log_tail(3);
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60)) << "restarted node did not rejoin:\n"
                                                               << w.log_tail(1);
  const GSid_t new_id = w.adapter_id(1);
  EXPECT_NE(new_id.w[1], old_id.w[1]) << "the restarted adapter kept its old instance";
  EXPECT_TRUE(id_is_in_GSid_array(w.state(3).my_group, new_id)) << "the leader's group lacks the new incarnation";
  const sim::Notification* died = w.first_notification(3, Hb_Death, old_id.w[0], killed_at);
  ASSERT_NE(died, nullptr);
  bool old_incarnation = false;
  // Compares whole ids, so an entry with the same address but the new instance does not count.
  for (const GSid_t& m : died->members) old_incarnation |= m == old_id;
  EXPECT_TRUE(old_incarnation) << "the death report did not name the old incarnation";
}

TEST(Death, TwoNetworksFormAndLoseANodeIndependently) {
  sim::Options o;
  o.nodes = 3;
  o.networks = 2;
  sim::World w(o);
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(0) && w.converged(1); }, 60));
  // Each network runs its own group with its own id, although the same nodes take part in both.
  EXPECT_NE(w.state(0, 0).my_gid, w.state(0, 1).my_gid);
  w.run_for(2);
  w.kill_node(0);
  ASSERT_TRUE(w.run_until([&] { return w.converged(0) && w.converged(1); }, 60));
  // The killed node had an adapter on each network, so both groups must shrink from three members
  // to two.
  EXPECT_EQ(w.state(2, 0).my_group.last_id, 1);
  EXPECT_EQ(w.state(2, 1).my_group.last_id, 1);
}

// The module's report that the watched neighbour is dead is acted on whatever the
// group looks like to the daemon by then: the report, its retries and the stop of
// the module's heartbeat and watch go together, so the daemon never takes the watch
// for ended while the module goes on with it. Here a node alone in its group.
TEST(Death, AModulesDeadNeighbourReportIsActedOnInAGroupOfOne) {
  sim::Options o;
  o.nodes = 1;
  sim::World w(o);
  // Both phrases are registered before the start, so that the hits cover the whole run.
  w.watch_log("Received notification from NIM that neighbor adapter is dead.");
  w.watch_log("Broadcasting DISSOLVE GROUP message to group.");
  w.start_all();
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60)) << w.log_tail(0);
  ASSERT_EQ(w.state(0).my_group.last_id, 0);
  // Called directly, with no simulated time passing before the next checks: the log line, the
  // retry count and the timer must all be in place when the call returns.
  w.engine(0).neighbour_reported_dead(0);
  EXPECT_EQ(w.log_hits(0, "Received notification from NIM that neighbor adapter is dead."), 1u) << w.log_tail(0);
  EXPECT_EQ(w.state(0).death_in_family_retry_cnt, 1);
  EXPECT_NE(w.state(0).death_in_family_timer_id, 0u) << "no retry of the report was scheduled";
  // The limit comes from the node's own settings: the retries times the receive interval, plus 5 s
  // of margin. Three retries at 2 s, for example, would allow 11 s.
  const server_state& s = w.state(0);
  const double retries = static_cast<double>(s.MAX_PTC_RETRY) * (s.Thbeat_rcv_interval.tv_sec +
                                                                 s.Thbeat_rcv_interval.tv_usec / 1e6);
  // Nobody else is in the group to answer, so the retries run out and the group is dissolved; the
  // node must then form a group again.
  ASSERT_TRUE(w.run_until([&] { return w.log_hits(0, "Broadcasting DISSOLVE GROUP message to group.") > 0; },
                          retries + 5))
      << "the unanswered report never ended in a dissolve:\n" << w.log_tail(0);
  ASSERT_TRUE(w.run_until([&] { return w.converged(); }, 60)) << w.log_tail(0);
}

}  // namespace
