// Guards the group layer's broadcasts through the metagroup layer between
// separate group-daemon processes on loopback: a broadcast made while the
// leader runs an insertion is parked, and goes out after the commit, so that
// it reaches the new member too; broadcasts then follow one another in order.
// Each host is an mgdriver process (node N); node 2 is stopped (SIGSTOP) to
// hold the insertion open.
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

// Index of the first event line containing needle, or -1.
int indexOf(const std::vector<std::string>& lines, const std::string& needle) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(needle) != std::string::npos) return static_cast<int>(i);
  return -1;
}

bool waitForState(MgCluster& c, int node, const std::string& group, const std::string& part) {
  for (int i = 0; i < 200; ++i) {
    if (c.state(node, group).find(part) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace

// Hosts 1 (leader), 2, 3: node 2 is stopped while node 3 joins, so the
// leader's phase 1 waits for node 2's acknowledgement. A broadcast made now is
// parked; when node 2 runs again the insertion commits and the broadcast
// follows, reaching node 3 after it was told it had joined.
TEST(MetagroupParkedBroadcast, BroadcastDuringInsertionWaitsForTheCommit) {
  MgCluster c(3);
  ASSERT_TRUE(c.runAll("dir gamma 7 1"));
  ASSERT_TRUE(c.run(1, "join gamma"));
  ASSERT_TRUE(c.waitForEvent(1, "E selfinserted gamma 1 1", 5s));
  ASSERT_TRUE(c.run(2, "join gamma"));
  ASSERT_TRUE(c.waitForMembers(2, "gamma", {1, 2}, 5s));

  c.freeze(2);
  ASSERT_TRUE(c.run(3, "join gamma"));
  ASSERT_TRUE(waitForState(c, 1, "gamma", "protocol=3")) << "the leader never started phase 1 for node 3";
  ASSERT_TRUE(c.run(1, "bcast gamma parked-1 ack"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(c.countEvents(3, "parked-1"), 0) << "the broadcast went out during the insertion";
  EXPECT_EQ(c.countEvents(1, "E bsent gamma"), 0) << "the leader was told a parked broadcast was sent";
  EXPECT_NE(c.state(1, "gamma").find("parked=1"), std::string::npos) << "the leader holds no parked broadcast";
  c.thaw(2);

  ASSERT_TRUE(c.waitForEvent(3, "E incoming gamma 1 parked-1", 10s)) << "the parked broadcast never reached node 3";
  ASSERT_TRUE(c.waitForEvent(2, "E incoming gamma 1 parked-1", 10s)) << "the parked broadcast never reached node 2";
  ASSERT_TRUE(c.waitForEvent(1, "E bsent gamma", 10s));
  auto e3 = c.events(3);
  EXPECT_LT(indexOf(e3, "E selfinserted gamma 1 0"), indexOf(e3, "parked-1"))
      << "node 3 received the group's broadcast before it was in the group";
  auto e2 = c.events(2);
  EXPECT_LT(indexOf(e2, "E insertdone gamma 3"), indexOf(e2, "parked-1"))
      << "node 2 received the broadcast before the commit of node 3";
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(c.waitForMembers(n, "gamma", {1, 2, 3}, 5s)) << "node " << n;
}

// Hosts 1 (leader), 2, 3: twenty broadcasts, each made once the previous one
// was reported sent, arrive at every member once and in order.
TEST(MetagroupParkedBroadcast, SuccessiveBroadcastsArriveInOrder) {
  MgCluster c(3);
  ASSERT_TRUE(c.runAll("dir delta 8 1"));
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(c.run(n, "join delta"));
    ASSERT_TRUE(c.waitForEvent(n, "E selfinserted delta 1", 5s));
  }
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(c.waitForMembers(n, "delta", {1, 2, 3}, 5s));
  const char* flags[] = {"noack", "ack", "response"};
  for (int i = 0; i < 20; ++i) {
    int sentBefore = c.countEvents(1, "E bsent delta");
    ASSERT_TRUE(c.run(1, "bcast delta m" + std::to_string(i) + " " + flags[i % 3]));
    for (int k = 0; k < 250 && c.countEvents(1, "E bsent delta") == sentBefore; ++k)
      std::this_thread::sleep_for(20ms);
    ASSERT_EQ(c.countEvents(1, "E bsent delta"), sentBefore + 1) << "broadcast m" << i << " was never reported sent";
  }
  for (int n = 2; n <= 3; ++n) {
    ASSERT_TRUE(c.waitForEvent(n, "E incoming delta 1 m19", 10s)) << "node " << n;
    std::vector<std::string> got;
    for (const auto& l : c.events(n))
      if (l.rfind("E incoming delta 1 ", 0) == 0) got.push_back(l.substr(19));
    std::vector<std::string> want;
    for (int i = 0; i < 20; ++i) want.push_back("m" + std::to_string(i));
    EXPECT_EQ(got, want) << "node " << n << " saw another sequence of broadcasts";
  }
}
