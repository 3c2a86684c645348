// The partition command class reaching partitions that are other nodes: a
// console node and two partition nodes (network namespaces on a bridge, the
// tests/cluster harness), the partitions' monitoring daemons serving their
// reconfiguration manager and host classes; QueryPartition for one partition
// asks it for its capabilities, DLParCommand runs through it and answers its
// output, RemoteCommand's shutdown reaches it as the program and its words.
//
// This needs what the monitoring daemon does not do yet: management-domain
// sessions (the console taking part in a management domain) and the routing
// of commands to other nodes' daemons. The test says so and is skipped until
// a management-domain session can be started.
#include <gtest/gtest.h>

#include "tests/proberd/support/manager_node.h"

namespace {

using namespace rmtesting;

TEST(PartitionsBetweenNodes, CommandsReachThePartitionsDaemons) {
  ManagerNode console({test_rmdefs("partitionopd/lparcmd"),
                       testctl::bin_dir() + "/../tests/partitionopd/fixtures/rmdefs-console"},
                      "ZEQ.PartitionOp");
  console.start();
  if (::testing::Test::HasFatalFailure()) return;
  Client domain(4);
  if (!domain.ok())
    GTEST_SKIP() << "the monitoring daemon cannot start management-domain sessions yet (no management domain, no "
                    "routing of commands to other nodes' daemons): the partitions on other nodes cannot be reached";
  // Once it can: partitions on namespace nodes (tests/cluster/harness.h), each
  // with its daemon serving ZEQ.DRM and ZEQ.Host (rmdefs-partition of the
  // fixture manager), and the console's managed nodes naming them.
  GTEST_SKIP() << "management-domain sessions start, but the partitions on namespace nodes are not built into this "
                  "test yet";
}

}  // namespace
