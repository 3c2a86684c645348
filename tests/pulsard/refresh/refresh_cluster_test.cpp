// Guards the configuration refresh of pulsard across hosts: a changed machines list
// taken over by running daemons without a restart (a node added, a node and an
// adapter removed, networks and adapters moved between offsets), refreshes carried
// from one daemon to the others, a second request while one waits, and a bad list
// refused with the configuration in force kept.
// Hosts: node1 .. node4 (network namespaces on one or two bridges), each running
// pulsard with the IP interface module ipnetmon. The daemons' control command
// ("pulsarctrl -r", which they start when a peer runs another configuration) is a
// script here that asks its daemon for a refresh with SIGHUP.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "cluster/harness.h"
#include "tests/pulsard/main/daemon_process.h"

namespace {

using namespace std::chrono_literals;
using cluster::Net;

std::string escaped(const std::string& s) { return std::regex_replace(s, std::regex("[.\\[\\]()]"), "\\$&"); }

// A line of the daemon's service log on one network offset.
std::string on_offset(int offset, const std::string& pattern) {
  return "pulsard\\[" + std::to_string(offset) + "\\]: " + pattern;
}

// The leader proposes the slid membership as soon as the refresh is applied, while the
// interface modules are still restarting, so that first proposal is usually lost and
// repeated about 2 s later (at TS_Frequency=1); the commit follows at once. 30 s leaves
// room for several lost rounds on a loaded machine.
constexpr std::chrono::seconds kCommitAfterSlide{30};

std::string stable_group_led_by(const std::string& leader) {
  return "My New Group ID = " + escaped(leader) + ":0x[0-9a-f]+ and is Stable";
}

// One network of a machines list: its name and, per node, the interface and address.
struct NetworkLines {
  std::string name;
  std::vector<std::tuple<int, std::string, std::string>> adapters;
};

class RefreshCluster {
 public:
  RefreshCluster(int nodes, int networks)
      : h_({.nodes = nodes, .networks = networks,
            .dir_vars = {.run = "HB_RUNDIR", .log = "HB_LOGDIR", .socket = "HB_SOCKETDIR"}}) {
    // The control command the daemons start for a peer of another instance: it asks
    // its daemon (the parent) to refresh.
    bin_ = h_.root() / "bin";
    std::filesystem::create_directories(bin_);
    std::ofstream(bin_ / "pulsarctrl") << "#!/bin/sh\n[ \"$1\" = -r ] && exec kill -HUP \"$PPID\"\nexit 0\n";
    ::chmod((bin_ / "pulsarctrl").c_str(), 0755);
  }

  cluster::Harness& h() { return h_; }

  // A network with every node's adapter on one interface.
  NetworkLines every_node(const std::string& name, Net net, std::initializer_list<int> nodes) {
    NetworkLines s{name, {}};
    for (int n : nodes) s.adapters.emplace_back(n, cluster::Harness::interface(net), h_.address(n, net));
    return s;
  }

  // A machines list of the given instance; no_quiesce applies a refresh at once.
  std::string list(int instance, const std::vector<NetworkLines>& networks, bool no_quiesce = true) {
    std::string l = "*InstanceNumber=" + std::to_string(instance) + "\n*configId=99\n*!TS_realm=CLUSTER\n";
    if (no_quiesce) l += "*!TS_environment=DOMAINMGR\n";
    l += "TS_Frequency=1\nTS_Sensitivity=4\n";
    for (const NetworkLines& n : networks) {
      l += "Network Name " + n.name + "\nNetwork Type ether\n";
      l += "*!NIM_pathname=" + pulsard_test::bin("ipnetmon") + "\n";
      for (const auto& [node, iface, addr] : n.adapters) l += std::to_string(node) + " " + iface + " " + addr + "\n";
    }
    return l;
  }

  void write_list(int node, const std::string& list) {
    std::string path = (h_.dir(node, cluster::Dir::Config) / "machines.lst").string();
    std::string tmp = path + ".new";
    std::ofstream(tmp) << list;
    std::filesystem::rename(tmp, path);
  }

