// Guards the protocol's timing: every interval and retry limit derived from the
// heartbeat interval T and sensitivity F (whole and sub-second T), the daemon-wide
// intervals including the dead man switch trip period in seconds, the main loop's
// wait, simulated death lengths, the time arithmetic and the notice of a clock set back.
#include <gtest/gtest.h>

#include <vector>

#include "hb_common/util/hb_time.h"
#include "pulsard/protocol/intervals.h"

namespace {

// Timings are computed from a chosen T and F and compared as text, so a failed check prints
// readable seconds. The per-network tests go through one helper that fills an offset_timing, and
// the daemon-wide test feeds two such results into the combined intervals. Time is passed in as
// plain values, apart from one check that reads the monotonic clock. Several tests reuse one
// structure over successive calls, so the order of their steps matters.
timeval tv(long s, long us = 0) { return timeval{s, us}; }
// The fraction is the bare microsecond count without leading zeros: half a second prints as
// "0.500000", but one microsecond as "0.1". Expected strings must be written the same way.
std::string str(const timeval& t) { return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_usec); }

offset_timing timing(timeval T, int F, int last_node, int Tunstable_global = kTunstableNotGiven) {
  offset_timing t{};
  // The fields are the network's own frequency, the list's frequency, the network's own
  // sensitivity and the list's; -1 means not given. Only the network's own values are set here.
  offset_tunables tun{T, -1, F, -1};
  per_offset_tunables(t, tun, kDefaultFibrillate, last_node, Tunstable_global);
  return t;
}

TEST(Intervals, PerNetworkIntervalsFollowTAndF) {
  // Most columns are fixed multiples of T, such as 2T for receiving and 10T for joining. The rows
  // with last nodes 129 and 254 show which intervals also grow with the node number: unstable goes
  // from 10 s to 16 s and 22 s. The retry limit depends on T as well as F: with F = 8 it is 7 at 1
  // s and 10 at half a second.
  struct Case {
    timeval T;
    int F, last_node;
    const char *rcv, *unstable, *nct, *join, *ptcack, *commit, *proclaim, *gconn, *aconf, *frag;
    int retries;
  } cases[] = {
      {tv(1), 8, 3, "2.0", "10.0", "40.0", "10.0", "2.0", "5.0", "5.0", "20.0", "30.0", "1.0", 7},
      {tv(0, 500000), 8, 3, "1.0", "5.0", "20.0", "5.0", "1.0", "2.500000", "2.500000", "10.0", "15.0", "0.500000", 10},
      {tv(0, 250000), 4, 0, "0.500000", "2.500000", "10.0", "2.500000", "0.500000", "1.250000", "1.250000", "5.0",
       "7.500000", "0.250000", 4},
      {tv(2), 2, 3, "4.0", "20.0", "60.0", "20.0", "4.0", "10.0", "10.0", "40.0", "60.0", "2.0", 3},
      {tv(1), 8, 129, "2.0", "16.0", "52.0", "10.0", "2.0", "5.0", "5.0", "20.0", "30.0", "1.0", 7},
      {tv(1), 8, 254, "2.0", "22.0", "64.0", "10.0", "3.0", "5.0", "5.0", "20.0", "30.0", "1.0", 7},
  };
  for (auto& c : cases) {
    offset_timing t = timing(c.T, c.F, c.last_node);
    std::string where = "T=" + str(c.T) + " F=" + std::to_string(c.F) + " last node " + std::to_string(c.last_node);
    EXPECT_EQ(str(t.Thbeat_rcv_interval), c.rcv) << where;
    EXPECT_EQ(str(t.Tunstable_interval), c.unstable) << where;
    EXPECT_EQ(str(t.TifUnstableSetNCT_interval), c.nct) << where;
    EXPECT_EQ(str(t.Tjoin_interval), c.join) << where;
    EXPECT_EQ(str(t.Tptcack_interval), c.ptcack) << where;
    EXPECT_EQ(str(t.Tcommit_interval), c.commit) << where;
    EXPECT_EQ(str(t.Tproclaim_interval), c.proclaim) << where;
    EXPECT_EQ(str(t.Tgroupconnectivity_interval), c.gconn) << where;
    EXPECT_EQ(str(t.Tadapterconfiguration_interval), c.aconf) << where;
    EXPECT_EQ(str(t.TcommitFragAck_interval), c.frag) << where;
    EXPECT_EQ(t.MAX_PTC_RETRY, c.retries) << where;
    EXPECT_EQ(t.MAX_COMMIT_RETRY, c.retries) << where;
    EXPECT_EQ(t.MAX_ACK_RETRY, c.retries) << where;
    EXPECT_EQ(t.FIBRILLATE, c.F) << where;
  }
}

TEST(Intervals, UnstableIntervalFromTheCommandLineAndItsBoundary) {
  // A given value of 11 replaces the 10 s that T = 1 would yield, and the dependent interval
  // follows it: 2 x 11 + 20 = 42, where four times would be 44.
  offset_timing t = timing(tv(1), 8, 3, 11);
  EXPECT_EQ(str(t.Tunstable_interval), "11.0");
  EXPECT_EQ(str(t.TifUnstableSetNCT_interval), "42.0") << "above 10 s: twice plus 20 s";
  // Both rules give 40 at exactly 10 s, so the interval does not jump at the boundary.
  t = timing(tv(1), 8, 3, 10);
  EXPECT_EQ(str(t.TifUnstableSetNCT_interval), "40.0") << "at 10 s: four times";
}

