// Guards what local clients see of a cluster: on every node a subscriber to all
// adapters and all nodes gets the configuration and the same adapter group (the same
// members in the same order) and node group; when one node's software dies the
// others' subscribers are told of its adapter's death and its node's death, and when
// it comes back, of the joins, while its own new subscriber sees the whole group.
// Hosts: node1, node2, node3 (network namespaces on one bridge), each running pulsard
// with the IP interface module on eth0 and hbwatch -n -a; node3's processes are all
// killed, then its pulsard and hbwatch are started again.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "cluster/harness.h"
#include "tests/pulsard/main/daemon_process.h"

namespace {

using namespace std::chrono_literals;

std::string escaped(const std::string& s) { return std::regex_replace(s, std::regex("\\."), "\\."); }

class ClientsOnACluster {
 public:
  ClientsOnACluster()
      : h_({.nodes = 3, .networks = 1,
            .dir_vars = {.run = "HB_RUNDIR", .log = "HB_LOGDIR", .socket = "HB_SOCKETDIR"}}) {
    list_ = "*InstanceNumber=5\n*configId=99\n*!TS_realm=CLUSTER\nTS_Frequency=1\nTS_Sensitivity=4\n"
            "Network Name ip_net_0\nNetwork Type ether\n*!NIM_pathname=" +
            pulsard_test::bin("ipnetmon") + "\n";
    for (int n = 1; n <= 3; ++n) list_ += std::to_string(n) + " eth0 " + h_.address(n) + "\n";
  }
  cluster::Harness& h() { return h_; }

  std::string socket(int node) { return (h_.dir(node, cluster::Dir::Socket) / "server").string(); }

  void start_daemon(int node) {
    std::string cfg = (h_.dir(node, cluster::Dir::Config) / "machines.lst").string();
    std::ofstream(cfg) << list_;
    std::string log = h_.dir(node, cluster::Dir::Log).string();
    h_.spawn(node, {.argv = {pulsard_test::bin("pulsard"), "-d"},
                    .env = {{"HB_FOREGROUND", "YES"},
                            {"HB_MACHINES_LIST", cfg},
                            {"HB_SOCKET", "4890"},
                            {"HB_SERVER_SOCKET", socket(node)},
                            {"KZ_FFDC_ERRLOG", log + "/errlog"},
                            {"KZ_FFDC_SYSLOG", "0"},
                            {"VIZAD_DRILL", "1"},
                            {"VIZAD_DEVICE", log + "/watchdog"}},
                    .name = "pulsard.out"});
  }

  cluster::Proc start_watcher(int node, const std::string& name) {
    return h_.spawn(node, {.argv = {pulsard_test::bin("hbwatch"), "-n", "-a", "-t", "240"},
                           .env = {{"HB_SERVER_SOCKET", socket(node)}},
                           .name = name});
  }

  // The adapter number and address of node n's adapter as hbwatch prints it.
  std::string adapter(int n) { return std::to_string(48 * n) + "\\(" + escaped(h_.address(n)); }

 private:
  cluster::Harness h_;
  std::string list_;
};

TEST(PulsardClientsCluster, SubscribersSeeTheGroupsAndEveryDeathAndJoin) {
  HA_CLUSTER_REQUIRE();
  ClientsOnACluster c;
  cluster::Harness& h = c.h();
  for (int n = 1; n <= 3; ++n) c.start_daemon(n);
  const std::string stable = "My New Group ID = " + escaped(h.address(3)) + ":0x[0-9a-f]+ and is Stable";
  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(h.wait_for_line(n, stable, 60s)) << "node" << n << " never joined the group led by node3";

  cluster::Proc w[4];
  for (int n = 1; n <= 3; ++n) w[n] = c.start_watcher(n, "hbwatch");
  const std::string all_three = "adapters: " + c.adapter(1) + "[^)]*\\) " + c.adapter(2) + "[^)]*\\) " +
                                c.adapter(3) + "[^)]*\\)$";
  std::string group_line[4];
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(h.wait_for_line(w[n], "configuration: 3 nodes, 1 networks, 3 adapters", 20s))
        << "the subscriber on node" << n << " got no configuration";
    auto g = h.wait_for_line(w[n], "event Hb_New_Group group hbwatch_adapters status Stable " + all_three, 30s);
    ASSERT_TRUE(g) << "the subscriber on node" << n << " never saw the group of the three adapters";
    group_line[n] = g->substr(g->find("adapters:"));
    EXPECT_TRUE(h.wait_for_line(w[n], "event Hb_New_Group group hbwatch_nodes status .* nodes: 1 2 3$", 30s))
        << "the subscriber on node" << n << " never saw the three nodes reachable";
  }
  EXPECT_EQ(group_line[1], group_line[2]) << "node1 and node2 report different member lists";
  EXPECT_EQ(group_line[1], group_line[3]) << "node1 and node3 report different member lists";

  // node3 loses all its software.
  h.kill_node(3);
  for (int n = 1; n <= 2; ++n) {
    EXPECT_TRUE(h.wait_for_line(w[n], "event Hb_Death group hbwatch_adapters status .* adapters: " + c.adapter(3), 60s))
        << "the subscriber on node" << n << " was not told that node3's adapter died";
    EXPECT_TRUE(h.wait_for_line(w[n], "event Hb_Death group hbwatch_nodes status .* nodes: 3( ffdc [^ ]+)?$", 60s))
        << "the subscriber on node" << n << " was not told that node3 died";
  }

  // node3 comes back.
  c.start_daemon(3);
  ASSERT_TRUE(h.wait_for_line(3, stable, 60s)) << "node3 did not join the group again";
  cluster::Proc w3 = c.start_watcher(3, "hbwatch.again");
  for (int n = 1; n <= 2; ++n) {
    EXPECT_TRUE(h.wait_for_line(w[n], "event Hb_Join group hbwatch_adapters status .* adapters: " + c.adapter(3), 60s))
        << "the subscriber on node" << n << " was not told that node3's adapter joined";
    EXPECT_TRUE(h.wait_for_line(w[n], "event Hb_Join group hbwatch_nodes status .* nodes: 3( ffdc [^ ]+)?$", 60s))
        << "the subscriber on node" << n << " was not told that node3 joined";
  }
  EXPECT_TRUE(h.wait_for_line(w3, "event Hb_New_Group group hbwatch_adapters status Stable " + all_three, 30s))
      << "the new subscriber on node3 should see the group of three again";
}

}  // namespace
