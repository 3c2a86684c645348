// Communication groups as records: which group an interface fits (subnet,
// node, point-to-point ends), the partition check whatever the groups' order,
// the node intersection, the subnets and addresses the connectivity test
// pings, the heartbeat timing chosen from one group, members removed in
// order, and groups filled from the interface table.
#include "domainmgrd/records/cg_records.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/records/domain_tables.h"
#include "platform/norq_base/c_exception.h"
#include "platform/norq_rmf/rm_tree.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using namespace dmg;

// Runs the group functions on small hand-made interface lists and compares the results with
// worked-out values. A group does not hold interfaces but positions in a separate vector, so the
// numbers given to group() are tied to the order in which a test lists its interfaces. Matching,
// the partition check, the subnet queries and the add and remove calls therefore take both the
// groups and that vector. The last test fills both from rows of a real table instead, and reads
// members back through their positions.
NetIfInfo plain(std::uint64_t node, const char* ip, const char* subnet, const char* name = "eth0") {
  NetIfInfo i;
  i.name = name;
  i.nodeId = node;
  i.ipAddr = ip;
  i.subnetId = subnet;
  i.heartbeatActive = 1;
  return i;
}
// The subnet stays empty, so such an interface can only be paired through its own address and its
// destination.
NetIfInfo ptp(std::uint64_t node, const char* ip, const char* dst) {
  NetIfInfo i = plain(node, ip, "", "ppp0");
  i.variety = kVarietyPointToPoint;
  i.dstAddr = dst;
  return i;
}
CGInfo group(const char* name, std::vector<std::size_t> members) {
  CGInfo g;
  g.name = name;
  g.members = std::move(members);
  return g;
}

TEST(CommGroupMatch, SubnetNodeAndPointToPointEnds) {
  // 0..3 plain on nodes 1, 2, 3 and 1; 4..6 point-to-point.
  std::vector<NetIfInfo> all = {plain(1, "10.0.1.1", "10.0.1.0"), plain(2, "10.0.1.2", "10.0.1.0"),
                                plain(3, "10.0.9.3", "10.0.9.0"), plain(1, "10.0.2.1", "10.0.2.0", "eth1"),
                                ptp(2, "192.168.0.2", "192.168.0.1"), ptp(3, "192.168.5.3", "192.168.5.9"),
                                ptp(1, "192.168.0.9", "192.168.0.8")};
  struct Case {
    const char* what;
    std::vector<std::size_t> members;
    NetIfInfo netif;
    int fit;
  } cases[] = {
      {"no members", {}, plain(2, "10.0.1.7", "10.0.1.0"), 0},
      {"a member of the subnet on another node", {1}, plain(3, "10.0.1.3", "10.0.1.0"), 1},
      {"the only member on the same node, same subnet", {0}, plain(1, "10.0.1.5", "10.0.1.0", "eth5"), -1},
      {"members elsewhere in other subnets", {1, 2}, plain(4, "10.0.7.4", "10.0.7.0"), 0},
      {"only point-to-point members", {4, 5}, plain(4, "192.168.0.0", ""), 0},
      {"a fitting member and one on the interface's node", {1, 3}, plain(1, "10.0.1.8", "10.0.1.0", "eth8"), -1},
      {"the interface itself is a member", {0, 1}, all[0], 1},
      {"point-to-point: the single member is its other end", {4}, ptp(1, "192.168.0.1", "192.168.0.2"), 1},
      {"point-to-point: two members", {4, 5}, ptp(1, "192.168.0.1", "192.168.0.2"), -1},
      {"point-to-point: the member is plain", {1}, ptp(1, "10.0.1.2", "10.0.1.9"), -1},
      {"point-to-point: the ends do not mirror", {4}, ptp(1, "192.168.0.1", "192.168.0.3"), -1},
      {"point-to-point: the member is on its node", {6}, ptp(1, "192.168.0.8", "192.168.0.9"), -1},
      {"point-to-point without a destination", {4}, ptp(1, "192.168.0.1", ""), -1},
  };
  for (const Case& c : cases) {
    const NetIfInfo* n = &c.netif;
    // When the case's interface equals an entry of the list, the entry itself is passed rather
    // than the copy. This happens only for the case built from all[0], whose own membership must
    // not count as a second interface on node 1.
    for (const NetIfInfo& i : all)
      if (i.ipAddr == c.netif.ipAddr && i.nodeId == c.netif.nodeId && i.name == c.netif.name) n = &i;
    EXPECT_EQ(matchNetIfToCGList(group("G", c.members), *n, all), c.fit) << c.what;
  }
}

