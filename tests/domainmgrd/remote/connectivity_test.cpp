// The ping half of the communication-group connectivity test: a subnet that
// answers at one of the source addresses passes, a silent one or one whose
// replies arrive at another address fails the test, an empty target array
// is skipped, and a request without targets tests nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include "domainmgrd/remote/connectivity.h"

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

}  // namespace