  void start(int node, const std::string& list) {
    write_list(node, list);
    std::string log = h_.dir(node, cluster::Dir::Log).string();
    daemons_[node] =
        h_.spawn(node, {.argv = {pulsard_test::bin("pulsard"), "-d"},
                        .env = {{"HB_FOREGROUND", "YES"},
                                {"HB_MACHINES_LIST", (h_.dir(node, cluster::Dir::Config) / "machines.lst").string()},
                                {"HB_SOCKET", "4890"},
                                {"HB_SERVER_SOCKET", (h_.dir(node, cluster::Dir::Socket) / "server").string()},
                                {"KZ_FFDC_ERRLOG", log + "/errlog"},
                                {"KZ_FFDC_SYSLOG", "0"},
                                {"VIZAD_DRILL", "1"},
                                {"VIZAD_DEVICE", log + "/watchdog"},
                                {"PATH", bin_.string() + ":/usr/bin:/bin"}},
                        .name = "pulsard.out"});
  }

  // A local client on the node subscribed to every adapter (and so to configuration
  // updates); its output is among the node's logs.
  void watch(int node, const std::vector<std::string>& what = {"-a"}) {
    std::vector<std::string> argv = {pulsard_test::bin("hbwatch")};
    argv.insert(argv.end(), what.begin(), what.end());
    argv.insert(argv.end(), {"-t", "240"});
    h_.spawn(node, {.argv = argv,
                    .env = {{"HB_SERVER_SOCKET", (h_.dir(node, cluster::Dir::Socket) / "server").string()}},
                    .name = "hbwatch"});
  }

  // An administrator's refresh request to one daemon.
  void request_refresh(int node) { h_.signal(daemons_.at(node), SIGHUP); }
  bool running(int node) { return h_.running(daemons_.at(node)); }

  bool wait(int node, const std::string& pattern, std::chrono::milliseconds t, const cluster::LogMark& m = {}) {
    return h_.wait_for_line(node, pattern, t, m).has_value();
  }

  // The latest line of the node's logs that matches pattern (lines start with their
  // time stamp), or "".
  std::string last_line(int node, const std::string& pattern) {
    std::regex re(pattern);
    std::string best;
    for (const auto& f : std::filesystem::directory_iterator(h_.dir(node, cluster::Dir::Log))) {
      if (!f.is_regular_file()) continue;
      std::ifstream in(f.path());
      for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, re) && line > best) best = line;
    }
    return best;
  }

  // The group id of the latest stable group line of the node on offset.
  std::string stable_group_id(int node, int offset) {
    std::smatch m;
    std::string line = last_line(node, on_offset(offset, "My New Group ID = [0-9.]+:0x[0-9a-f]+ and is Stable"));
    return std::regex_search(line, m, std::regex("My New Group ID = ([0-9.]+:0x[0-9a-f]+)")) ? m[1].str() : "";
  }

 private:
  cluster::Harness h_;
  std::filesystem::path bin_;
  std::map<int, cluster::Proc> daemons_;
};

// Four hosts; node4 is not in the first list. The new list is written on every host
// and only node1 is asked to refresh: node2 and node3 follow it, node4 starts with the
// new list, and the group of four forms, led by node4.
TEST(RefreshCluster, AddedNodeJoinsWithoutARestart) {
  HA_CLUSTER_REQUIRE();
  RefreshCluster c(4, 1);
  auto& h = c.h();
  const std::string l1 = c.list(5, {c.every_node("ip_net", Net::A, {1, 2, 3})});
  const std::string l2 = c.list(6, {c.every_node("ip_net", Net::A, {1, 2, 3, 4})});
  for (int n = 1; n <= 3; ++n) c.start(n, l1);
  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(c.wait(n, stable_group_led_by(h.address(3)), 60s)) << "node" << n << " never joined node3's group";

  c.watch(1);
  ASSERT_TRUE(c.wait(1, "configuration: 3 nodes, 1 networks, 3 adapters", 20s)) << "node1's client got no configuration";

  cluster::LogMark m[5];
  for (int n = 1; n <= 3; ++n) {
    m[n] = h.log_mark(n);
    c.write_list(n, l2);
  }
  c.request_refresh(1);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(c.wait(n, "Starting daemon refresh", 30s, m[n]))
        << "node" << n << " did not take over the new list (node1 was asked, the others should follow)";
    EXPECT_TRUE(c.wait(n, "Adapter with address " + escaped(h.address(4)) + " at node 4 offset 0 added", 5s, m[n]))
        << "node" << n << " does not show node4's adapter in its configuration";
  }
  EXPECT_TRUE(c.wait(1, "event Hb_Config_Update", 10s, m[1])) << "node1's client was not told of the new configuration";
  EXPECT_TRUE(c.wait(1, "configuration: 4 nodes, 1 networks, 4 adapters", 10s, m[1]))
      << "node1's client does not see node4 in the configuration";
  c.start(4, l2);
  for (int n = 1; n <= 4; ++n)
    EXPECT_TRUE(c.wait(n, stable_group_led_by(h.address(4)), 90s, m[n]))
        << "node" << n << " is not in a stable group of four led by node4 after the refresh";
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(c.running(n)) << "node" << n << "'s daemon ended during the refresh";
}

