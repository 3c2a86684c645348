// Guards what local clients see of a cluster: on every node a subscriber to all
// adapters and all nodes gets the configuration and the same adapter group (the same
// members in the same order) and node group; when one node's software dies the
// others' subscribers are told of its adapter's death and its node's death, and when
// it comes back, of the joins, while its own new subscriber sees the whole group.
// Also packet signing as the machines list turns it on: nodes sharing a key file
// form their group, a node with another key is kept out.
// Hosts: node1, node2, node3 (network namespaces on one bridge), each running pulsard
// with the IP interface module on eth0 and hbwatch -n -a; node3's processes are all
// killed, then its pulsard and hbwatch are started again. In the signing test node3
// is given a key file of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "cluster/harness.h"
#include "platform/kz_mss/mss.h"
#include "tests/pulsard/main/daemon_process.h"

namespace {

using namespace std::chrono_literals;

std::string escaped(const std::string& s) { return std::regex_replace(s, std::regex("\\."), "\\."); }

class ClientsOnACluster {
 public:
  explicit ClientsOnACluster(const std::string& extra_list = "")
      : h_({.nodes = 3, .networks = 1,
            .dir_vars = {.run = "HB_RUNDIR", .log = "HB_LOGDIR", .socket = "HB_SOCKETDIR"}}) {
    list_ = "*InstanceNumber=5\n*configId=99\n*!TS_realm=CLUSTER\nTS_Frequency=1\nTS_Sensitivity=4\n" + extra_list +
            "Network Name ip_net_0\nNetwork Type ether\n*!NIM_pathname=" +
            pulsard_test::bin("ipnetmon") + "\n";
    for (int n = 1; n <= 3; ++n) list_ += std::to_string(n) + " eth0 " + h_.address(n) + "\n";
  }
  cluster::Harness& h() { return h_; }

  std::string socket(int node) { return (h_.dir(node, cluster::Dir::Socket) / "server").string(); }

  void start_daemon(int node, const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
    std::string cfg = (h_.dir(node, cluster::Dir::Config) / "machines.lst").string();
    std::ofstream(cfg) << list_;
    std::string log = h_.dir(node, cluster::Dir::Log).string();
    cluster::Command cmd{.argv = {pulsard_test::bin("pulsard"), "-d"},
                         .env = {{"HB_FOREGROUND", "YES"},
                                 {"HB_MACHINES_LIST", cfg},
                                 {"HB_SOCKET", "4890"},
                                 {"HB_SERVER_SOCKET", socket(node)},
                                 {"KZ_FFDC_ERRLOG", log + "/errlog"},
                                 {"KZ_FFDC_SYSLOG", "0"},
                                 {"VIZAD_DRILL", "1"},
                                 {"VIZAD_DEVICE", log + "/watchdog"}},
                         .name = "pulsard.out"};
    cmd.env.insert(cmd.env.end(), extra_env.begin(), extra_env.end());
    h_.spawn(node, cmd);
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
  cluster::LogMark m3 = h.log_mark(3);
  c.start_daemon(3);
  ASSERT_TRUE(h.wait_for_line(3, stable, 60s, m3)) << "node3 did not join the group again";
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

// A key file with one new key of the given version.
bool write_key_file(const std::string& path, int version) {
  sec_key_s k{}, p{};
  sec_key_t key = &k, pub = &p;
  if (sec_generate_typed_key(SEC_C_KEYTYPE_DES_MD5, key, pub) != 0) return false;
  key->version = version;
  bool ok = sec_write_typed_key(path.c_str(), key) == 0;
  sec_release_typed_key(key);
  sec_release_typed_key(pub);
  return ok;
}

TEST(PulsardSigningCluster, NodesSharingTheKeyFormTheGroupAndAForeignKeyIsKeptOut) {
  HA_CLUSTER_REQUIRE();
  ClientsOnACluster c("*!PuLsArSeCStatus=on\n");
  cluster::Harness& h = c.h();
  const std::string shared = (h.root() / "shared.kf").string();
  ASSERT_TRUE(write_key_file(shared, 3));
  for (int n = 1; n <= 3; ++n) {
    const std::string own = (h.dir(n, cluster::Dir::Config) / "keys.kf").string();
    if (n < 3)
      std::filesystem::copy_file(shared, own);
    else
      ASSERT_TRUE(write_key_file(own, 4)) << "node3's own key (another version: another key)";
    c.start_daemon(n, {{"HB_KZKF_PATH", own}});
  }
  const std::string led_by_2 = "My New Group ID = " + escaped(h.address(2)) + ":0x[0-9a-f]+ and is Stable";
  for (int n = 1; n <= 2; ++n)
    EXPECT_TRUE(h.wait_for_line(n, led_by_2, 60s)) << "node" << n << " did not form the signed group with node2";
  EXPECT_TRUE(h.wait_for_line(1, "2523-233 Received a .* from " + escaped(h.address(3)), 30s))
      << "node1 should refuse node3's packets signed with another key";
  EXPECT_FALSE(h.wait_for_line(1, "My New Group ID = " + escaped(h.address(3)) + ":", 1s))
      << "node1 must not join a group led by node3";
  // Its packets keep failing, none passing: within a minute node1 names it and the
  // file to copy.
  EXPECT_TRUE(h.wait_for_line(1, "2523-909 Packets from node 3 \\(" + escaped(h.address(3)) +
                                     "\\) have failed the domain key's check .* may not share this node's domain key",
                              60s))
      << "node1 did not name node3, whose packets are signed with another key";
}

}  // namespace
