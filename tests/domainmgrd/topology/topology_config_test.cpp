// The topology daemon's input from interface and group fixtures: eligible
// interfaces assigned to numbered groups (the next number after the highest
// automatic one), interfaces of one subnet together, duplicate and unusable
// addresses excluded and written nowhere, groups ordered by priority then
// name, the pinned regions spelled out, a configuration whose groups share no
// node refused as a partition, and kzpulsar -b building the machines list
// from the three files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/topology/topology_config.h"
#include "platform/norq_base/c_exception.h"
#include "subsysctl/lib/machine_list.h"

namespace {

using namespace dmg;

NetIfInfo netif(const char* name, std::uint64_t node, const char* ip, const char* subnet, std::uint32_t hb = 1) {
  NetIfInfo i;
  i.name = name;
  i.nodeId = node;
  i.ipAddr = ip;
  i.subnetMask = "255.255.255.0";
  i.subnetId = subnet;
  i.heartbeatActive = hb;
  i.rh.id1 = static_cast<std::uint32_t>(node);
  i.rh.id2 = static_cast<std::uint32_t>(std::hash<std::string>{}(ip));
  return i;
}

TopologyInput base() {
  TopologyInput in;
  in.domainName = "dom";
  in.domainId = "1AAAAAAAAAAAAAAAAAAAAA";
  in.nodeNumber = 1;
  in.pulsarPort = 12347;
  in.nodeNumbers = {{1, 1}, {2, 2}, {3, 3}};
  return in;
}

TEST(TopologyConfig, InterfacesGetNumberedGroupsAndDuplicatesStayOut) {
  TopologyInput in = base();
  in.interfaces = {netif("eth0", 1, "10.0.1.1", "10.0.1.0"), netif("eth0", 2, "10.0.1.2", "10.0.1.0"),
                   netif("eth0", 3, "10.0.1.3", "10.0.1.0"), netif("eth1", 1, "10.0.2.1", "10.0.2.0"),
                   netif("eth1", 2, "10.0.2.1", "10.0.2.0"),  // the same address on two nodes
                   netif("eth1", 3, "10.0.2.3", "10.0.2.0"), netif("eth2", 3, "0.0.0.0", "0.0.0.0")};
  CGInfo cg1, cg3, other;
  cg1.name = "CG1";
  cg3.name = "CG3";
  other.name = "CGx";
  in.groups = {cg1, cg3, other};
  TopologyResult r = compute_topology(in);
  ASSERT_TRUE(r.written);
  EXPECT_EQ(r.clusterInfo, "CLUSTER_NAME dom\nCLUSTER_ID 1AAAAAAAAAAAAAAAAAAAAA\nNODE_NUMBER 1\n");
  EXPECT_EQ(r.pulsarInfo, "REALM CLUSTER\nENVIRONMENT hwcfg\nPORT 12347\nFIXED_PRI -1\nPIN DEFAULT\nLOGFILELEN -1\n");
  // A group without members fits no interface: eth0 of every node forms the
  // next automatic group after CG3, eth1 the one after that, and the empty
  // automatic groups go. An interface that fits no group goes to the front
  // of the list, so a later pass meets the last of them first: node 3's
  // eth0 joins before node 2's.
  std::string topo = r.topologyInfo;
  EXPECT_NE(topo.find("ADAPTER 10.0.1.1 eth0 1 CG4\nADAPTER 10.0.1.3 eth0 3 CG4\nADAPTER 10.0.1.2 eth0 2 CG4\n"),
            std::string::npos)
      << topo;
  EXPECT_NE(topo.find("ADAPTER 10.0.2.3 eth1 3 CG5\n"), std::string::npos) << topo;
  for (const CGInfo& g : r.groups) {
    if (g.name == "CG1" || g.name == "CG3") {
      EXPECT_EQ(g.flags & 7u, kMarkDelete) << g.name;
    }
  }
  EXPECT_EQ(topo.find("10.0.2.1"), std::string::npos) << "a duplicate address heartbeats nowhere:\n" << topo;
  EXPECT_EQ(topo.find("0.0.0.0"), std::string::npos) << topo;
  for (const NetIfInfo& i : r.interfaces) {
    if (i.ipAddr == "10.0.2.1" || i.ipAddr == "0.0.0.0") {
      EXPECT_TRUE(i.heartbeatActive & kHbExcluded) << i.ipAddr;
    }
  }

  // Three subnets of their own: the first interface names CG1 in the first
  // pass; the others, moved to the front, come back last first.
  TopologyInput three = base();
  three.interfaces = {netif("eth0", 1, "10.0.1.1", "10.0.1.0"), netif("eth1", 1, "10.0.2.1", "10.0.2.0"),
                      netif("eth2", 1, "10.0.3.1", "10.0.3.0")};
  std::string named = compute_topology(three).topologyInfo;
  for (const char* want : {"ADAPTER 10.0.1.1 eth0 1 CG1\n", "ADAPTER 10.0.3.1 eth2 1 CG2\n", "ADAPTER 10.0.2.1 eth1 1 CG3\n"})
    EXPECT_NE(named.find(want), std::string::npos) << want << named;

  // The pair's other member goes: the remaining address is included again.
  in.interfaces.erase(in.interfaces.begin() + 4);
  r = compute_topology(in);
  EXPECT_NE(r.topologyInfo.find("ADAPTER 10.0.2.1 eth1 1"), std::string::npos) << r.topologyInfo;
}

TEST(TopologyConfig, NewGroupsTakeTheNextAutomaticNumber) {
  // Three groups hold subnets A, C and D of nodes 1 and 2; subnet B fits none.
  TopologyInput in = base();
  const char* groups[] = {"CG1", "CG3", "CGx"};
  const char* subnets[] = {"10.0.1", "10.0.3", "10.0.4"};
  for (int k = 0; k < 3; ++k) {
    CGInfo g;
    g.name = groups[k];
    in.groups.push_back(g);
    for (std::uint64_t node = 1; node <= 2; ++node) {
      std::string ip = std::string(subnets[k]) + "." + std::to_string(node);
      in.interfaces.push_back(netif(("eth" + std::to_string(k)).c_str(), node, ip.c_str(),
                                    (std::string(subnets[k]) + ".0").c_str()));
      in.interfaces.back().commGroup = groups[k];
    }
  }
  in.interfaces.push_back(netif("eth5", 1, "10.0.2.1", "10.0.2.0"));
  in.interfaces.push_back(netif("eth5", 2, "10.0.2.2", "10.0.2.0"));
  TopologyResult r = compute_topology(in);
  EXPECT_NE(r.topologyInfo.find("ADAPTER 10.0.2.1 eth5 1 CG4\nADAPTER 10.0.2.2 eth5 2 CG4\n"), std::string::npos)
      << r.topologyInfo;

  // With only a group named otherwise, the first automatic group is CG1.
  TopologyInput only = base();
  CGInfo eth;
  eth.name = "Ethernet";
  only.groups = {eth};
  only.interfaces = {netif("eth0", 1, "10.0.1.1", "10.0.1.0"), netif("eth0", 2, "10.0.1.2", "10.0.1.0"),
                     netif("eth1", 1, "10.0.2.1", "10.0.2.0"), netif("eth1", 2, "10.0.2.2", "10.0.2.0")};
  only.interfaces[0].commGroup = only.interfaces[1].commGroup = "Ethernet";
  r = compute_topology(only);
  EXPECT_NE(r.topologyInfo.find("ADAPTER 10.0.2.1 eth1 1 CG1"), std::string::npos) << r.topologyInfo;
}

// Each pass makes at most one new group: a domain with more subnets than a
// bound on the passes would leave the rest without a group.
TEST(TopologyConfig, EverySubnetGetsItsGroupHoweverManyThereAre) {
  TopologyInput in = base();
  constexpr int kSubnets = 1001;  // one interface of node 1 on each, one pass each
  for (int k = 0; k < kSubnets; ++k) {
    std::string net = "10." + std::to_string(k / 256) + "." + std::to_string(k % 256);
    in.interfaces.push_back(netif(("eth" + std::to_string(k)).c_str(), 1, (net + ".1").c_str(), (net + ".0").c_str()));
  }
  TopologyResult r = compute_topology(in);
  std::istringstream lines(r.topologyInfo);
  int adapters = 0;
  for (std::string l; std::getline(lines, l);) adapters += l.rfind("ADAPTER ", 0) == 0;
  EXPECT_EQ(adapters, kSubnets);
  EXPECT_NE(r.topologyInfo.find(" CG" + std::to_string(kSubnets) + "\n"), std::string::npos);
}

TEST(TopologyConfig, GroupsThatShareNoNodeAreAPartition) {
  TopologyInput in = base();
  in.interfaces = {netif("eth0", 1, "10.0.1.1", "10.0.1.0"), netif("eth0", 2, "10.0.1.2", "10.0.1.0"),
                   netif("eth0", 3, "10.0.5.3", "10.0.5.0")};  // node 3 alone on another subnet
  try {
    compute_topology(in);
    ADD_FAILURE() << "a partitioned configuration was accepted";
  } catch (const norq_base::CErrorException& e) {
    EXPECT_EQ(e.getError()->cu_msg_num, kMsgPartition);
    EXPECT_EQ(e.getError()->cu_error_id, 26);
  }
  // Reachable groups are folded into one instead.
  in.connected = [](const CGInfo&, const CGInfo&, const std::vector<NetIfInfo>&) { return true; };
  TopologyResult r = compute_topology(in);
  EXPECT_NE(r.topologyInfo.find("ADAPTER 10.0.5.3 eth0 3 CG1"), std::string::npos) << r.topologyInfo;
}

TEST(TopologyConfig, SectionsByPriorityThenNameAndPinnedRegions) {
  TopologyInput in = base();
  in.tuning.tsPinnedRegions = 5;
  in.tuning.tsFixedPriority = 38;
  in.tuning.tsLogSize = 5000;
  in.interfaces = {netif("eth0", 1, "10.0.1.1", "10.0.1.0"), netif("eth0", 2, "10.0.1.2", "10.0.1.0"),
                   netif("eth1", 1, "10.0.2.1", "10.0.2.0"), netif("eth1", 2, "10.0.2.2", "10.0.2.0"),
                   netif("eth2", 1, "10.0.3.1", "10.0.3.0"), netif("eth2", 2, "10.0.3.2", "10.0.3.0")};
  const char* names[] = {"zeta", "alpha", "mid"};
  unsigned prio[] = {1, 2, 1};
  for (int k = 0; k < 3; ++k) {
    CGInfo g;
    g.name = names[k];
    g.priority = prio[k];
    in.groups.push_back(g);
    in.interfaces[2 * k].commGroup = names[k];
    in.interfaces[2 * k + 1].commGroup = names[k];
  }
  TopologyResult r = compute_topology(in);
  EXPECT_EQ(r.pulsarInfo, "REALM CLUSTER\nENVIRONMENT hwcfg\nPORT 12347\nFIXED_PRI 38\nPIN TEXT STACK\nLOGFILELEN 5000\n");
  std::size_t mid = r.topologyInfo.find("NETWORK_NAME mid"), zeta = r.topologyInfo.find("NETWORK_NAME zeta"),
              alpha = r.topologyInfo.find("NETWORK_NAME alpha");
  ASSERT_NE(mid, std::string::npos) << r.topologyInfo;
  EXPECT_LT(mid, zeta);
  EXPECT_LT(zeta, alpha);
  EXPECT_NE(r.topologyInfo.find("NETWORK_NAME mid\nNETWORK_TYPE mixed\nNETWORK_FREQ 1\nNETWORK_SENS 4\n"
                                "NETWORK_SRC_ROUTING 1\nNETWORK_BCAST 1\nNETWORK_NIM_EXEC \nNETWORK_NIM_PAR \n"),
            std::string::npos)
      << r.topologyInfo;
}

TEST(TopologyConfig, NothingChangedWritesNothingWhenAskedToStop) {
  TopologyInput in = base();
  in.interfaces = {netif("eth0", 1, "10.0.1.1", "10.0.1.0"), netif("eth0", 2, "10.0.1.2", "10.0.1.0")};
  in.interfaces[0].commGroup = in.interfaces[1].commGroup = "Net";
  CGInfo g;
  g.name = "Net";
  in.groups = {g};
  in.stopIfNotChanged = true;
  TopologyResult r = compute_topology(in);
  EXPECT_FALSE(r.written);
  EXPECT_EQ(r.changes, 0u);
}

// The changes a node sends: of two updates of one interface the later wins;
// a delete takes later entries of its handle with it; an update under
// another handle replaces the resource (a delete and an add, the add in the
// old one's group); an automatic group that loses its last member is
// deleted unless an interface that does not heartbeat names it, and a group
// of another name stays.
TEST(TopologyConfig, ChangesAreCleanedReplacedAndEmptyAutomaticGroupsGo) {
  auto stored = [] {
    TopologyInput in = base();
    in.interfaces = {netif("eth0", 1, "10.0.1.1", "10.0.1.0"), netif("eth0", 2, "10.0.1.2", "10.0.1.0"),
                     netif("eth9", 2, "10.0.9.2", "10.0.9.0", 0)};
    in.interfaces[0].commGroup = in.interfaces[1].commGroup = "CG1";
    in.interfaces[2].commGroup = "CG2";
    CGInfo g1, g2, eth;
    g1.name = "CG1";
    g2.name = "CG2";
    eth.name = "Ethernet";
    in.groups = {g1, g2, eth};
    return in;
  };
  auto find = [](const TopologyResult& r, std::uint64_t node, const char* name, std::uint32_t mark) {
    const NetIfInfo* hit = nullptr;
    for (const NetIfInfo& i : r.interfaces)
      if (i.nodeId == node && i.name == name && (i.flags & 7u) == mark) hit = &i;
    return hit;
  };
  auto group = [](const TopologyResult& r, const char* name) -> const CGInfo* {
    for (const CGInfo& g : r.groups)
      if (g.name == name) return &g;
    return nullptr;
  };

  {  // Two updates: the later one's address.
    TopologyInput in = stored();
    NetIfInfo a = in.interfaces[0], b = in.interfaces[0];
    a.ipAddr = "10.0.1.5";
    b.ipAddr = "10.0.1.6";
    a.flags = b.flags = kMarkChange;
    in.changedInterfaces = {a, b};
    TopologyResult r = compute_topology(in);
    const NetIfInfo* w = find(r, 1, "eth0", kMarkChange);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->ipAddr, "10.0.1.6");
    EXPECT_EQ(r.interfaces.size(), 3u);
    EXPECT_NE(r.topologyInfo.find("ADAPTER 10.0.1.6 eth0 1 CG1\n"), std::string::npos) << r.topologyInfo;
    EXPECT_EQ(r.topologyInfo.find("10.0.1.5"), std::string::npos) << r.topologyInfo;
  }
  {  // A delete, then an update of the same handle: deleted.
    TopologyInput in = stored();
    NetIfInfo d = in.interfaces[0], u = in.interfaces[0];
    d.flags = kMarkDelete;
    u.flags = kMarkChange;
    u.ipAddr = "10.0.1.7";
    in.changedInterfaces = {d, u};
    TopologyResult r = compute_topology(in);
    EXPECT_NE(find(r, 1, "eth0", kMarkDelete), nullptr);
    for (const NetIfInfo& i : r.interfaces) EXPECT_NE(i.ipAddr, "10.0.1.7");
    EXPECT_EQ(r.topologyInfo.find("ADAPTER 10.0.1.1"), std::string::npos) << r.topologyInfo;
  }
  {  // Another handle: the old resource deleted, the new one added in its group.
    TopologyInput in = stored();
    NetIfInfo c = in.interfaces[0];
    c.rh.id2 ^= 0x5a5a;
    c.flags = kMarkChange;
    c.commGroup.clear();
    in.changedInterfaces = {c};
    TopologyResult r = compute_topology(in);
    const NetIfInfo* old = find(r, 1, "eth0", kMarkDelete);
    const NetIfInfo* added = find(r, 1, "eth0", kMarkAdd);
    ASSERT_NE(old, nullptr);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(old->flags, kMarkDelete);
    EXPECT_EQ(added->commGroup, "CG1");
    EXPECT_NE(r.topologyInfo.find("ADAPTER 10.0.1.1 eth0 1 CG1\n"), std::string::npos) << r.topologyInfo;
  }
  {  // Both members of CG1 go; CG2 is named by eth9, which does not heartbeat.
    TopologyInput in = stored();
    NetIfInfo d1 = in.interfaces[0], d2 = in.interfaces[1];
    d1.flags = d2.flags = kMarkDelete;
    in.changedInterfaces = {d1, d2};
    TopologyResult r = compute_topology(in);
    ASSERT_NE(group(r, "CG1"), nullptr);
    EXPECT_EQ(group(r, "CG1")->flags & 7u, kMarkDelete);
    ASSERT_NE(group(r, "CG2"), nullptr);
    EXPECT_NE(group(r, "CG2")->flags & 7u, kMarkDelete);
    ASSERT_NE(group(r, "Ethernet"), nullptr);
    EXPECT_NE(group(r, "Ethernet")->flags & 7u, kMarkDelete);
    EXPECT_EQ(r.topologyInfo.find("NETWORK_NAME"), std::string::npos) << r.topologyInfo;
  }
  {  // A group whose every member is excluded writes no section.
    TopologyInput in = stored();
    in.interfaces[1].ipAddr = "10.0.1.1";
    TopologyResult r = compute_topology(in);
    EXPECT_EQ(r.topologyInfo.find("NETWORK_NAME CG1"), std::string::npos) << r.topologyInfo;
    EXPECT_EQ(r.interfaces.size(), 3u);
  }
}