TEST(Intervals, TunablesChooseTheNetworksOwnValuesFirst) {
  offset_timing t{};
  per_offset_tunables(t, offset_tunables{tv(-1), 3, -1, 12}, 8, 1, kTunstableNotGiven);
  EXPECT_EQ(str(t.Thbeat_send_interval), "3.0") << "the list's frequency";
  EXPECT_EQ(str(t.Thbeat_send_interval_saved), "3.0");
  EXPECT_EQ(t.FIBRILLATE, 12) << "the list's sensitivity";
  // The same structure is filled again, so values from the previous call must be overwritten, the
  // retry limit included.
  per_offset_tunables(t, offset_tunables{tv(0, 400000), 3, 5, 12}, 8, 1, kTunstableNotGiven);
  EXPECT_EQ(str(t.Thbeat_send_interval), "0.400000") << "the network's own frequency";
  EXPECT_EQ(t.FIBRILLATE, 5);
  EXPECT_EQ(t.MAX_PTC_RETRY, 6);
  per_offset_tunables(t, offset_tunables{tv(-1), -1, -1, -1}, 9, 1, kTunstableNotGiven);
  EXPECT_EQ(str(t.Thbeat_send_interval), "1.0") << "nothing given: 1 s";
  EXPECT_EQ(t.FIBRILLATE, 9) << "nothing given: the daemon default";
  EXPECT_EQ(t.MAX_PTC_RETRY, 8);
}

TEST(Intervals, VersionChangesSwitchSubSecondHeartbeatsOffAndOn) {
  offset_timing t = timing(tv(0, 300000), 8, 3);
  // The two versions are the one before and the one after the change. The result is 1 only if the
  // send interval was altered.
  EXPECT_EQ(adjust_Thbeat_send_interval(t, {1, 14}, {1, 14}), 0);
  EXPECT_EQ(adjust_Thbeat_send_interval(t, {1, 14}, {1, 12}), 1) << "an older peer joined";
  EXPECT_EQ(str(t.Thbeat_send_interval), "1.0") << "rounded up to whole seconds";
  // Going back to 0.3 s works because the configured value is kept apart from the one in use;
  // rounding up did not touch it.
  EXPECT_EQ(adjust_Thbeat_send_interval(t, {1, 12}, {1, 14}), 1) << "the older peer left";
  EXPECT_EQ(str(t.Thbeat_send_interval), "0.300000");
  // These are the same versions as two lines up, but the interval already has its saved value, so
  // no change is reported.
  EXPECT_EQ(adjust_Thbeat_send_interval(t, {1, 12}, {1, 14}), 0) << "already the saved value";
}

TEST(Intervals, DaemonWideIntervalsAndTheDeadManSwitchInSeconds) {
  daemonwide_timing d{};
  // Before any network is known the trip period assumes T = 1 s: 2 x 1 x 8 = 16.
  init_daemonwide_time_intervals(d, 8);
  EXPECT_EQ(str(d.TdmsExpireInterval), "16.0");
  EXPECT_EQ(str(d.Tsimdeath_interval), "79.0");
  EXPECT_EQ(str(d.Tdefault_node_unstable_interval), "50.0");

  offset_timing a = timing(tv(1), 8, 3), b = timing(tv(0, 500000), 4, 3);
  // The list holds pointers to a and b, which must outlive the calls that use it.
  std::vector<const offset_timing*> nets{&a, &b};
  adjust_daemonwide_time_intervals(d, nets, 8, 0);
  // Network a needs 2 x 1 x 8 = 16 s and b only 2 x 0.5 x 4 = 4 s; the longer one decides. The
  // refresh and reachability intervals below take the shortest instead, both from b: 0.5 s becomes
  // 1 and 2.5 s becomes 3.
  EXPECT_EQ(d.slowest_adapter_death_interval_sec, 16u) << "2T x F of the slowest network";
  EXPECT_EQ(str(d.TdmsExpireInterval), "16.0");
  EXPECT_EQ(str(d.Tnodereachability_interval), "1.0") << "the shortest T, rounded up";
  EXPECT_EQ(str(d.Trefresh_quiesce_interval), "20.0");
  EXPECT_EQ(str(d.Trefresh_propagate_interval), "3.0") << "the shortest proclaim interval, rounded up";
  EXPECT_EQ(str(d.Tnode_unstable_interval), "10.0");
  EXPECT_EQ(str(d.Tdefault_node_unstable_interval), "50.0");

  // A nonzero last argument replaces the derived trip period, while 0 asks for the derived one.
  adjust_daemonwide_time_intervals(d, nets, 8, 30);
  EXPECT_EQ(str(d.TdmsExpireInterval), "30.0") << "a 30-second trip period must not trip after 30 ms";

  // The 30 s from the previous call must not stick: with no networks the period is worked out
  // afresh as 2 x 6.
  adjust_daemonwide_time_intervals(d, {}, 6, 0);
  EXPECT_EQ(d.slowest_adapter_death_interval_sec, 12u) << "no networks: 2F";
  EXPECT_EQ(str(d.TdmsExpireInterval), "12.0");
  EXPECT_EQ(str(d.Trefresh_propagate_interval), "5.0");
}