// Three hosts on two networks. The new list drops node3 altogether and node2's
// adapter on the second network; node3's daemon keeps running its old list. The
// survivors take the list over at once, report the removed adapters and form their
// groups without them.
TEST(RefreshCluster, RemovedNodeAndAdapterLeaveTheirGroups) {
  HA_CLUSTER_REQUIRE();
  RefreshCluster c(3, 2);
  auto& h = c.h();
  const std::string l1 =
      c.list(5, {c.every_node("net_a", Net::A, {1, 2, 3}), c.every_node("net_b", Net::B, {1, 2, 3})});
  const std::string l2 = c.list(6, {c.every_node("net_a", Net::A, {1, 2}), c.every_node("net_b", Net::B, {1})});
  for (int n = 1; n <= 3; ++n) c.start(n, l1);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(c.wait(n, on_offset(0, stable_group_led_by(h.address(3, Net::A))), 60s))
        << "node" << n << " never joined node3's group on the first network";
    ASSERT_TRUE(c.wait(n, on_offset(1, stable_group_led_by(h.address(3, Net::B))), 30s))
        << "node" << n << " never joined node3's group on the second network";
  }

  c.watch(1);
  ASSERT_TRUE(c.wait(1, "subscribed hbwatch_adapters", 20s)) << "node1's client could not subscribe";
  std::this_thread::sleep_for(1s);

  cluster::LogMark m1 = h.log_mark(1), m2 = h.log_mark(2);
  c.write_list(1, l2);
  c.write_list(2, l2);
  c.request_refresh(1);
  c.request_refresh(2);
  for (int n : {1, 2}) {
    const cluster::LogMark& m = n == 1 ? m1 : m2;
    EXPECT_TRUE(c.wait(n, "Adapter with address " + escaped(h.address(3, Net::A)) + " at node 3 offset 0 deleted", 30s, m))
        << "node" << n << " did not report node3's adapter on the first network removed";
    EXPECT_TRUE(c.wait(n, on_offset(0, stable_group_led_by(h.address(2, Net::A))), 60s, m))
        << "node" << n << " is not in node2's group of two on the first network";
  }
  EXPECT_TRUE(c.wait(1, "Adapter with address " + escaped(h.address(2, Net::B)) + " at node 2 offset 1 deleted", 5s, m1))
      << "node1 did not report node2's adapter on the second network removed";
  EXPECT_TRUE(c.wait(2, "Network net_b removed|Adapter with address " + escaped(h.address(2, Net::B)) +
                            " at node 2 offset 1 deleted",
                     5s, m2))
      << "node2 did not give up its own adapter on the second network";
  EXPECT_TRUE(c.wait(1, on_offset(1, stable_group_led_by(h.address(1, Net::B))), 60s, m1))
      << "node1 should stand alone on the second network";
  // Node1's client: both adapters died because the refresh removed them.
  EXPECT_TRUE(c.wait(1, "event Hb_Death group hbwatch_adapters .*144\\(" + escaped(h.address(3, Net::A)) +
                            " inc [0-9a-f]+ removed\\)",
                     5s, m1))
      << "node1's client did not see node3's adapter die as removed";
  EXPECT_TRUE(c.wait(1, "event Hb_Death group hbwatch_adapters .*97\\(" + escaped(h.address(2, Net::B)) +
                            " inc [0-9a-f]+ removed\\)",
                     5s, m1))
      << "node1's client did not see node2's adapter on the second network die as removed";
  // And node2, now the leader, commits the group of two.
  EXPECT_TRUE(c.wait(1, "event Hb_New_Group group hbwatch_adapters status Stable adapters: 48\\(" +
                            escaped(h.address(1, Net::A)) + " [^)]*\\) 96\\(" + escaped(h.address(2, Net::A)) +
                            " [^)]*\\)$",
                     30s, m1))
      << "node1's client never saw the new group of node1 and node2 on the first network";
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(c.running(n)) << "node" << n << "'s daemon ended";
}

