// Group daemons on loopback, each over its own topology stand-in, form one
// domain and keep its directory: the lowest node becomes name server, the
// others certain members; groups looked up from two nodes get one number
// and one leader; the loss of the name server's node leads to a take-over
// that rebuilds the directory from the members' dumps; the old node comes
// back as a member.
#include <gtest/gtest.h>


#include "loop_domain.h"
#include "tests/peergrpd/support/ns_answers.h"

namespace {

using ns_test::LoopDomain;

using pg_test::NsDirectory;

class Domain : public LoopDomain {
 protected:
  // Nodes 1 to 3 up on every topology; 1 name server, 2 and 3 members.
  void FormThree() {
    Make({1, 2, 3});
    for (int n : {1, 2, 3}) Start(n);
    Membership({1, 2, 3}, {1, 2, 3});
    ASSERT_TRUE(WaitState(1, "kBecomeNS", 1)) << LastAnswer();
    for (int n : {2, 3}) ASSERT_TRUE(WaitState(n, "kCertain", 1)) << "node " << n << ":\n" << LastAnswer();
  }
  // Waits until the name server's directory lists the group; its entry.
  std::pair<std::string, std::string> WaitEntry(int ns, const std::string& group) {
    for (int i = 0; i < 100; ++i) {
      auto dir = NsDirectory(Request(ns, 777));
      if (dir.count(group)) return dir[group];
      ::usleep(100000);
    }
    return {};
  }
};

TEST_F(Domain, FormsUnderTheLowestNodeAndSaysSo) {
  FormThree();
  EXPECT_EQ(MarkState(1), 3) << "the name server's mark: " << W(1).mark();
  for (int n : {2, 3}) EXPECT_EQ(MarkState(n), 0) << "node " << n << " mark: " << W(n).mark();
  std::string answer = Request(2, 777);
  EXPECT_NE(answer.find("domainId=1.7, NS established"), std::string::npos) << answer;
  EXPECT_NE(answer.find("List of UP nodes:  1 2 3"), std::string::npos) << answer;
  // The long status of a member names the domain.
  std::string status = testctl::run(testctl::bin_dir() + "/opctl status " + W(3).name() + " -l").out;
  EXPECT_NE(status.find("Domain established by node 1"), std::string::npos) << status;
}

TEST_F(Domain, OneGroupLookedUpFromTwoNodesGetsOneNumberAndLeader) {
  FormThree();
  EXPECT_NE(Request(2, 788, "probe.alpha").find("Joining the metagroup of probe.alpha."), std::string::npos);
  EXPECT_NE(Request(3, 788, "probe.alpha").find("Joining"), std::string::npos);
  auto entry = WaitEntry(1, "probe.alpha");
  ASSERT_FALSE(entry.first.empty()) << Request(1, 777);
  // Both members are in the one metagroup under that number.
  for (int n : {2, 3}) {
    std::string groups;
    for (int i = 0; i < 100; ++i) {
      groups = Request(n, 776);
      if (groups.find(entry.first + " probe.alpha: 2 3") != std::string::npos) break;
      ::usleep(100000);
    }
    EXPECT_NE(groups.find(entry.first + " probe.alpha: 2 3"), std::string::npos) << "node " << n << ":\n" << groups;
  }
  auto again = NsDirectory(Request(1, 777));
  EXPECT_EQ(again["probe.alpha"], entry) << "one lookup per node gave two entries or leaders";
  EXPECT_TRUE(entry.second == "2" || entry.second == "3") << entry.second;
  // A second group gets another number.
  Request(3, 788, "probe.beta");
  auto beta = WaitEntry(1, "probe.beta");
  EXPECT_NE(beta.first, entry.first);
  EXPECT_EQ(beta.second, "3");
}

TEST_F(Domain, TakeOverRebuildsTheDirectoryAndTheOldNodeRejoins) {
  FormThree();
  Request(2, 788, "probe.alpha");
  Request(3, 788, "probe.alpha");
  Request(3, 788, "probe.beta");
  auto alpha = WaitEntry(1, "probe.alpha");
  auto beta = WaitEntry(1, "probe.beta");
  ASSERT_FALSE(alpha.first.empty() || beta.first.empty()) << Request(1, 777);

  Kill(1);
  NodesDown({2, 3}, {1});
  ASSERT_TRUE(WaitState(2, "kBecomeNS", 2)) << LastAnswer();
  EXPECT_TRUE(WaitState(3, "kCertain", 2)) << LastAnswer();
  // A name server by take-over, not by ascent.
  EXPECT_EQ(MarkState(2), 2) << W(2).mark();
  auto dir = NsDirectory(Request(2, 777));
  EXPECT_EQ(dir["probe.alpha"], alpha) << Request(2, 777);
  EXPECT_EQ(dir["probe.beta"], beta) << Request(2, 777);

  // A new join after the take-over gets a number of its own.
  Request(3, 788, "probe.gamma");
  auto gamma = WaitEntry(2, "probe.gamma");
  EXPECT_FALSE(gamma.first.empty()) << Request(2, 777);
  EXPECT_NE(gamma.first, alpha.first);
  EXPECT_NE(gamma.first, beta.first);

  // The old node restarted (a new incarnation) joins this domain.
  W(1).env["COHORTD_INCARNATION_NUMBER"] = "8";
  Start(1);
  Membership({1}, {1, 2, 3});
  for (int n : {2, 3}) W(n).topology->NodeJoin({1});
  EXPECT_TRUE(WaitState(1, "kCertain", 2)) << LastAnswer();
  EXPECT_TRUE(WaitState(2, "kBecomeNS", 2)) << LastAnswer();
  // It finds the group under its old number, led by its old leader.
  Request(1, 788, "probe.alpha");
  std::string groups;
  std::string want = alpha.first + " probe.alpha: " + alpha.second;
  for (int i = 0; i < 100; ++i) {
    groups = Request(1, 776);
    if (groups.find(want) != std::string::npos && groups.find(" 1\n") != std::string::npos) break;
    ::usleep(100000);
  }
  EXPECT_NE(groups.find(want), std::string::npos) << groups;
  groups = Request(2, 776);
  EXPECT_NE(groups.find("ZtheNameServerXY: 2.7 3.7 1.8"), std::string::npos) << groups;
}

}  // namespace
