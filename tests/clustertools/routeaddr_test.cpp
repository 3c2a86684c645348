// Guards routeaddr and its connectivity helper: the source address chosen for a
// target on loopback and, between two namespace hosts on two networks, the address of
// the network that reaches it (by address and by host name); an unresolvable name
// (exit 2), an unreachable address (exit 3), bad parameters (exit 1); and the helper's
// flags, list form and one-block result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cluster/harness.h"
#include "dvx_common/connectivity_names.h"
#include "tests/support/command_run.h"

namespace {

TEST(ConnectivityNames, LoopbackByAddressAndByName) {
  kz_array_t* names = nullptr;
  char loop[] = "127.0.0.1", local[] = "localhost";
  ASSERT_EQ(DVX_COMMON::fetchConnectivityNames(loop, &names, 0), 0);
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(names->count, 1u);
  EXPECT_STREQ(names->elements[0].ptr_char, "127.0.0.1");
  std::free(names);  // one block: the array and its texts

  ASSERT_EQ(DVX_COMMON::fetchConnectivityNames(local, &names, 1), 0);
  EXPECT_STREQ(names->elements[0].ptr_char, "localhost") << "flag 1 names the source address";
  std::free(names);

  char* both[] = {loop, local, nullptr};
  ASSERT_EQ(DVX_COMMON::fetchConnectivityNames(both, &names, 0), 0);
  EXPECT_EQ(names->count, 1u) << "the results are distinct";
  std::free(names);

  names = reinterpret_cast<kz_array_t*>(1);
  EXPECT_EQ(DVX_COMMON::fetchConnectivityNames(loop, &names, 16), DVX_COMMON::kConnectivityBadFlags);
  EXPECT_EQ(names, reinterpret_cast<kz_array_t*>(1)) << "bad flags leave the result as it was";
  EXPECT_EQ(DVX_COMMON::fetchConnectivityNames(loop, &names, 1ull << 32), DVX_COMMON::kConnectivityBadFlags);
}

TEST(RouteAddr, UsageAndLoopback) {
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
    auto r = cmdrun::run("routeaddr", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\t4 - memory allocation error\n"), std::string::npos) << r.out;
  }
  auto r = cmdrun::run("routeaddr", {"127.0.0.1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "127.0.0.1\n");
}

TEST(RouteAddr, NodeOneReachesNodeTwoOverEitherNetwork) {
  HA_CLUSTER_REQUIRE();
  cluster::Harness h({.nodes = 2, .networks = 2});
  const std::string prog = cluster::Harness::program("routeaddr");
  auto on_node1 = [&](const std::string& target) { return h.exec(1, {.argv = {prog, target}}); };
  struct Case {
    std::string target;
    int code;
    std::string out;
  } cases[] = {
      {h.address(2, cluster::Net::A), 0, h.address(1, cluster::Net::A) + "\n"},
      {h.address(2, cluster::Net::B), 0, h.address(1, cluster::Net::B) + "\n"},
      {h.hostname(2), 0, h.address(1, cluster::Net::A) + "\n"},
      {h.hostname(2) + "-b", 0, h.address(1, cluster::Net::B) + "\n"},
      {"127.0.0.1", 0, "127.0.0.1\n"},
      // Nothing outside the namespaces is reachable: no resolver, no route.
      {"no-such-node", 2, "no such host found\n"},
      {"203.0.113.7", 3, "socket/connect error\n"},
  };
  for (const auto& c : cases) {
    auto r = on_node1(c.target);
    EXPECT_EQ(r.exit_code(), c.code) << "routeaddr " << c.target << " on node 1: " << r.output;
    EXPECT_EQ(r.output, c.out) << "routeaddr " << c.target << " on node 1";
  }
}

}  // namespace