// Three groups where only A-B and B-C share nodes, and D apart.
struct Chain {
  // Node 2 appears at positions 1 and 2 and node 3 at 3 and 4, which is what links the groups.
  // Inserting or reordering entries requires the member numbers below to change with them.
  std::vector<NetIfInfo> all = {plain(1, "10.0.1.1", "a"), plain(2, "10.0.1.2", "a"),  // A: nodes 1, 2
                                plain(2, "10.0.2.2", "b"), plain(3, "10.0.2.3", "b"),  // B: nodes 2, 3
                                plain(3, "10.0.3.3", "c"), plain(4, "10.0.3.4", "c"),  // C: nodes 3, 4
                                plain(5, "10.0.4.5", "d"), plain(6, "10.0.4.6", "d")}; // D: nodes 5, 6
  CGInfo A = group("A", {0, 1}), B = group("B", {2, 3}), C = group("C", {4, 5}), D = group("D", {6, 7}),
         E = group("E", {});
};

TEST(CommGroupPartition, LinkedGroupsPassInAnyOrderAndDisjointOnesAreRefused) {
  Chain c;
  std::vector<CGInfo> order = {c.A, c.B, c.C};
  // next_permutation stops after the last order in sequence, so the walk must begin at the lowest
  // one to see all six. The order A, C, B is the telling one: C shares no node with A and is
  // reached only through B.
  std::sort(order.begin(), order.end(), [](const CGInfo& x, const CGInfo& y) { return x.name < y.name; });
  do {
    // The check leaves marks in the groups it is given, so each order gets a new copy; marks kept
    // from the round before would make the test below pass by themselves.
    std::vector<CGInfo> g = order;
    g.insert(g.begin(), c.E);  // a group without members never matters
    EXPECT_NO_THROW(checkCGsForPartition(g, c.all)) << g[1].name << g[2].name << g[3].name;
    // The empty group E is included here: it has no node to be reached by, yet must end up marked
    // as well.
    for (const CGInfo& x : g) EXPECT_TRUE(x.flags & kMarkProcessed) << x.name << " was not reached";
  } while (std::next_permutation(order.begin(), order.end(),
                                 [](const CGInfo& x, const CGInfo& y) { return x.name < y.name; }));

  // With E, A, E the group A has no other group with members to be linked to, so this counts as
  // whole. A, B, C, D fails although three of the four are linked.
  struct Case {
    const char* what;
    std::vector<CGInfo> groups;
    bool partition;
  } cases[] = {
      {"no groups", {}, false},
      {"only the seed has members", {c.E, c.A, c.E}, false},
      {"two groups that share no node", {c.A, c.C}, true},
      {"a chain and a group apart", {c.A, c.B, c.C, c.D}, true},
  };
  for (Case& k : cases) {
    try {
      // A throw skips the expectation after it, so exactly one of the two branches judges each
      // case.
      checkCGsForPartition(k.groups, c.all);
      EXPECT_FALSE(k.partition) << k.what;
    } catch (const norq_base::CErrorException& e) {
      EXPECT_TRUE(k.partition) << k.what;
      EXPECT_EQ(e.getError()->cu_error_id, 26) << k.what;
      EXPECT_EQ(e.getError()->cu_msg_num, kMsgPartition) << k.what;
    }
  }
}