// Three hosts on two networks of one base name. First the two networks change places
// in the list (a network slide: the groups move with them); then every adapter moves to
// the other network (adapter slides: each node's interfaces trade networks). The groups
// survive both and stay stable.
TEST(RefreshCluster, NetworksAndAdaptersSlideBetweenOffsets) {
  HA_CLUSTER_REQUIRE();
  RefreshCluster c(3, 2);
  auto& h = c.h();
  const std::string l1 =
      c.list(5, {c.every_node("ipnet_a", Net::A, {1, 2, 3}), c.every_node("ipnet_b", Net::B, {1, 2, 3})});
  // ipnet_b first: both networks slide to the other offset.
  const std::string l2 =
      c.list(6, {c.every_node("ipnet_b", Net::B, {1, 2, 3}), c.every_node("ipnet_a", Net::A, {1, 2, 3})});
  // The names stay at their offsets but their adapters trade: every adapter slides.
  const std::string l3 =
      c.list(7, {c.every_node("ipnet_b", Net::A, {1, 2, 3}), c.every_node("ipnet_a", Net::B, {1, 2, 3})});
  for (int n = 1; n <= 3; ++n) c.start(n, l1);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(c.wait(n, on_offset(0, stable_group_led_by(h.address(3, Net::A))), 60s)) << "node" << n;
    ASSERT_TRUE(c.wait(n, on_offset(1, stable_group_led_by(h.address(3, Net::B))), 30s)) << "node" << n;
  }
  // A client of node1 watches network ipnet_a (offset 0 now): its subscription should
  // follow the network wherever it goes.
  c.watch(1, {"-N", "0"});
  ASSERT_TRUE(c.wait(1, "subscribed hbwatch_net_0", 20s)) << "node1's client could not subscribe to network 0";
  // The groups as they settled (a late join may have made a second commit).
  std::this_thread::sleep_for(3s);
  const std::string group_a = c.stable_group_id(1, 0), group_b = c.stable_group_id(1, 1);
  ASSERT_FALSE(group_a.empty() || group_b.empty()) << "node1 logged no stable groups";

  cluster::LogMark start[4], m[4];
  for (int n = 1; n <= 3; ++n) {
    start[n] = m[n] = h.log_mark(n);
    c.write_list(n, l2);
    c.request_refresh(n);
  }
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(c.wait(n, "Network ipnet_a slid from offset 0 to offset 1", 30s, m[n]))
        << "node" << n << " did not move network ipnet_a to offset 1";
    EXPECT_TRUE(c.wait(n, on_offset(0, "My New Group ID = " + escaped(group_b) + " and is Stable"), 30s, m[n]))
        << "node" << n << ": network B's group " << group_b << " should be kept, now at offset 0";
    EXPECT_TRUE(c.wait(n, on_offset(1, "My New Group ID = " + escaped(group_a) + " and is Stable"), 30s, m[n]))
        << "node" << n << ": network A's group " << group_a << " should be kept, now at offset 1";
  }

  for (int n = 1; n <= 3; ++n) {
    m[n] = h.log_mark(n);
    c.write_list(n, l3);
    c.request_refresh(n);
  }
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(c.wait(n, "Adapter with interface eth0 node " + std::to_string(n) + " has slid into network ipnet_b",
                       30s, m[n]))
        << "node" << n << " did not see its eth0 adapter slide into ipnet_b";
    EXPECT_TRUE(c.wait(n, on_offset(0, stable_group_led_by(h.address(3, Net::A))), 60s, m[n]))
        << "node" << n << ": after the slides offset 0 should carry network A's group";
    EXPECT_TRUE(c.wait(n, on_offset(1, stable_group_led_by(h.address(3, Net::B))), 30s, m[n]))
        << "node" << n << ": after the slides offset 1 should carry network B's group";
    EXPECT_TRUE(c.running(n)) << "node" << n << "'s daemon ended";
  }
  // The lines above are the groups as the refresh left them; node3, the leader on both
  // offsets, then commits the slid membership under a new group id. Killing it before
  // every node has that commit would leave a member waiting for a commit that never
  // comes, and it would then give up on node2 too: wait for the commits themselves.
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(c.wait(n, on_offset(0, "Committed New Group, Leader=" + escaped(h.address(3, Net::A)) + ":"),
                       kCommitAfterSlide, m[n]))
        << "node" << n << " never committed the group of the slid adapters on offset 0";
    EXPECT_TRUE(c.wait(n, on_offset(1, "Committed New Group, Leader=" + escaped(h.address(3, Net::B)) + ":"),
                       kCommitAfterSlide, m[n]))
        << "node" << n << " never committed the group of the slid adapters on offset 1";
  }
  // Heartbeats went on through both refreshes: no adapter was lost.
  for (int n = 1; n <= 3; ++n)
    EXPECT_FALSE(c.wait(n, "neighbor adapter is dead", 100ms, start[n]))
        << "node" << n << " lost a neighbour while its adapters and networks slid";

  // The rings stayed whole: every heartbeat comes from the neighbour expected.
  for (int n = 1; n <= 3; ++n)
    EXPECT_FALSE(c.wait(n, "heartbeat from someone that is not my neighbor", 100ms, m[n]))
        << "node" << n << "'s ring does not match its neighbours' after the adapter slides";

  // node3 dies. ipnet_a is at offset 1 now, holding the adapters of network B: the
  // client watching ipnet_a hears of node3's adapter there (number 3 x 48 + 1), and of
  // nothing else. The refresh's grace periods (10 s, then 20 s of node reachability)
  // hold the death back until about 35 s after the refresh, so 60 s.
  cluster::LogMark d1 = h.log_mark(1);
  h.kill_node(3);
  EXPECT_TRUE(c.wait(1, "event Hb_Death group hbwatch_net_0 status [A-Za-z]+ adapters: 145\\(" +
                            escaped(h.address(3, Net::B)) + " [^)]*\\)$",
                     60s, d1))
      << "node1's network subscription did not follow ipnet_a to its new offset, or lost more than node3";
  EXPECT_TRUE(c.wait(1, "event Hb_New_Group group hbwatch_net_0 status [A-Za-z]+ adapters: 49\\([^)]*\\) 97\\(", 30s, d1))
      << "node1 and node2 did not go on together on ipnet_a";
  EXPECT_FALSE(c.wait(1, "event Hb_Death group hbwatch_net_0 .*144\\(", 100ms, d1))
      << "node1's network subscription reported the other network's adapter";
}

