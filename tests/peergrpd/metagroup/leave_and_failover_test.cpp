// Guards members leaving a metagroup between separate group-daemon processes
// on loopback: a voluntary leave (acknowledged delete broadcast, then the done
// message to the leaver), the leader leaving, deletion after a node crash,
// the next member taking over when the leader's node dies, and groups moving
// to a new domain id. Each host is an mgdriver process (node N); a crash is a
// killed process whose failure the test reports to the survivors, as the name
// server would.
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

// Nodes 1..n form group `name` (node 1 leads, the others join in order).
void formGroup(MgCluster& c, const std::string& name, int num, int n) {
  ASSERT_TRUE(c.runAll("dir " + name + " " + std::to_string(num) + " 1"));
  std::vector<int> expected;
  for (int node = 1; node <= n; ++node) {
    ASSERT_TRUE(c.run(node, "join " + name));
    ASSERT_TRUE(c.waitForEvent(node, "E selfinserted " + name + " 1", 10s)) << "node " << node << " never joined";
    expected.push_back(node);
    for (int m : expected) ASSERT_TRUE(c.waitForMembers(m, name, expected, 10s));
  }
}

void expectMembers(MgCluster& c, const std::vector<int>& nodes, const std::string& name,
                   const std::vector<int>& expected) {
  for (int n : nodes)
    EXPECT_TRUE(c.waitForMembers(n, name, expected, 15s))
        << "node " << n << " shows members " << Show(c.members(n, name)) << " of " << name << ", expected "
        << Show(expected);
}

}  // namespace

// Hosts 1 (leader), 2, 3: node 3 leaves of its own accord. Everyone applies
// the acknowledged delete, the leader sends node 3 its done message, and node
// 3 gives the group up.
TEST(MetagroupLeave, MemberLeavesWithAcknowledgedDelete) {
  MgCluster c(3);
  formGroup(c, "alpha", 5, 3);
  ASSERT_TRUE(c.run(3, "leave alpha"));
  ASSERT_TRUE(c.waitForEvent(3, "E selfdeleted alpha", 10s)) << "node 3 never finished leaving";
  EXPECT_TRUE(c.waitForEvent(3, "N delete alpha", 5s)) << "node 3 did not tell the name server it left";
  expectMembers(c, {1, 2}, "alpha", {1, 2});
  EXPECT_TRUE(c.members(3, "alpha").empty()) << "node 3 kept a record of a group it left";
  EXPECT_TRUE(c.waitForEvent(1, "E deletedone alpha 3", 5s));
  EXPECT_TRUE(c.waitForEvent(2, "E deletedone alpha 3", 5s)) << "node 2 was not told node 3 left";
  // The group goes on without it.
  ASSERT_TRUE(c.run(1, "bcast alpha after-leave"));
  EXPECT_TRUE(c.waitForEvent(2, "E incoming alpha 1 after-leave", 5s));
  EXPECT_EQ(c.countEvents(3, "after-leave"), 0) << "node 3 still received the group's traffic";
}

// Hosts 1 (leader), 2, 3: the leader itself leaves. Node 2 leads afterwards,
// node 1 is done, and node 2's broadcasts reach node 3.
TEST(MetagroupLeave, LeaderLeavesAndTheNextMemberLeads) {
  MgCluster c(3);
  formGroup(c, "beta", 6, 3);
  ASSERT_TRUE(c.run(1, "leave beta"));
  ASSERT_TRUE(c.waitForEvent(1, "E selfdeleted beta", 10s)) << "the old leader never finished leaving";
  expectMembers(c, {2, 3}, "beta", {2, 3});
  ASSERT_TRUE(c.waitForEvent(2, "E wearegl beta", 15s)) << "node 2 was never told it leads the group";
  ASSERT_TRUE(c.run(2, "bcast beta from-new-leader"));
  EXPECT_TRUE(c.waitForEvent(3, "E incoming beta 2 from-new-leader", 10s))
      << "node 3 did not hear the new leader";
  EXPECT_TRUE(c.waitForEvent(2, "E bsent beta", 10s));
}