TEST(MachineListBuilder, ThreeFilesBecomeTheDaemonsList) {
  TopologyInput in = base();
  in.interfaces = {netif("eth0", 1, "10.0.1.1", "10.0.1.0"), netif("eth0", 2, "10.0.1.2", "10.0.1.0")};
  TopologyResult r = compute_topology(in);
  subsysctl::BuildResult b = subsysctl::build_machine_list(r.pulsarInfo, r.clusterInfo, r.topologyInfo, 42);
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(b.list,
            "*InstanceNumber=42\n*configId=42\n*!TS_realm=CLUSTER\n*!TS_environment=DOMAINMGR\n*!PuLsArSeCStatus=on\n"
            "Network Name CG1\nNetwork Type ip\n"
            "*!TS_Frequency=1\n*!TS_FrequencyFraction=0\n*!TS_Sensitivity=4\n*!NIM_Src_Routing=1\n"
            "*!NIM_Broadcast=1\n1 eth0 10.0.1.1\n2 eth0 10.0.1.2\n");
  // The domain manager's environment ("hwcfg") is the daemon's DOMAINMGR, whose
  // refresh leaves no quiescent wait; another environment names none.
  std::string scaffold = r.pulsarInfo;
  scaffold.replace(scaffold.find("hwcfg"), 5, "scaffold");
  b = subsysctl::build_machine_list(scaffold, r.clusterInfo, r.topologyInfo, 42);
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(b.list.find("TS_environment"), std::string::npos) << b.list;
  subsysctl::BuildResult bad = subsysctl::build_machine_list(r.pulsarInfo, r.clusterInfo, "ADAPTER x\n", 1);
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("topology.info:1"), std::string::npos) << bad.error;
  std::string hostile = "NETWORK_NAME n\nADAPTER 1.2.3.4 " + std::string(900, 'e') + " 1 n\n";
  EXPECT_FALSE(subsysctl::build_machine_list(r.pulsarInfo, r.clusterInfo, hostile, 1).ok);
}

}  // namespace

