// Guards the route query of local clients end to end (hbwatch -r through the
// client library to the daemon's node connectivity table): the route to this
// node is the one hop 127.0.0.1, to a live node its address, to a node that
// died or was never configured none; bad requests are refused with the usage
// status, and a daemon that does not run with the unreachable status.
// Hosts: node1..node3 on one bridge running pulsard and ipnetmon under their
// controllers; node3 is cut off; node4 is a configured node whose daemon never
// starts.
#include <gtest/gtest.h>

#include "tests/pulsard/cluster/topology_cluster.h"

namespace topo_test {
namespace {

using namespace std::chrono_literals;

TEST(RouteQuery, RoutesToSelfToLiveAndToDeadNodes) {
  HA_CLUSTER_REQUIRE();
  TopologyCluster c({.nodes = 4});
  const std::vector<int> up{1, 2, 3};
  c.start(up);
  ASSERT_TRUE(c.wait_until([&] { return c.in_one_stable_group(up); }, 40s))
      << "node1..node3 did not form one stable group:\n" << c.describe_groups(up);
  // The routes are published once the connectivity messages have spread.
  ASSERT_TRUE(c.wait_until([&] { return c.route(1, 3).hops.size() == 1; }, 10s))
      << "node1 never had a route to node3:\n" << c.route(1, 3).output;

  struct Case {
    int to;
    std::vector<std::string> hops;
    const char* what;
  };
  const Case cases[] = {
      {1, {"127.0.0.1"}, "the route to the node itself"},
      {2, {c.address(2)}, "the route to a live neighbour"},
      {3, {c.address(3)}, "the route to a live neighbour"},
      {4, {}, "a configured node that never came up"},
      {9, {}, "a node that is not configured"},
  };
  for (const Case& k : cases) {
    RouteAnswer r = c.route(1, k.to);
    ASSERT_TRUE(r.answered) << k.what << ": " << r.output;
    EXPECT_EQ(r.hops, k.hops) << k.what << " (node " << k.to << "), as node1's daemon answers:\n" << r.output;
  }

  c.cut(3);
  EXPECT_TRUE(c.wait_until([&] { return c.in_one_stable_group({1, 2}); }, 20s))
      << "node1 and node2 did not regroup without node3:\n" << c.describe_groups({1, 2});
  EXPECT_TRUE(c.wait_until([&] { return c.route(1, 3).answered && c.route(1, 3).hops.empty(); }, 10s))
      << "node1 still routes to node3 after its death:\n" << c.route(1, 3).output;
  EXPECT_EQ(c.route(1, 2).hops, std::vector<std::string>{c.address(2)}) << "node2 is still alive";

  // What an administrator sees for a mistyped request, and on a node whose daemon does not run.
  struct Refusal {
    int node;
    std::vector<std::string> args;
    int status;
    const char* what;
  };
  const Refusal refusals[] = {
      {1, {"-r", "x"}, 1, "a node number that is not a number"},
      {1, {"-r", "-1"}, 1, "a negative node number"},
      {1, {"-r", "100000"}, 1, "a node number beyond the largest"},
      {1, {"-r", "2", "extra"}, 1, "a stray argument"},
      {4, {"-r", "1"}, 2, "a node whose daemon does not run"},
  };
  for (const Refusal& k : refusals) {
    std::vector<std::string> argv{cluster::Harness::program("hbwatch")};
    argv.insert(argv.end(), k.args.begin(), k.args.end());
    cluster::ExecResult r = c.harness().exec(
        k.node,
        {.argv = argv,
         .env = {{"HB_SERVER_SOCKET", (c.harness().dir(k.node, cluster::Dir::Socket) / "server").string()},
                 {"HB_CLIENT_TIMEOUT", "2"}}},
        15s);
    EXPECT_EQ(r.exit_code(), k.status) << k.what << ": hbwatch printed\n" << r.output;
    EXPECT_EQ(r.output.find("route to node"), std::string::npos) << k.what << ": no route should be printed\n" << r.output;
  }
}

}  // namespace
}  // namespace topo_test