// Three hosts in the quiescent mode (a new list waits 20 s before it is applied).
// Nodes 1 and 2 get a second list while the first one waits: the later list is what
// takes effect, once.
TEST(RefreshCluster, SecondRequestWhileOneWaitsReplacesIt) {
  HA_CLUSTER_REQUIRE();
  RefreshCluster c(3, 1);
  auto& h = c.h();
  const bool q = false;
  const std::string l1 = c.list(5, {c.every_node("ip_net", Net::A, {1, 2, 3})}, q);
  const std::string l2 = c.list(6, {c.every_node("ip_net", Net::A, {1, 2, 3})}, q);
  const std::string l3 = c.list(7, {c.every_node("ip_net", Net::A, {1, 2})}, q);
  for (int n = 1; n <= 3; ++n) c.start(n, l1);
  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(c.wait(n, stable_group_led_by(h.address(3)), 60s)) << "node" << n << " never joined node3's group";

  cluster::LogMark m[3];
  for (int n : {1, 2}) {
    m[n] = h.log_mark(n);
    c.write_list(n, l2);
    c.request_refresh(n);
  }
  std::this_thread::sleep_for(3s);
  for (int n : {1, 2}) {
    c.write_list(n, l3);
    c.request_refresh(n);
  }
  for (int n : {1, 2}) {
    EXPECT_TRUE(c.wait(n, "Starting daemon refresh", 60s, m[n])) << "node" << n << " never applied the waiting list";
    EXPECT_TRUE(c.wait(n, "Adapter with address " + escaped(h.address(3)) + " at node 3 offset 0 deleted", 5s, m[n]))
        << "node" << n << " applied the first list instead of the one written while it waited";
    EXPECT_TRUE(c.wait(n, stable_group_led_by(h.address(2)), 60s, m[n])) << "node" << n << " not in node2's group";
  }
  // One application only: the second request restarted the wait, it did not queue.
  for (int n : {1, 2}) {
    std::string first = c.last_line(n, "Starting daemon refresh");
    EXPECT_EQ(first, h.wait_for_line(n, "Starting daemon refresh", 1s, m[n]).value_or(""))
        << "node" << n << " applied more than one refresh";
  }
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(c.running(n)) << "node" << n << "'s daemon ended";
}

