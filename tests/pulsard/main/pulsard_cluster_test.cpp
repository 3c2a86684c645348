// Guards pulsard across hosts: three nodes on one network form one adapter
// membership group led by the highest address, and when one node's software dies the
// others detect it and form the group of the survivors.
// Hosts: node1, node2, node3 (network namespaces on one bridge), each running pulsard
// with an interface module on eth0; all of node3's processes are killed. In the
// address-takeover realm a node started with a newer machines list than the stable
// group it meets stops, and says why in the error log.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "cluster/harness.h"
#include "tests/pulsard/main/daemon_process.h"

namespace {

using namespace std::chrono_literals;

std::string machines_list(cluster::Harness& h, const std::string& module, const std::string& realm = "CLUSTER",
                          int instance = 5) {
  std::string list = "*InstanceNumber=" + std::to_string(instance) + "\n*configId=99\n*!TS_realm=" + realm +
                     "\nTS_Frequency=1\nTS_Sensitivity=4\nNetwork Name ip_net_0\nNetwork Type ether\n";
  list += "*!NIM_pathname=" + pulsard_test::bin(module) + "\n";
  for (int n = 1; n <= h.nodes(); ++n) list += std::to_string(n) + " eth0 " + h.address(n) + "\n";
  return list;
}

cluster::Proc start_daemon(cluster::Harness& h, int node, const std::string& list) {
  std::string cfg = (h.dir(node, cluster::Dir::Config) / "machines.lst").string();
  std::ofstream(cfg) << list;
  std::string log = h.dir(node, cluster::Dir::Log).string();
  return h.spawn(node, {.argv = {pulsard_test::bin("pulsard"), "-d"},
                 .env = {{"HB_FOREGROUND", "YES"},
                         {"HB_MACHINES_LIST", cfg},
                         {"HB_SOCKET", "4890"},
                         {"HB_SERVER_SOCKET", (h.dir(node, cluster::Dir::Socket) / "server").string()},
                         {"KZ_FFDC_ERRLOG", log + "/errlog"},
                         {"KZ_FFDC_SYSLOG", "0"},
                         {"VIZAD_DRILL", "1"},
                         {"VIZAD_DEVICE", log + "/watchdog"}},
                 .name = "pulsard.out"});
}

// Whether the node's error log holds an entry of the template whose detail begins so.
bool errlog_has(cluster::Harness& h, int node, const std::string& label, const std::string& detail_prefix = "") {
  std::ifstream in(h.dir(node, cluster::Dir::Log) / "errlog");
  std::string line;
  while (std::getline(in, line))
    if (auto e = kz::ffdc::decode_entry(line))
      if (e->text.find(label) != std::string::npos && e->detail.rfind(detail_prefix, 0) == 0) return true;
  return false;
}

std::string escaped(const std::string& address) { return std::regex_replace(address, std::regex("\\."), "\\."); }

// The stable group line of a node whose leader's address is leader.
std::string stable_group_led_by(const std::string& leader) {
  return "My New Group ID = " + escaped(leader) + ":0x[0-9a-f]+ and is Stable";
}

// The interface module the daemons run: the IP module, and the UDP test module that
// carries the same traffic without the adapter health checks.
class PulsardCluster : public ::testing::TestWithParam<const char*> {};

TEST_P(PulsardCluster, ThreeNodesFormOneGroupAndSurviveADeath) {
  HA_CLUSTER_REQUIRE();
  cluster::Harness h({.nodes = 3, .networks = 1,
                      .dir_vars = {.run = "HB_RUNDIR", .log = "HB_LOGDIR", .socket = "HB_SOCKETDIR"}});
  std::string list = machines_list(h, GetParam());
  for (int n = 1; n <= 3; ++n) start_daemon(h, n, list);

  // One group of three: the leader is node3 (highest address), its successor node2.
  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(h.wait_for_line(n, stable_group_led_by(h.address(3)), 60s))
        << "node" << n << " never joined the stable group led by node3";
  EXPECT_TRUE(h.wait_for_line(1, "My Group Leader Successor is +" + escaped(h.address(2)), 1s))
      << "node1 should see node2 as the leader's successor";
  EXPECT_TRUE(h.wait_for_line(1, "My upstream neighbor is +" + escaped(h.address(2)), 1s));
  EXPECT_TRUE(h.wait_for_line(1, "My downstream neighbor is +" + escaped(h.address(3)), 1s));

  // node3 loses all its software: the survivors detect the death and regroup.
  cluster::LogMark m1 = h.log_mark(1), m2 = h.log_mark(2);
  h.kill_node(3);
  ASSERT_TRUE(h.wait_for_line(1, stable_group_led_by(h.address(2)), 60s, m1))
      << "node1 did not form the survivors' group after node3 died";
  ASSERT_TRUE(h.wait_for_line(2, stable_group_led_by(h.address(2)), 60s, m2))
      << "node2 did not lead the survivors' group after node3 died";
  EXPECT_TRUE(h.wait_for_line(1, "My upstream neighbor is +" + escaped(h.address(2)), 1s, m1));
  EXPECT_TRUE(h.wait_for_line(1, "My downstream neighbor is +" + escaped(h.address(2)), 1s, m1))
      << "in a group of two, node1's only neighbour is node2";
}

// node1 and node2 run configuration instance 5 and form a stable group; node3 starts
// with instance 7 and hears that group's proclaims. In the address-takeover realm the
// node that has never been stable and meets a stable group of an older instance stops
// with status 254, and the error log tells the administrator why.
TEST(PulsardConfigurationInstance, ANewerNodeFacingAStableGroupStopsAndLogsWhy) {
  HA_CLUSTER_REQUIRE();
  cluster::Harness h({.nodes = 3, .networks = 1,
                      .dir_vars = {.run = "HB_RUNDIR", .log = "HB_LOGDIR", .socket = "HB_SOCKETDIR"}});
  const std::string older = machines_list(h, "pulsard_udp_test_nim", "TELVO", 5);
  start_daemon(h, 1, older);
  start_daemon(h, 2, older);
  for (int n = 1; n <= 2; ++n)
    ASSERT_TRUE(h.wait_for_line(n, stable_group_led_by(h.address(2)), 60s))
        << "node" << n << " never joined the stable group of node1 and node2";

  cluster::Proc p3 = start_daemon(h, 3, machines_list(h, "pulsard_udp_test_nim", "TELVO", 7));
  std::optional<int> status = h.wait(p3, 60s);
  ASSERT_TRUE(status.has_value()) << "node3's daemon of the newer instance kept running beside the stable group";
  ASSERT_TRUE(WIFEXITED(*status)) << cluster::describe_status(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 254) << "the instance exit ends the daemon with status 254";
  EXPECT_TRUE(h.wait_for_line(3, "My Instance=7, Incoming Instance=5 from a Stable Group", 1s));

  EXPECT_TRUE(errlog_has(h, 3, "TS_DIFF_INST_NUM_ER"))
      << "node3 stopped without the error-log entry that names the instance clash";
  EXPECT_TRUE(errlog_has(h, 3, "TS_STOP_ST", "Internal -2")) << "the stop entry names the internal reason";
}

INSTANTIATE_TEST_SUITE_P(Modules, PulsardCluster, ::testing::Values("ipnetmon", "pulsard_udp_test_nim"),
                         [](const auto& info) {
                           return std::string(info.param) == "ipnetmon" ? "IpModule" : "UdpTestModule";
                         });

}  // namespace