// Pairs are counted, not distinct nodes: positions 0 and 1 are both on node 1 and each pairs with
// position 2, giving 2 for a single shared node. An empty group gives -1, which keeps it apart
// from 0, two populated groups with nothing in common.
TEST(CommGroupPartition, NodeIntersectionCountsMemberPairs) {
  std::vector<NetIfInfo> all = {plain(1, "10.0.1.1", "a"), plain(1, "10.0.9.1", "z", "eth9"), plain(1, "10.0.2.1", "b"),
                                plain(2, "10.0.2.2", "b")};
  EXPECT_EQ(computeNodeIntersection(group("A", {0, 1}), group("B", {2, 3}), all), 2);
  EXPECT_EQ(computeNodeIntersection(group("A", {3}), group("B", {0}), all), 0);
  EXPECT_EQ(computeNodeIntersection(group("A", {}), group("B", {0}), all), -1);
}

TEST(CommGroupSubnets, RepresentativesAndTheAddressesOfEachSubnet) {
  std::vector<NetIfInfo> all = {plain(1, "10.0.1.1", "s1"), plain(2, "10.0.2.2", "s2"), plain(3, "10.0.1.3", "s1"),
                                ptp(4, "192.168.0.4", "192.168.0.5"), ptp(5, "192.168.0.5", "192.168.0.4")};
  CGInfo g = group("G", {0, 1, 2, 3});
  // Starts at a value the call is not expected to produce, so the -1 below proves that it was
  // written.
  int local = -2;
  // Each subnet is represented by its first member: position 2 is in s1 like position 0 and is
  // left out, while the point-to-point member 3 stands for itself.
  EXPECT_EQ(getSubnetsInCG(g, all, 3, &local), (std::vector<std::size_t>{0, 1, 3}));
  EXPECT_EQ(local, -1) << "node 3's member is no representative";
  getSubnetsInCG(g, all, 2, &local);
  EXPECT_EQ(local, 1);
  EXPECT_TRUE(getSubnetsInCG(group("L", {3, 4}), all, 4, &local).empty()) << "one link tests nothing";
  // The previous call left 1 here, so an empty result must still reset the local position.
  EXPECT_EQ(local, -1);

  EXPECT_EQ(getIPAddrsInSubnet(g, all, 0), (std::vector<std::string>{"10.0.1.1", "10.0.1.3"}));
  EXPECT_EQ(getIPAddrsInSubnet(g, all, 0, 1), (std::vector<std::string>{"10.0.1.1"}));
  // A point-to-point representative yields its own address only, not that of its other end.
  EXPECT_EQ(getIPAddrsInSubnet(g, all, 3), (std::vector<std::string>{"192.168.0.4"}));
  EXPECT_TRUE(getIPAddrsInSubnet(g, all, 4).empty()) << "a point-to-point interface that is no member";
  EXPECT_EQ(getLclIpAddrInCG(g, all, 3), (std::vector<std::string>{"10.0.1.3"}));
  EXPECT_TRUE(getLclIpAddrInCG(g, all, 9).empty());
}

TEST(CommGroupTiming, TheLargestProductOfOneGroupWins) {
  auto timed = [](std::uint32_t s, std::uint32_t p) {
    CGInfo g;
    g.sensitivity = s;
    g.period = p;
    return g;
  };
  using P = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(GetMaxSensitivityAndPeriod({timed(4, 2), timed(8, 1)}), P(4, 2)) << "a tie keeps the first";
  EXPECT_EQ(GetMaxSensitivityAndPeriod({timed(10, 1), timed(4, 3)}), P(4, 3));
  EXPECT_EQ(GetMaxSensitivityAndPeriod({}), P(0, 0));
}

