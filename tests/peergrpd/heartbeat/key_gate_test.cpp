// Guards what the name server sees of a node whose group datagrams fail the
// domain key's check while the topology daemon (which checks no key) has it
// up: it is taken down once they have failed for a while and none passed
// since it came up, the error log names it and the key file, the topology's
// later events reach the name server without it, and it is up again once
// they pass or stop failing; a node heard since it came up is never taken
// down by refused datagrams that merely claim to be its.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "peergrpd/heartbeat/pm_events.h"
#include "peergrpd/heartbeat/pm_key_gate.h"
#include "peergrpd/heartbeat/pm_node_list.h"
#include "peergrpd/runtime/node_id.h"
#include "tests/peergrpd/runtime/runtime_test_support.h"

namespace {

std::map<int, PrmKeyCheck> gVerdicts;
std::vector<std::pair<EPMEvents, std::vector<unsigned short>>> gSeen;

int fakeQuery(int node, PrmKeyCheck* out) {
  auto it = gVerdicts.find(node);
  *out = it == gVerdicts.end() ? PrmKeyCheck{0, 0, 0, -1, -1} : it->second;
  return 0;
}
void recordEvent(PMNodeList& list, EPMEvents e) { gSeen.push_back({e, list.Members()}); }

PMNodeList nodes(std::initializer_list<unsigned short> ns) {
  PMNodeList l;
  for (unsigned short n : ns) l.setNode(n);
  return l;
}

PrmKeyCheck failing(std::int64_t forMs, std::int64_t passedAgoMs = -1, std::int64_t refusedAgoMs = 100) {
  return PrmKeyCheck{1, PRM_KEY_OTHER_KEY, forMs, refusedAgoMs, passedAgoMs};
}

class KeyGate : public ::testing::Test {
 protected:
  void SetUp() override {
    gVerdicts.clear();
    gSeen.clear();
    gMyNodeId = NodeId(1);
    PMNameServerCalls calls;
    calls.PMEvents = recordEvent;
    PMRegisterNameServerCalls(calls);
    PMKeyGate::ResetForTest();
    PMKeyGate::SetForTest(fakeQuery, "/var/kz/cfg/kz_prm.key");
  }
  void TearDown() override {
    PMKeyGate::SetForTest(nullptr, nullptr);
    PMKeyGate::ResetForTest();
    PMRegisterNameServerCalls(PMNameServerCalls{});
  }
  void deliver(std::initializer_list<unsigned short> ns, EPMEvents e) {
    PMNodeList l = nodes(ns);
    PMKeyGate::Deliver(l, e);
  }
  rt_test::LogDir logs;
  // After every node came up.
  std::int64_t t0_ = PMKeyGate::NowMs() + 1000;
};

using Seen = std::vector<std::pair<EPMEvents, std::vector<unsigned short>>>;

TEST_F(KeyGate, ANodeNeverHeardIsDownUntilItsDatagramsPassAndTheAdministratorIsTold) {
  deliver({1, 2, 3}, gkUP);
  EXPECT_EQ(gSeen, (Seen{{gkUP, {1, 2, 3}}}));
  // Refused, but not yet for long: nothing changes.
  gVerdicts[3] = failing(PMKeyGate::kGateAfterMs - 1);
  PMKeyGate::Check(t0_);
  EXPECT_EQ(gSeen.size(), 1u);
  gVerdicts[3] = failing(PMKeyGate::kGateAfterMs);
  PMKeyGate::Check(t0_);
  EXPECT_EQ(gSeen.back(), (std::pair<EPMEvents, std::vector<unsigned short>>{gkDOWN, {3}}));
  EXPECT_TRUE(PMKeyGate::Gated(3));
  std::string told = logs.ShortText();
  EXPECT_NE(told.find("Datagrams from node 3 fail the domain key's check"), std::string::npos) << told;
  EXPECT_NE(told.find("/var/kz/cfg/kz_prm.key"), std::string::npos) << told;
  bool entry = false;
  for (const rt_test::ErrlogRecord& r : rt_test::ErrlogEntries())
    if (r.detail.find("node 3") != std::string::npos && r.detail.find("kz_prm.key") != std::string::npos) entry = true;
  EXPECT_TRUE(entry) << "no error-log entry names node 3 and the key file";

  // The topology's next view reaches the name server without it.
  gSeen.clear();
  deliver({1, 2, 3}, gkNewGroup);
  deliver({3}, gkUP);
  EXPECT_EQ(gSeen, (Seen{{gkNewGroup, {1, 2}}})) << "an UP of the gated node alone passes nothing";

  // The key was copied: its datagrams pass again.
  gSeen.clear();
  gVerdicts[3] = PrmKeyCheck{0, 0, 0, 5000, 10};
  PMKeyGate::Check(t0_ + 1000);
  EXPECT_EQ(gSeen, (Seen{{gkUP, {3}}}));
  EXPECT_FALSE(PMKeyGate::Gated(3));
}

TEST_F(KeyGate, WhenItsRefusalsStopOrTheTopologyHasItDownTheGateOpens) {
  deliver({1, 3}, gkUP);
  gVerdicts[3] = failing(60000);
  PMKeyGate::Check(t0_);
  ASSERT_TRUE(PMKeyGate::Gated(3));
  gSeen.clear();
  // Still refused, but the last refusal is long past: it is given its chance.
  gVerdicts[3] = failing(60000, -1, PMKeyGate::kQuietMs);
  PMKeyGate::Check(t0_ + 20000);
  EXPECT_EQ(gSeen, (Seen{{gkUP, {3}}}));

  gVerdicts[3] = failing(60000);
  PMKeyGate::Check(t0_ + 21000);
  ASSERT_TRUE(PMKeyGate::Gated(3));
  gSeen.clear();
  deliver({3}, gkDOWN);
  EXPECT_TRUE(gSeen.empty()) << "the name server had it down already";
  EXPECT_FALSE(PMKeyGate::Gated(3));
}

TEST_F(KeyGate, ANodeHeardSinceItCameUpStaysUpWhateverIsRefusedInItsName) {
  deliver({1, 2}, gkUP);
  // Heard 2 s ago, long after it came up; datagrams claiming to be its have
  // failed since.
  gVerdicts[2] = failing(60000, 2000);
  gVerdicts[3] = failing(60000);
  PMKeyGate::Check(t0_ + 100000);
  EXPECT_FALSE(PMKeyGate::Gated(2));
  EXPECT_EQ(gSeen.size(), 1u);
  // This node itself is never taken down.
  gVerdicts[1] = failing(60000);
  PMKeyGate::Check(t0_ + 100000);
  EXPECT_FALSE(PMKeyGate::Gated(1));
}

TEST_F(KeyGate, ANodeTheTopologyLeftOutIsNamedTooAndNothingIsGated) {
  static const std::vector<int> configured{1, 2, 3};
  PMKeyGate::SetForTest(fakeQuery, "/var/kz/cfg/kz_prm.key", [] { return &configured; });
  // The test process's entries so far (the log is the process's).
  auto entriesNaming3 = [] {
    int n = 0;
    for (const rt_test::ErrlogRecord& r : rt_test::ErrlogEntries())
      if (r.detail.find("node 3") != std::string::npos && r.detail.find("kz_prm.key") != std::string::npos) ++n;
    return n;
  };
  const int before = entriesNaming3();
  deliver({1, 2}, gkUP);
  gSeen.clear();
  // Failing for a short while only: it may be down, and the datagrams forged.
  gVerdicts[3] = failing(PMKeyGate::kNameDownNodeAfterMs - 1);
  PMKeyGate::Check(t0_);
  EXPECT_EQ(entriesNaming3(), before) << "a node the topology has down was named for datagrams failing briefly";
  gVerdicts[3] = failing(PMKeyGate::kNameDownNodeAfterMs, 10000);
  PMKeyGate::Check(t0_);
  EXPECT_EQ(entriesNaming3(), before) << "named though one of its datagrams passed within the time";
  gVerdicts[3] = failing(PMKeyGate::kNameDownNodeAfterMs);
  PMKeyGate::Check(t0_);
  EXPECT_TRUE(gSeen.empty()) << "the name server has it down already";
  EXPECT_FALSE(PMKeyGate::Gated(3));
  std::string told = logs.ShortText();
  EXPECT_NE(told.find("Datagrams from node 3 fail the domain key's check"), std::string::npos) << told;
  EXPECT_EQ(entriesNaming3(), before + 1);
  PMKeyGate::Check(t0_ + 1000);
  EXPECT_EQ(entriesNaming3(), before + 1) << "one error-log entry for one node";
}

// Datagrams refused in a member's name while it was up (and silent) are no
// reason to name it once the topology has it down: only the time since then
// counts.
TEST_F(KeyGate, RefusalsFromBeforeANodeWentDownDoNotCountTowardsNamingIt) {
  static const std::vector<int> configured{1, 2, 3};
  PMKeyGate::SetForTest(fakeQuery, "/var/kz/cfg/kz_prm.key", [] { return &configured; });
  auto entriesNaming2 = [] {
    int n = 0;
    for (const rt_test::ErrlogRecord& r : rt_test::ErrlogEntries())
      if (r.detail.find("node 2") != std::string::npos && r.detail.find("kz_prm.key") != std::string::npos) ++n;
    return n;
  };
  const int before = entriesNaming2();
  deliver({1, 2, 3}, gkUP);
  deliver({2}, gkDOWN);
  gSeen.clear();
  // Refused in its name for a minute, none passing: most of it while it was up.
  gVerdicts[2] = failing(60000, 62000);
  PMKeyGate::Check(t0_ + 20000);
  EXPECT_EQ(entriesNaming2(), before) << "named 20 s after it went down for refusals from before";
  gVerdicts[2] = failing(70000, 72000);
  PMKeyGate::Check(t0_ + PMKeyGate::kNameDownNodeAfterMs);
  EXPECT_EQ(entriesNaming2(), before + 1) << "not named once down for as long as a node must fail";
  EXPECT_TRUE(gSeen.empty());
}

}  // namespace
