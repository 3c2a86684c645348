// The ping half of the communication-group connectivity test: a subnet that
// answers at one of the source addresses passes, a silent one or one whose
// replies arrive at another address fails the test, an empty target array
// is skipped, and a request without targets tests nothing. A point-to-point
// pair whose ends point at each other has no subnets: it reaches no other
// group, so the topology configuration never folds it into one (the test the
// daemon's configuration runs is this one).
#include <gtest/gtest.h>
#include <unistd.h>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/remote/connectivity.h"
#include "domainmgrd/topology/topology_config.h"
#include "platform/norq_base/c_exception.h"

namespace {

using namespace dmg;

TEST(CGPingTest, RepliesMustComeFromTheTargetsToTheSources) {
  if (::geteuid() != 0) GTEST_SKIP() << "raw ICMP sockets need root";
  EXPECT_EQ(doCGPingTest({"127.0.0.1"}, {{"127.0.0.1"}}), 1);
  EXPECT_EQ(doCGPingTest({"127.0.0.1"}, {{}, {"127.0.0.1"}}), 1) << "an empty array is skipped";
  EXPECT_EQ(doCGPingTest({"10.255.255.1"}, {{"127.0.0.1"}}), 0) << "the reply arrives at no source address";
  EXPECT_EQ(doCGPingTest({"127.0.0.1"}, {{"127.0.0.1"}, {"192.0.2.9"}}), 0) << "a silent subnet fails the test";
  EXPECT_EQ(doCGPingTest({"127.0.0.1"}, {}), 0) << "nothing to test";
  EXPECT_EQ(doCGPingTest(nullptr), 0);
}

TEST(CGConnectivityTest, PointToPointPairsAndGroupsWithoutMembersGiveZero) {
  std::vector<NetIfInfo> all(2);
  all[0].nodeId = 1;
  all[0].variety = 2;
  all[0].ipAddr = "10.1.0.1";
  all[0].dstAddr = "10.1.0.2";
  all[1].nodeId = 2;
  all[1].variety = 2;
  all[1].ipAddr = "10.1.0.2";
  all[1].dstAddr = "10.1.0.1";
  CGInfo empty, pair;
  pair.members = {0, 1};
  EXPECT_EQ(doCGConnectivityTest(empty, pair, all, 1), 0);
}

NetIfInfo member(const char* name, std::uint64_t node, const char* ip, const char* dst) {
  NetIfInfo i;
  i.name = name;
  i.nodeId = node;
  i.ipAddr = ip;
  i.heartbeatActive = 1;
  i.rh.id1 = static_cast<std::uint32_t>(node);
  if (dst) {
    i.variety = 2;
    i.dstAddr = dst;
    i.subnetMask = "255.255.255.255";
    i.subnetId = ip;
  } else {
    i.subnetMask = "255.0.0.0";
    i.subnetId = "127.0.0.0";
  }
  return i;
}

TEST(CGConnectivityTest, AMirroredPointToPointPairIsNeverFolded) {
  // Node 1 (this one) alone in a group on loopback; nodes 2 and 3 the two
  // ends of a point-to-point link, addressed where this node would answer.
  std::vector<NetIfInfo> all = {member("eth0", 1, "127.0.0.1", nullptr), member("pt0", 2, "127.0.0.2", "127.0.0.3"),
                                member("pt0", 3, "127.0.0.3", "127.0.0.2")};
  CGInfo mine, pair;
  mine.name = "CG1";
  mine.members = {0};
  pair.name = "CG2";
  pair.members = {1, 2};
  EXPECT_EQ(doCGConnectivityTest(pair, mine, all, 1), 0);
  EXPECT_EQ(doCGConnectivityTest(mine, pair, all, 1), 0);
  if (::geteuid() == 0) {
    // The same ends that do not point at each other are pinged, and answer.
    all[2].dstAddr = "127.0.0.9";
    EXPECT_EQ(doCGConnectivityTest(mine, pair, all, 1), 1) << "the ends are reachable from this node";
    all[2].dstAddr = "127.0.0.2";
  }

  // The configuration keeps the pair apart from node 1's group, with the
  // daemon's test of reachability: then the two share no node.
  TopologyInput in;
  in.domainName = "dom";
  in.domainId = "1AAAAAAAAAAAAAAAAAAAAA";
  in.nodeNumber = 1;
  in.pulsarPort = 12347;
  in.nodeNumbers = {{1, 1}, {2, 2}, {3, 3}};
  in.interfaces = all;
  in.connected = [](const CGInfo& a, const CGInfo& b, const std::vector<NetIfInfo>& w) {
    return doCGConnectivityTest(a, b, w, 1) == 1;
  };
  try {
    TopologyResult r = compute_topology(in);
    ADD_FAILURE() << "the pair was folded into node 1's group:\n" << r.topologyInfo;
  } catch (const norq_base::CErrorException& e) {
    EXPECT_EQ(e.getError()->cu_msg_num, kMsgPartition);
  }
}

}  // namespace
