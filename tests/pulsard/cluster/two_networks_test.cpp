// Guards topology daemons on two networks: each node runs an interface module
// per network, and every network forms its own stable group of all nodes.
// Hosts: node1..node3 on two bridges (eth0 on network A, eth1 on network B),
// each running pulsard under its own controller.
#include <gtest/gtest.h>

#include "tests/pulsard/cluster/topology_cluster.h"

namespace topo_test {
namespace {

using namespace std::chrono_literals;
using cluster::Net;

TEST(TwoNetworks, EachNetworkFormsItsOwnGroup) {
  HA_CLUSTER_REQUIRE();
  TopologyCluster c({.nodes = 3, .networks = 2});
  std::vector<int> nodes{1, 2, 3};
  c.start(nodes);
  bool formed = c.wait_until([&] { return c.in_one_stable_group(nodes, Net::A) && c.in_one_stable_group(nodes, Net::B); }, 40s);
  ASSERT_TRUE(formed) << "the three nodes did not form one stable group on each network:\n"
                      << c.describe_groups(nodes, Net::A) << c.describe_groups(nodes, Net::B);
  for (int k : nodes) {
    auto st = c.status(k);
    ASSERT_TRUE(st) << node_text(c, k) << ": no status report";
    for (Net net : {Net::A, Net::B}) {
      const NetworkStatus* ns = st->network(c.network_name(net));
      ASSERT_NE(ns, nullptr) << node_text(c, k) << " reports no " << c.network_name(net) << "\n" << st->text;
      EXPECT_EQ(ns->state, 'S') << st->text;
      EXPECT_EQ(ns->members, 3) << st->text;
      EXPECT_EQ(ns->adapter, c.address(k, net)) << st->text;
    }
  }
}

}  // namespace
}  // namespace topo_test
