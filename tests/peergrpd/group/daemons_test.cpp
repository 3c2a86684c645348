// The group layer across group daemons: each test starts grpdriver processes
// on loopback (the real broadcast, metagroup and group layers; stand-ins for
// the name server, the clients and the group protocols).
#include <gtest/gtest.h>

#include "grp_cluster.h"

using namespace std::chrono_literals;
using grptest::GrpCluster;

namespace {
constexpr auto kWait = 15s;
}

TEST(GroupDaemons, FirstJoinerMakesTheRecordAndLaterDaemonsArePrimed) {
  GrpCluster c(3);
  ASSERT_TRUE(c.runAll("dir g 5 1"));
  ASSERT_TRUE(c.run(1, "join g 1"));
  ASSERT_TRUE(c.waitForShow(1, "g", {"gl=1", "providers=1@1,"}, kWait)) << c.show(1, "g");
  ASSERT_TRUE(c.run(2, "join g 2"));
  ASSERT_TRUE(c.waitForShow(2, "g", {"gl=0", "providers=1@1,2@2,"}, kWait)) << c.show(2, "g");
  ASSERT_TRUE(c.run(3, "join g 3"));
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(c.waitForShow(n, "g", {"providers=1@1,2@2,3@3,", "running=0"}, kWait)) << n << ": " << c.show(n, "g");
}

namespace {
// Three daemons, one provider each (instance = node), in group g of the given
// phases, batching and default vote.
void formGroup(GrpCluster& c, const std::string& opts = "") {
  ASSERT_TRUE(c.runAll("dir g 5 1"));
  for (int n = 1; n <= c.nodes(); ++n) {
    ASSERT_TRUE(c.run(n, "join g " + std::to_string(n) + " " + opts));
    std::string want = "providers=";
    for (int m = 1; m <= n; ++m) want += std::to_string(m) + "@" + std::to_string(m) + ",";
    ASSERT_TRUE(c.waitForShow(n, "g", {want, "running=0"}, kWait)) << c.show(n, "g");
  }
}

// Waits until every live node's client got `count` notices containing needle.
bool waitNotices(GrpCluster& c, const std::string& needle, int count, std::chrono::milliseconds timeout) {
  for (int n = 1; n <= c.nodes(); ++n) {
    if (!c.alive(n)) continue;
    bool ok = c.waitFor(
        n,
        [&](const std::vector<std::string>& lines) {
          int k = 0;
          for (const auto& l : lines)
            if (l.rfind("notice ", 0) == 0 && l.find(needle) != std::string::npos) ++k;
          return k >= count;
        },
        timeout);
    if (!ok) return false;
  }
  return true;
}
}  // namespace

TEST(GroupDaemons, TwoPhaseStateChangeContinuesThenApprovesOnEveryNode) {
  GrpCluster c(3);
  formGroup(c);
  ASSERT_TRUE(c.run(2, "state g 2 v1 2"));
  // Phase 1: every provider is asked to vote; all continue.
  ASSERT_TRUE(waitNotices(c, "type=3 req=5", 1, kWait));
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(c.run(n, "vote g " + std::to_string(n) + " 2"));
  // Phase 2: asked again; all approve.
  ASSERT_TRUE(waitNotices(c, "phase=2/2", 1, kWait));
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(c.run(n, "vote g " + std::to_string(n) + " 1"));
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(c.waitForShow(n, "g", {"value=v1", "running=0"}, kWait)) << n << ": " << c.show(n, "g");
    EXPECT_EQ(1, c.countLines(n, "type=4 req=5")) << n;
  }
  EXPECT_NE(std::string::npos, c.counters(1, "g").find("states=1/0"));
}