// One host on two networks. The list gives node1's second adapter a boot address that
// no interface carries: the adapter is not configured. A migration refresh that gives
// the network the address eth1 really has as its service address finds it on the
// adapter's interface and moves the adapter to it.
TEST(RefreshCluster, MigrationRefreshMovesAnAdapterToTheServiceAddressItsInterfaceCarries) {
  HA_CLUSTER_REQUIRE();
  RefreshCluster c(1, 2);
  auto& h = c.h();
  const std::string service = h.address(1, Net::B);
  const std::string boot = std::regex_replace(service, std::regex("\\.[0-9]+$"), ".200");
  // The migration list adds the service address and asks for the migration.
  auto migration = [&](std::string l) {
    const std::string net_b = "Network Name net_b\n";
    l.insert(l.find(net_b) + net_b.size(), "*!Service Address=" + service + "\n");
    l.insert(l.find("Network Name"), "*!TS_MigrateToVerdel\n");
    return l;
  };
  NetworkLines b{"net_b", {{1, cluster::Harness::interface(Net::B), boot}}};
  const std::string l1 = c.list(5, {c.every_node("net_a", Net::A, {1}), b});
  const std::string l2 = migration(c.list(6, {c.every_node("net_a", Net::A, {1}), b}));
  c.start(1, l1);
  ASSERT_TRUE(c.wait(1, on_offset(1, "My Adapter at offset 1 not configured or disabled"), 30s))
      << "the adapter whose boot address no interface carries was taken as configured";

  cluster::LogMark m = h.log_mark(1);
  c.write_list(1, l2);
  c.request_refresh(1);
  EXPECT_TRUE(c.wait(1, "Found service address for boot address " + escaped(boot) + ": " + escaped(service), 30s, m))
      << "the migration refresh did not find the service address on eth1";
  EXPECT_TRUE(c.wait(1,
                     "Successfully completed boot \\(" + escaped(boot) + "\\) to service \\(" + escaped(service) +
                         "\\) transition",
                     10s, m))
      << "the adapter was not moved to its service address";
  EXPECT_TRUE(c.wait(1, on_offset(1, "Adapter address = " + escaped(service) + ", Subnet mask"), 10s, m))
      << "the adapter was not matched to eth1 on its service address";
  EXPECT_TRUE(c.running(1)) << "node1's daemon ended";
}