TEST(Intervals, MainLoopWaitAndSimulatedDeath) {
  timeval now = tv(100);
  timeval earliest = add_time(now, tv(5));
  // A start time of kNeverSeconds marks a timer that is not running, so it cannot bring the
  // earliest deadline forward.
  timeval never{kNeverSeconds, 0};
  earliest_deadline(earliest, never, tv(1));
  EXPECT_EQ(str(wait_interval_until(earliest, now)), "5.0") << "nothing running: the 5 s default";
  // The deadline is start plus interval, 99 + 1.1 = 100.1. The wait has a floor of 0.5 s, which
  // also covers deadlines already passed.
  earliest_deadline(earliest, tv(99), tv(1, 100000));
  EXPECT_EQ(str(wait_interval_until(earliest, now)), "0.500000") << "0.1 s ahead still waits 0.5 s";
  earliest_deadline(earliest, tv(50), tv(1));
  EXPECT_EQ(str(wait_interval_until(earliest, now)), "0.500000") << "a passed deadline";
  // The earliest deadline only ever moves closer and now stands at 51, so it must be reset before
  // 101 + 1.25 = 102.25 can show.
  earliest = add_time(now, tv(5));
  earliest_deadline(earliest, tv(101), tv(1, 250000));
  EXPECT_EQ(str(wait_interval_until(earliest, now)), "2.250000");

  EXPECT_EQ(simulate_death_seconds(tv(1), 8, 5), 119);
  EXPECT_EQ(simulate_death_seconds(tv(2), 10, 5), 240);
  // Zero as the last argument still yields a death length; only the negative value below gives 0.
  EXPECT_EQ(simulate_death_seconds(tv(1), 8, 0), 56);
  EXPECT_EQ(simulate_death_seconds(tv(0, 500000), 8, 5), 119) << "T rounded up to 1 s";
  EXPECT_EQ(simulate_death_seconds(tv(1), 8, -1), 0);
  EXPECT_EQ(simulate_death_seconds(tv(10), 20, 5), 410);
}

TEST(HbTime, ArithmeticAndDeadlines) {
  EXPECT_EQ(str(subtract_time(tv(5), tv(3, 1))), "1.999999");
  // Differences are cut off at zero rather than going negative, and so is a product with a
  // negative factor.
  EXPECT_EQ(str(subtract_time(tv(3), tv(5))), "0.0");
  EXPECT_EQ(str(multiply_time(tv(0, 500000), 5)), "2.500000");
  EXPECT_EQ(str(multiply_time(tv(1, 999999), 3)), "5.999997");
  EXPECT_EQ(str(multiply_time(tv(1), -2)), "0.0");
  EXPECT_EQ(str(add_time(tv(1, 600000), tv(0, 400000))), "2.0");
  EXPECT_EQ(time_rounded_up(tv(2, 1)), 3);
  EXPECT_EQ(time_rounded_up(tv(2)), 2);
  EXPECT_EQ(after_time(tv(11), tv(10), tv(1)), 0) << "exactly at the end is not yet expired";
  EXPECT_EQ(after_time(tv(11, 1), tv(10), tv(1)), 1);
  timeval d = tv(10);
  // A stopped deadline differs from {0, 0}, which counts as due at once, so clearing a timer to
  // zero would fire it instead of stopping it.
  stop_deadline(d);
  EXPECT_FALSE(deadline_running(d));
  EXPECT_EQ(after_time(tv(0x7FFFFFFF + 10L), d, tv(0)), 0) << "a stopped deadline never expires";
  EXPECT_EQ(after_time(tv(5), tv(0), tv(0)), 1) << "{0, 0} is due at once";
  timeval m1, m2;
  GET_MONOTONIC_TIME(m1);
  GET_MONOTONIC_TIME(m2);
  // Two quick readings may be equal, so the check is only that the second is not earlier.
  EXPECT_FALSE(sooner(m2, m1)) << "the deadline clock never goes back";
  EXPECT_LT(m1.tv_sec, kNeverSeconds);
}

TEST(HbTime, ClockSetBackIsNoticedFromOneSecondOn) {
  TimeOfDayWatch w;
  timeval back;
  EXPECT_FALSE(w.check(tv(1000), back)) << "the first look only remembers";
  // The small step back is not reported but is remembered: the next jump is measured from 999.4,
  // giving exactly 30.0 and not 30.6.
  EXPECT_FALSE(w.check(tv(999, 400000), back)) << "less than a second back is not a jump";
  EXPECT_TRUE(w.check(tv(969, 400000), back));
  EXPECT_EQ(str(back), "30.0");
  EXPECT_FALSE(w.check(tv(2000), back)) << "forward steps are not repaired";
}

}  // namespace
