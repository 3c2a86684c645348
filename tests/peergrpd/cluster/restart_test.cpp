// An administrator restarts only the group daemon of a node (its topology
// daemon stays up): the daemon comes back into the domain it left, whether
// it was a member or the name server, and whether or not the topology
// daemon simulates the node's death for it.
// Hosts: node1..node3 on one bridge, each running pulsard, ipnetmon and
// peergrpd under its own subsystem controller.
#include <gtest/gtest.h>

#include "tests/peergrpd/cluster/group_cluster.h"

namespace group_test {
namespace {

using namespace std::chrono_literals;

class GroupDaemonRestart : public ::testing::Test {
 protected:
  // "opctl stop kzpeergrp; opctl start kzpeergrp" on the name server's
  // node 1: node 2 takes the domain over and node 1 joins it.
  void RestartTheNameServer(GroupCluster& c, std::chrono::seconds within) {
    c.StartGroupDaemon(1, 2);
    EXPECT_TRUE(c.WaitState(2, "kBecomeNS", 2, within)) << "node 2 after node 1's group daemon restarted:\n"
                                                        << c.LastAnswer();
    EXPECT_TRUE(c.WaitState(1, "kCertain", 2, within)) << "node 1 after its group daemon restarted:\n"
                                                       << c.LastAnswer();
    EXPECT_TRUE(c.WaitState(3, "kCertain", 2, 30s)) << c.LastAnswer();
  }
};

TEST_F(GroupDaemonRestart, AMemberAndThenTheNameServerComeBackIntoTheDomain) {
  HA_CLUSTER_REQUIRE();
  GroupCluster c({.nodes = 3});
  ASSERT_TRUE(c.FormDomain()) << c.LastAnswer();
  c.StartGroupDaemon(3, 2);
  EXPECT_TRUE(c.WaitState(3, "kCertain", 1, 60s)) << "node 3 after its group daemon restarted:\n" << c.LastAnswer();
  EXPECT_TRUE(c.WaitState(1, "kBecomeNS", 1, 5s)) << c.LastAnswer();
  EXPECT_TRUE(c.WaitState(2, "kCertain", 1, 5s)) << c.LastAnswer();
  RestartTheNameServer(c, 60s);
}

// The default of an installation: the topology daemon takes the node out of
// the membership for the simulated-death period (about 90 s here) first.
TEST_F(GroupDaemonRestart, TheNameServerComesBackAfterItsSimulatedDeath) {
  HA_CLUSTER_REQUIRE();
  GroupCluster c({.nodes = 3, .extra_env = {{"COHORTD_ALLOW_SIMULATE_DEATH", "yes"}}});
  ASSERT_TRUE(c.FormDomain()) << c.LastAnswer();
  RestartTheNameServer(c, 180s);
}

}  // namespace
}  // namespace group_test
