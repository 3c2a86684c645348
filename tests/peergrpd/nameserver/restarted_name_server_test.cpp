// The name server's daemon restarts while its node stays up (no mark file,
// so the topology never reports the node down): the members must not wait
// for the old daemon for ever. They learn of the restart from the new
// daemon's grovel (it is the lowest node and ascends) or proclaim (it came
// up alone first and formed a domain of one), recover without it, and the
// new daemon joins the recovered domain.
#include <gtest/gtest.h>

#include <cstdio>

#include "loop_domain.h"

namespace {

using ns_test::LoopDomain;

class RestartedNameServer : public LoopDomain {
 protected:
  void SetUp() override {
    LoopDomain::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Make({1, 2, 3});
    for (int n : {1, 2, 3}) Start(n);
    Membership({1, 2, 3}, {1, 2, 3});
    ASSERT_TRUE(WaitState(1, "kBecomeNS", 1)) << LastAnswer();
    for (int n : {2, 3}) ASSERT_TRUE(WaitState(n, "kCertain", 1)) << LastAnswer();
    Request(2, 788, "probe.alpha");
    ASSERT_TRUE(WaitGroup(2, "probe.alpha: 2")) << Request(2, 776);
    // The daemon goes; its node, and so the others' membership, stays.
    Kill(1);
    std::remove(W(1).path("mark").c_str());
    W(1).env["COHORTD_INCARNATION_NUMBER"] = "8";
  }
  bool WaitGroup(int node, const std::string& text) {
    for (int i = 0; i < 100; ++i) {
      if (Request(node, 776).find(text) != std::string::npos) return true;
      ::usleep(100000);
    }
    return false;
  }
  // The members recovered without the old daemon and the new one joined.
  void ExpectRecoveredWithTheNewDaemon() {
    EXPECT_TRUE(WaitState(2, "kBecomeNS", 2, 60000)) << LastAnswer();
    EXPECT_TRUE(WaitState(3, "kCertain", 2)) << LastAnswer();
    EXPECT_TRUE(WaitState(1, "kCertain", 2, 30000)) << LastAnswer();
    EXPECT_TRUE(WaitGroup(2, "ZtheNameServerXY: 2.7 3.7 1.8")) << Request(2, 776);
    // The directory works again: a lookup that needs the name server is answered.
    Request(3, 788, "probe.beta");
    EXPECT_TRUE(WaitGroup(3, "probe.beta: 3")) << Request(3, 776);
  }
};

TEST_F(RestartedNameServer, AscendingWithEveryNodeUpItGrovelsAndTheMembersRecover) {
  Start(1);
  Membership({1}, {1, 2, 3});
  ExpectRecoveredWithTheNewDaemon();
  EXPECT_NE(W(2).logText().find("My NS 1.7 restarted (a grovel of a newer incarnation)"), std::string::npos);
}

TEST_F(RestartedNameServer, AloneFirstItProclaimsAndTheSmallerDomainOfOneDissolves) {
  Start(1);
  Membership({1}, {1});
  ASSERT_TRUE(WaitState(1, "kBecomeNS", 1)) << LastAnswer();
  W(1).topology->NodeJoin({2, 3});
  // The members recover; the new daemon's domain of one is outranked.
  EXPECT_TRUE(WaitState(2, "kBecomeNS", 2, 60000)) << LastAnswer();
  EXPECT_TRUE(EndedWith(1, 10)) << ctl_.log();
  EXPECT_NE(W(2).logText().find("My NS 1.7 restarted (a proclaim of a newer incarnation)"), std::string::npos);
  W(1).env["COHORTD_INCARNATION_NUMBER"] = "9";
  Start(1);
  Membership({1}, {1, 2, 3});
  EXPECT_TRUE(WaitState(1, "kCertain", 2, 30000)) << LastAnswer();
  EXPECT_TRUE(WaitGroup(2, "ZtheNameServerXY: 2.7 3.7 1.9")) << Request(2, 776);
}

}  // namespace
