// Guards metagroup membership between separate group-daemon processes on
// loopback: joining a group led by its first joiner, with the acknowledged
// phase 1 and the commit giving every member the same list in joining order,
// and the join retried until the leader takes it. Each host is an mgdriver
// process (node N), with the name server stood in by a directory the test
// feeds to every host.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mg_cluster.h"

using namespace std::chrono_literals;
using mgtest::MgCluster;
using mgtest::Show;

namespace {

// Node `first` founds group `name` (number `num`); the others join in the
// order given, each waiting until it is in.
void formGroup(MgCluster& c, const std::string& name, int num, const std::vector<int>& order) {
  ASSERT_TRUE(c.runAll("dir " + name + " " + std::to_string(num) + " " + std::to_string(order.front())));
  std::vector<int> expected;
  for (int n : order) {
    ASSERT_TRUE(c.run(n, "join " + name));
    ASSERT_TRUE(c.waitForEvent(n, "E selfinserted " + name + " 1", 10s))
        << "node " << n << " was never told it had joined " << name;
    expected.push_back(n);
    for (int m : expected)
      ASSERT_TRUE(c.waitForMembers(m, name, expected, 10s))
          << "node " << m << " shows members " << Show(c.members(m, name)) << " of " << name << " where "
          << Show(expected) << " joined";
  }
}

}  // namespace

// Hosts 1, 2, 3: node 1 founds the group, nodes 2 and 3 join it one after the
// other; every member ends with the list 1 2 3 and node 1 as leader.
TEST(MetagroupMembership, MembersJoinTheLeaderInJoiningOrder) {
  MgCluster c(3);
  formGroup(c, "alpha", 5, {1, 2, 3});
  EXPECT_EQ(c.countEvents(1, "E selfinserted alpha 1 1"), 1) << "the founder was not told it leads the group";
  EXPECT_EQ(c.countEvents(2, "E selfinserted alpha 1 0"), 1);
  EXPECT_EQ(c.countEvents(3, "E selfinserted alpha 1 0"), 1);
  // The leader and the first member each saw node 3 arrive.
  EXPECT_TRUE(c.waitForEvent(1, "E insertdone alpha 3", 5s));
  EXPECT_TRUE(c.waitForEvent(2, "E insertdone alpha 3", 5s)) << "node 2 was not told that node 3 joined";
  EXPECT_EQ(c.countEvents(1, "N update alpha"), 1) << "the founder did not report itself to the name server";
  EXPECT_NE(c.traceLog(1).find("Built insert message. Old: 1. New: 2"), std::string::npos);
  EXPECT_NE(c.traceLog(1).find("Built insert message. Old: 1 2. New: 3"), std::string::npos);
}

// Hosts 1, 2, 3: node 3 joins before node 2; the list keeps joining order,
// not node order.
TEST(MetagroupMembership, ListFollowsJoiningOrderNotNodeNumbers) {
  MgCluster c(3);
  formGroup(c, "beta", 6, {1, 3, 2});
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(c.members(n, "beta"), (std::vector<int>{1, 3, 2})) << "on node " << n;
}

// Hosts 1, 2: node 2 asks to join a group whose leader (node 1) has not
// founded it yet, so the request goes nowhere; with the retry shortened to
// one second the join is looked up and requested again until node 1 founds
// the group and takes it in.
TEST(MetagroupMembership, UnansweredJoinIsRetriedUntilInserted) {
  MgCluster c(2, {{"COHORTD_JOIN_RETRY_INTERVAL", "1"}});
  ASSERT_TRUE(c.runAll("dir gamma 7 1"));
  ASSERT_TRUE(c.run(2, "join gamma"));
  ASSERT_TRUE(c.waitForEvent(2, "N lookup gamma", 5s));
  // Two retries go by without a leader.
  auto retried = [&](int times) {
    for (int i = 0; i < 100; ++i) {
      if (mgtest::CountLines(c.traceLog(2), "A join request didn't go through in time") >= times) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  ASSERT_TRUE(retried(2)) << "node 2 did not retry its join within a few seconds";
  EXPECT_GE(c.countEvents(2, "N lookup gamma"), 3) << "each retry should look the group up again";
  EXPECT_EQ(c.countEvents(2, "E selfinserted gamma"), 0) << "node 2 was told it joined a group nobody leads";

  ASSERT_TRUE(c.run(1, "join gamma"));
  ASSERT_TRUE(c.waitForEvent(2, "E selfinserted gamma 1 0", 10s)) << "the retried join never got node 2 in";
  EXPECT_TRUE(c.waitForMembers(1, "gamma", {1, 2}, 5s)) << "leader shows " << Show(c.members(1, "gamma"));
  EXPECT_TRUE(c.waitForMembers(2, "gamma", {1, 2}, 5s)) << "member shows " << Show(c.members(2, "gamma"));
  // Once in, the retries stop.
  int before = mgtest::CountLines(c.traceLog(2), "A join request didn't go through in time");
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(mgtest::CountLines(c.traceLog(2), "A join request didn't go through in time"), before)
      << "node 2 kept retrying a join that had succeeded";
}

// Hosts 1, 2: a subscriber of a group the name server does not know is told
// it is not in the group, and the metagroup record goes away.
TEST(MetagroupMembership, FailedSubscriberLookupDropsTheRecord) {
  MgCluster c(2);
  ASSERT_TRUE(c.run(2, "dirfail delta"));
  ASSERT_TRUE(c.run(2, "join delta subscriber"));
  ASSERT_TRUE(c.waitForEvent(2, "E selfinserted delta 0 0", 5s)) << "the subscriber was never told the lookup failed";
  ASSERT_TRUE(c.waitForEvent(2, "E detached delta", 5s)) << "the metagroup record outlived the failed lookup";
  EXPECT_TRUE(c.members(2, "delta").empty());
}
