// The take-over and the formation of a domain do not wait out the protocol's
// retry intervals when the daemons compete for the processor: every node's
// topology and group daemons run on one CPU (as on a busy node, where one
// daemon hears of a failure or a start a moment after another).
//  - the name server's node fails: the next node is the name server, with a
//    working group look-up, within a second of the last survivor's report of
//    the failure (a RECOVER sent to it before it knew is asked for again at
//    once, not 8 s later);
//  - eight group daemons started at once on a formed topology make their
//    domain within two seconds (a grovel that arrives before its sender is
//    reported up is kept until it is), and so do they when every one of them
//    is restarted at once.
// HA_STALL_RUNS (default 2) repeats each measurement; peergrp_cluster_bench
// --only stalls repeats them ten times at 4 and 8 nodes, and times the
// restart of every group daemon at once.
// Hosts: node1..node4 and node1..node8 (take-over), node1..node8 (formation) on one
// bridge, each running pulsard, ipnetmon and peergrpd under its own subsystem
// controller.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/peergrpd/cluster/group_cluster.h"
#include "tests/peergrpd/cluster/stall_timing.h"

namespace group_test {
namespace {

using namespace std::chrono_literals;

int runs() {
  const char* v = std::getenv("HA_STALL_RUNS");
  int n = v ? std::atoi(v) : 2;
  return n < 1 ? 1 : n > 20 ? 20 : n;
}

TEST(BusyCpu, TheNextNodeTakesOverWithinASecondOfTheLastReport) {
  HA_CLUSTER_REQUIRE();
  OneCpu pinned;
  ASSERT_GE(pinned.cpu(), 0) << "could not keep this test to one CPU";
  for (int nodes : {4, 8})
    for (int run = 0; run < runs(); ++run) {
      SCOPED_TRACE(std::to_string(nodes) + " nodes, run " + std::to_string(run + 1));
      GroupCluster c({.nodes = nodes});
      ASSERT_TRUE(c.FormDomain()) << c.LastAnswer();
      TakeOverTiming t = TimeTakeOver(c, 1, 2, 3, "probe.after" + std::to_string(run));
      ASSERT_TRUE(t.ok) << t.why;
      std::printf("take-over at %d nodes on one CPU: reported after %.2f s, new name server %.2f s later\n", nodes,
                  t.reported, t.afterReport);
      EXPECT_LT(t.afterReport, 1.0) << "the take-over waited " << t.afterReport << " s after the last report";
    }
}

TEST(BusyCpu, EightDaemonsStartedTogetherFormTheirDomainWithinTwoSeconds) {
  HA_CLUSTER_REQUIRE();
  OneCpu pinned;
  ASSERT_GE(pinned.cpu(), 0) << "could not keep this test to one CPU";
  for (int run = 0; run < runs(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    GroupCluster c({.nodes = 8});
    ASSERT_TRUE(c.StartTopology(c.all())) << c.topology().describe_groups(c.all());
    FormationTiming f = TimeFormation(c, 1);
    ASSERT_TRUE(f.ok) << f.why;
    std::printf("formation of 8 nodes on one CPU: %.2f s (name server node %d)\n", f.seconds, f.nameServer);
    EXPECT_EQ(f.nameServer, 1);
    EXPECT_LT(f.seconds, 2.0);
  }
}

// Every group daemon restarted at once (new incarnations) on a running
// topology: each exit takes its node out of the topology for a moment (also
// when the exit came during a commit), so the new daemons hear of each other
// at different times; the domain is whole again within two seconds of the
// topology having every node back. No daemon makes a domain of its own
// meanwhile: a node back from that moment waits for every node before it
// reports its membership stable, and the lowest node's insert, or a grovel,
// that comes a moment before the topology reports its sender up is kept.
TEST(BusyCpu, EveryGroupDaemonRestartedAtOnceFormsAgainWithinTwoSeconds) {
  HA_CLUSTER_REQUIRE();
  OneCpu pinned;
  ASSERT_GE(pinned.cpu(), 0) << "could not keep this test to one CPU";
  GroupCluster c({.nodes = 8});
  ASSERT_TRUE(c.StartTopology(c.all())) << c.topology().describe_groups(c.all());
  FormationTiming first = TimeFormation(c, 1);
  ASSERT_TRUE(first.ok) << first.why;
  for (int run = 0; run < runs(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    FormationTiming f = TimeFormation(c, 2 + run);
    ASSERT_TRUE(f.ok) << f.why;
    std::printf("8 group daemons restarted at once on one CPU: %.2f s, %.2f s after the topology had every node\n",
                f.seconds, f.afterAllUp);
    EXPECT_LT(f.afterAllUp, 2.0);
  }
}

}  // namespace
}  // namespace group_test