// Two hosts. Node1's address leaves its interface just before a refresh (node3 added
// to the list): the refresh reads the interfaces again and disables the adapter, whose
// group is not empty, but keeps watching it, so that once the address is back the
// adapter takes part again and node1 rejoins node2's group.
TEST(RefreshCluster, AnAdapterWhoseAddressIsGoneAtARefreshComesBackWithIt) {
  HA_CLUSTER_REQUIRE();
  RefreshCluster c(2, 1);
  auto& h = c.h();
  const std::string l1 = c.list(5, {c.every_node("ip_net", Net::A, {1, 2})});
  NetworkLines three = c.every_node("ip_net", Net::A, {1, 2});
  const std::string node3 = std::regex_replace(h.address(2), std::regex("\\.[0-9]+$"), ".3");  // not started
  three.adapters.emplace_back(3, cluster::Harness::interface(Net::A), node3);
  const std::string l2 = c.list(6, {three});
  for (int n = 1; n <= 2; ++n) c.start(n, l1);
  ASSERT_TRUE(c.wait(1, stable_group_led_by(h.address(2)), 60s)) << "node1 never joined node2's group";

  const std::string prefix = h.address(1) + "/" + h.subnet().substr(h.subnet().find('/') + 1);
  // Put back as the harness made it, with its broadcast address.
  auto ip = [&](const char* verb) {
    return h.exec(1, {.argv = {"ip", "addr", verb, prefix, "brd", "+", "dev", cluster::Harness::interface(Net::A)}});
  };
  cluster::LogMark m = h.log_mark(1);
  for (int n = 1; n <= 2; ++n) c.write_list(n, l2);
  ASSERT_TRUE(ip("del").ok()) << "node1's address could not be removed";
  c.request_refresh(1);
  ASSERT_TRUE(c.wait(1, "Adapter with address " + escaped(node3) + " at node 3 offset 0 added", 30s, m))
      << "node1 did not take over the new list";
  ASSERT_TRUE(c.wait(1, on_offset(0, "My Adapter at offset 0 not configured or disabled"), 30s, m))
      << "node1's refresh did not find its address gone";

  cluster::LogMark back = h.log_mark(1);
  ASSERT_TRUE(ip("add").ok()) << "node1's address could not be put back";
  EXPECT_TRUE(c.wait(1, stable_group_led_by(h.address(2)), 90s, back))
      << "node1's adapter did not take part again once its address was back";
  EXPECT_TRUE(c.running(1)) << "node1's daemon ended";
}

// Three hosts. A list with an error is refused and changes nothing; the list in force
// stays, so a later good list (node3 removed, then added back) applies against it.
TEST(RefreshCluster, BadListIsRefusedAndTheConfigurationInForceKept) {
  HA_CLUSTER_REQUIRE();
  RefreshCluster c(3, 1);
  auto& h = c.h();
  const std::string l1 = c.list(5, {c.every_node("ip_net", Net::A, {1, 2, 3})});
  // Node 2 twice on the network: an error of the file.
  const std::string bad = c.list(6, {NetworkLines{"ip_net", {{1, "eth0", h.address(1)}, {2, "eth0", h.address(2)},
                                                            {2, "eth0", h.address(3)}}}});
  const std::string l2 = c.list(7, {c.every_node("ip_net", Net::A, {1, 2})});
  const std::string l3 = c.list(8, {c.every_node("ip_net", Net::A, {1, 2, 3})});
  for (int n = 1; n <= 3; ++n) c.start(n, l1);
  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(c.wait(n, stable_group_led_by(h.address(3)), 60s)) << "node" << n << " never joined node3's group";

  cluster::LogMark b1 = h.log_mark(1);
  c.write_list(1, bad);
  c.request_refresh(1);
  EXPECT_TRUE(c.wait(1, "2523-300 Refresh operation failed", 20s, b1)) << "node1 did not refuse the bad list";
  EXPECT_FALSE(c.wait(1, "Starting daemon refresh", 3s, b1)) << "node1 applied a list with errors";

  // The configuration in force is the first list: removing node3 compares against it.
  cluster::LogMark m[3];
  for (int n : {1, 2}) {
    m[n] = h.log_mark(n);
    c.write_list(n, l2);
    c.request_refresh(n);
  }
  for (int n : {1, 2}) {
    EXPECT_TRUE(c.wait(n, "Adapter with address " + escaped(h.address(3)) + " at node 3 offset 0 deleted", 30s, m[n]))
        << "node" << n << " did not remove node3 against the configuration in force";
    EXPECT_TRUE(c.wait(n, stable_group_led_by(h.address(2)), 60s, m[n])) << "node" << n << " not in node2's group";
  }
  // And adding it back.
  for (int n : {1, 2}) m[n] = h.log_mark(n);
  for (int n = 1; n <= 3; ++n) {
    c.write_list(n, l3);
    c.request_refresh(n);
  }
  for (int n : {1, 2}) {
    EXPECT_TRUE(c.wait(n, "Adapter with address " + escaped(h.address(3)) + " at node 3 offset 0 added", 30s, m[n]))
        << "node" << n << " did not add node3 back";
    EXPECT_TRUE(c.wait(n, stable_group_led_by(h.address(3)), 90s, m[n]))
        << "node" << n << " is not back in node3's group of three";
  }
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(c.running(n)) << "node" << n << "'s daemon ended";
}

}  // namespace
