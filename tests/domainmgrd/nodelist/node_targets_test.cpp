// The domain's nodes for remote operations: which nodes become targets (the
// members of the daemon group do not, a node without a number is kept), the
// addresses and types each target carries, each node's interfaces from one
// read of the table, and what a node information change records.
#include "domainmgrd/nodelist/node_targets.h"

#include <gtest/gtest.h>

namespace {

using namespace dmg;

NetIfInfo netif(std::uint64_t node, const char* ip, std::uint32_t hb = 1) {
  NetIfInfo i;
  i.nodeId = node;
  i.ipAddr = ip;
  i.heartbeatActive = hb;
  return i;
}

TEST(NodeTargets, NodesOutsideTheGroupWithTheirAddresses) {
  // The node n3 has the number 0, which stands for having none.
  std::vector<DomainNode> nodes = {{0x11, 1, "n1"}, {0x22, 2, "n2"}, {0x33, 0, "n3"}};
  // The addresses of n2 are split around that of n3, so they have to be collected by node id. The
  // last one has bit 31 set, which the function below turns into type 1.
  std::vector<NetIfInfo> ifs = {netif(0x22, "10.0.1.2"), netif(0x33, "10.0.1.3"), netif(0x22, "10.0.2.2", 1u << 31)};
  auto type = [](const NetIfInfo& i) { return (i.heartbeatActive >> 31) & 1 ? 1 : 0; };
  struct Case {
    const char* what;
    std::vector<int> members;
    std::vector<std::string> targets;
  } cases[] = {
      {"no members", {}, {"n1", "n2", "n3"}},
      {"n1 is a member", {1}, {"n2", "n3"}},
      {"a member of number 0 excludes the node without a number", {0, 1}, {"n2"}},
      {"every node is a member", {0, 1, 2}, {}},
  };
  // Exclusion compares node numbers with the member list. With members 0 and 1, n1 goes by its
  // number and n3 by its 0, which leaves n2.
  for (const Case& c : cases) {
    std::vector<RemoteTarget> t = nodeTargetsOutsideGroup(nodes, ifs, c.members, type);
    std::vector<std::string> names;
    for (const RemoteTarget& x : t) names.push_back(x.name);
    EXPECT_EQ(names, c.targets) << c.what;
  }
  std::vector<RemoteTarget> t = nodeTargetsOutsideGroup(nodes, ifs, {1, 0}, type);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].nodeId, 0x22u);
  EXPECT_EQ(t[0].nodeNumber, 2u);
  // The addresses keep the order of the table, each paired with the type from the callback.
  EXPECT_EQ(t[0].addresses, (std::vector<std::pair<std::string, int>>{{"10.0.1.2", 0}, {"10.0.2.2", 1}}));
}

TEST(NodeTargets, InterfacesByNodeFromOneRead) {
  // Node 9 is not among the ids asked for, so its interface must be dropped and not put under
  // another node.
  std::vector<NetIfInfo> table = {netif(1, "A"), netif(2, "x"), netif(1, "B"), netif(9, "lost"), netif(1, "C")};
  std::vector<std::vector<NetIfInfo>> by = interfacesByNode({1, 2, 3}, table);
  // The result has one entry for each id, in the order of the ids. Node 3 has no interface and
  // still gets an empty entry, so an index into the ids is also valid here.
  ASSERT_EQ(by.size(), 3u);
  ASSERT_EQ(by[0].size(), 3u);
  EXPECT_EQ(by[0][0].ipAddr, "C") << "the reverse of the table's order";
  EXPECT_EQ(by[0][2].ipAddr, "A");
  EXPECT_EQ(by[1].size(), 1u);
  EXPECT_TRUE(by[2].empty());
  EXPECT_EQ(findNodeIndexByNodeId({{5, 1, "a"}, {7, 2, "b"}}, 7), 1);
  EXPECT_EQ(findNodeIndexByNodeId({}, 7), -1);
}

TEST(NodeTargets, WhatANodeInformationChangeRecords) {
  std::vector<unsigned char> key = {1, 2, 3};
  auto ids = [](const std::vector<NodeInfoValue>& v) {
    std::vector<int> r;
    for (const NodeInfoValue& x : v) r.push_back(x.attrId);
    return r;
  };
  // Null means that a value is not given. An empty name is treated the same way, but an empty
  // version is a value of its own.
  EXPECT_TRUE(nodeInfoChangeValues("", nullptr, nullptr).empty()) << "an empty name and nothing else: nothing";
  EXPECT_EQ(ids(nodeInfoChangeValues(nullptr, "", nullptr)), std::vector<int>{kNodeAttrNORQVersion})
      << "an empty version is recorded";
  EXPECT_EQ(ids(nodeInfoChangeValues("n1", "2.4.0.0", &key)),
            (std::vector<int>{kNodeAttrName, kNodeAttrNORQVersion, kNodeAttrPublicKey}));
  EXPECT_EQ(nodeInfoChangeValues(nullptr, nullptr, &key)[0].binary, key);
}

}  // namespace