TEST(CommGroupMembers, AddedByNameRemovedByNodeAndName) {
  std::vector<NetIfInfo> all = {plain(1, "10.0.1.1", "a"), plain(2, "10.0.1.2", "a"), plain(3, "10.0.1.3", "a"),
                                plain(4, "10.0.1.4", "a")};
  for (NetIfInfo& i : all) i.commGroup = "G";
  all[3].commGroup = "Other";
  std::vector<CGInfo> groups = {group("G", {})};
  for (std::size_t k = 0; k < all.size(); ++k) addNetIfToCGList(groups, all, k);
  EXPECT_EQ(groups[0].members, (std::vector<std::size_t>{0, 1, 2})) << "a group of another name takes none";
  EXPECT_EQ(existCommGroupInCGList(groups, "G"), 1);
  EXPECT_EQ(existCommGroupInCGList(groups, "Other"), 0);
  EXPECT_EQ(existCommGroupInCGList(groups, nullptr), 0);
  // All four interfaces are called eth0, so only the node tells them apart; a removal by name
  // alone would empty the group.
  removeNetIfFromCGList(groups, all, 0);
  EXPECT_EQ(groups[0].members, (std::vector<std::size_t>{1, 2}));
  // Position 3 was never a member, and removing it must leave the list as it is.
  removeNetIfFromCGList(groups, all, 3);
  EXPECT_EQ(groups[0].members, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(hasValidNetIfInCG(groups[0], all), 1);
  // The bit is added to a word that is already 1, so exclusion has to win over the active setting.
  // One usable member is enough, hence both remaining ones are excluded before 0 is expected.
  all[1].heartbeatActive |= kHbExcluded;
  all[2].heartbeatActive |= kHbExcluded;
  EXPECT_EQ(hasValidNetIfInCG(groups[0], all), 0);
}

// Each group's members are the interface rows that name it, in row order,
// appended to the caller's list; a group no row names has none, and a
// member is taken once.
TEST(CommGroupMembers, FilledFromTheInterfaceTable) {
  // Declared before the tree so that the directory is destroyed after it.
  kz::test::TempDir dir;
  norq_rmf::RMTree tree(dir.path().c_str());
  norq_rmf::RMTable* t = norq_rmf::RMCreateResourceTable(&tree, kNetIfTable, netIfPersResAttrs, kNiCount,
                                                         "ResourceHandle", nullptr, 0);
  struct Row {
    std::uint32_t id;
    const char *name, *ip, *group;
  } rows[] = {{1, "eth0", "10.0.1.1", "A"}, {2, "eth1", "10.0.2.1", "B"}, {3, "eth0", "10.0.1.2", "A"},
              {4, "eth2", "10.0.3.1", ""}};
  for (const Row& r : rows) {
    kz_resource_handle_t h{};
    h.header = 0x4020;
    h.id1 = r.id;
    kz_value_t vh{}, vn{}, vi{}, vg{};
    vh.ptr_rsrc_handle = &h;
    vn.ptr_char = const_cast<char*>(r.name);
    vi.ptr_char = const_cast<char*>(r.ip);
    vg.ptr_char = const_cast<char*>(r.group);
    const char* names[] = {"ResourceHandle", "Name", "IPAddress", "CommGroup"};
    // Names and values are matched by position, and the 4 passed to addRow is the length of both
    // arrays.
    const kz_value_t* values[] = {&vh, &vn, &vi, &vg};
    t->addRow(names, values, nullptr, 4);
  }
  std::vector<NetIfInfo> all = {plain(9, "10.9.9.9", "10.9.9.0")};  // the caller's own
  std::vector<CGInfo> groups = {group("A", {0}), group("C", {}), group("B", {})};
  setNetIfListToCGInfo(groups, &tree, &all);
  // One entry was there before and three rows name a listed group; the row with the empty group
  // name is not appended.
  ASSERT_EQ(all.size(), 4u);
  ASSERT_EQ(groups[0].members.size(), 2u) << "the members it had are replaced";
  // Members are followed through their positions, so the test does not fix where in the list the
  // new entries land.
  EXPECT_EQ(all[groups[0].members[0]].ipAddr, "10.0.1.1");
  EXPECT_EQ(all[groups[0].members[1]].ipAddr, "10.0.1.2");
  EXPECT_TRUE(groups[1].members.empty());
  ASSERT_EQ(groups[2].members.size(), 1u);
  EXPECT_EQ(all[groups[2].members[0]].ipAddr, "10.0.2.1");
  addNetIfToCGList(groups, all, groups[2].members[0]);
  EXPECT_EQ(groups[2].members.size(), 1u) << "a member is not taken twice";
  tree.closeTable(t);
}

}  // namespace