// Hosts 1 (leader), 2, 3: node 3's process dies. Once its failure is
// reported, the leader deletes it with one unacknowledged broadcast.
TEST(MetagroupFailover, CrashedMemberIsDeleted) {
  MgCluster c(3);
  formGroup(c, "gamma", 7, 3);
  c.kill(3);
  ASSERT_TRUE(c.runAll("nodedown 3"));
  expectMembers(c, {1, 2}, "gamma", {1, 2});
  EXPECT_TRUE(c.waitForEvent(1, "E deletedone gamma 3", 5s));
  EXPECT_TRUE(c.waitForEvent(2, "E deletedone gamma 3", 5s)) << "node 2 never applied the leader's delete";
  ASSERT_TRUE(c.run(1, "bcast gamma still-here"));
  EXPECT_TRUE(c.waitForEvent(2, "E incoming gamma 1 still-here", 5s));
}

// Hosts 1 (leader), 2, 3: the leader's process dies. Node 2, the next
// member, takes over, recovers the group, deletes node 1 and reports itself
// to the name server; node 3 ends its recovery on that delete.
TEST(MetagroupFailover, NextMemberTakesOverWhenTheLeaderDies) {
  MgCluster c(3);
  formGroup(c, "delta", 8, 3);
  c.kill(1);
  ASSERT_TRUE(c.run(2, "nodedown 1"));
  ASSERT_TRUE(c.run(3, "nodedown 1"));
  ASSERT_TRUE(c.waitForEvent(2, "E wearegl delta", 15s)) << "node 2 never took over the group";
  expectMembers(c, {2, 3}, "delta", {2, 3});
  EXPECT_TRUE(c.waitForEvent(2, "N update delta", 5s)) << "the new leader did not report itself";
  for (int i = 0; i < 100 && mgtest::CountLines(c.traceLog(3), "Recovered as Peon") == 0; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(mgtest::CountLines(c.traceLog(3), "Recovered as Peon"), 1) << "node 3 never ended its recovery";
  EXPECT_EQ(mgtest::CountLines(c.traceLog(2), "Recovered as GL"), 1);
  ASSERT_TRUE(c.run(2, "bcast delta after-failover ack"));
  EXPECT_TRUE(c.waitForEvent(3, "E incoming delta 2 after-failover", 10s));
  EXPECT_TRUE(c.waitForEvent(2, "E bsent delta", 10s));
  EXPECT_NE(c.state(2, "delta").find("inRecovery=0"), std::string::npos) << c.state(2, "delta");
}

// Hosts 1, 2, 3: the domain moves to a new id. The registered group follows
// and keeps working; a group still being looked up is left alone.
TEST(MetagroupFailover, GroupsMoveToANewDomainId) {
  MgCluster c(3);
  formGroup(c, "eps", 9, 3);
  ASSERT_TRUE(c.run(3, "join waiting"));  // no directory entry: stays looked up
  ASSERT_TRUE(c.runAll("newdomain 2 7"));
  for (int n = 1; n <= 3; ++n) {
    EXPECT_NE(c.state(n, "eps").find("domain=2.7"), std::string::npos) << "node " << n << ": " << c.state(n, "eps");
    EXPECT_EQ(mgtest::CountLines(c.traceLog(n), "eps domain changed from 1.1 to 2.7"), 1) << "node " << n;
  }
  EXPECT_EQ(mgtest::CountLines(c.traceLog(3), "waiting outstandingLookup kProvider domain NOT changed."), 1);
  ASSERT_TRUE(c.run(1, "bcast eps new-domain"));
  EXPECT_TRUE(c.waitForEvent(2, "E incoming eps 1 new-domain", 5s)) << "node 2 dropped traffic under the new id";
  EXPECT_TRUE(c.waitForEvent(3, "E incoming eps 1 new-domain", 5s));
}