// The topology daemon takes a refreshed list only under the configuration id
// it started with: a list built again keeps the id of the list in force.
TEST(MachineListBuilder, ARebuiltListKeepsTheIdOfTheListInForce) {
  TopologyInput in = base();
  in.interfaces = {netif("eth0", 1, "10.0.1.1", "10.0.1.0")};
  TopologyResult r = compute_topology(in);
  subsysctl::BuildResult first = subsysctl::build_machine_list(r.pulsarInfo, r.clusterInfo, r.topologyInfo, 100);
  ASSERT_TRUE(first.ok) << first.error;
  long instance = 0, id = 0;
  ASSERT_TRUE(subsysctl::machine_list_ids(first.list, &instance, &id));
  EXPECT_EQ(instance, 100);
  EXPECT_EQ(id, 100);
  subsysctl::BuildResult again = subsysctl::build_machine_list(r.pulsarInfo, r.clusterInfo, r.topologyInfo, 105, id);
  ASSERT_TRUE(again.ok) << again.error;
  ASSERT_TRUE(subsysctl::machine_list_ids(again.list, &instance, &id));
  EXPECT_EQ(instance, 105);
  EXPECT_EQ(id, 100);
  for (const char* bad : {"", "*InstanceNumber=1\n", "*configId=1\n*InstanceNumber=1\n", "*InstanceNumber=x\n*configId=1\n",
                          "*InstanceNumber=1\n*configId=99999999999999999999\n"})
    EXPECT_FALSE(subsysctl::machine_list_ids(bad, &instance, &id)) << bad;
}

namespace {

// A file that cannot be written names the call its format's writer names:
// cluster.info with its path, the other two as "fopen".
TEST(TopologyConfig, AFileThatCannotBeWrittenNamesItsOpen) {
  dmg::TopologyResult r;
  const std::string dir = "/nonexistent-dmg-topology";
  std::string what;
  try {
    dmg::write_input_files(r, dir);
  } catch (const std::exception& e) {
    what = e.what();
  }
  EXPECT_NE(what.find("fopen(" + dir + "/cluster.info)"), std::string::npos) << what;
}

}  // namespace
