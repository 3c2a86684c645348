// Two domains that come to see each other merge: the smaller one's name
// server dissolves it (exit 10 when its members acknowledged the die, their
// daemons exit 12), and the daemons, restarted, join the larger domain.
#include <gtest/gtest.h>

#include "loop_domain.h"

namespace {

using ns_test::LoopDomain;

TEST_F(LoopDomain, TheSmallerDomainDissolvesAndItsDaemonsRejoinTheLarger) {
  Make({1, 2, 3, 4, 5});
  for (int n : {1, 2, 3, 4, 5}) Start(n);
  Membership({1, 2}, {1, 2});
  Membership({3, 4, 5}, {3, 4, 5});
  ASSERT_TRUE(WaitState(1, "kBecomeNS", 1)) << LastAnswer();
  ASSERT_TRUE(WaitState(2, "kCertain", 1)) << LastAnswer();
  ASSERT_TRUE(WaitState(3, "kBecomeNS", 3)) << LastAnswer();
  for (int n : {4, 5}) ASSERT_TRUE(WaitState(n, "kCertain", 3)) << LastAnswer();

  // The partition heals.
  for (int n : {1, 2}) W(n).topology->NodeJoin({3, 4, 5});
  for (int n : {3, 4, 5}) W(n).topology->NodeJoin({1, 2});
  EXPECT_TRUE(EndedWith(1, 10)) << ctl_.log();
  EXPECT_TRUE(EndedWith(2, 12)) << ctl_.log();
  EXPECT_TRUE(WaitState(3, "kBecomeNS", 3)) << LastAnswer();
  for (int n : {4, 5}) EXPECT_TRUE(WaitState(n, "kCertain", 3)) << LastAnswer();
  EXPECT_NE(W(1).logText().find("He outranks me, so I'm killing my domain!"), std::string::npos);

  // Their topologies now see the dissolved daemons go; restarted, they join.
  for (int n : {3, 4, 5}) W(n).topology->NodeDeath({1, 2});
  for (int n : {1, 2}) {
    W(n).env["COHORTD_INCARNATION_NUMBER"] = "8";
    Start(n);
  }
  Membership({1, 2}, {1, 2, 3, 4, 5});
  for (int n : {3, 4, 5}) W(n).topology->NodeJoin({1, 2});
  for (int n : {1, 2}) EXPECT_TRUE(WaitState(n, "kCertain", 3)) << "node " << n << ":\n" << LastAnswer();
  std::string groups = Request(3, 776);
  // The two restarted daemons join in whichever order they reach the name server.
  EXPECT_TRUE(groups.find("ZtheNameServerXY: 3.7 4.7 5.7 1.8 2.8") != std::string::npos ||
              groups.find("ZtheNameServerXY: 3.7 4.7 5.7 2.8 1.8") != std::string::npos)
      << groups;
}

}  // namespace
