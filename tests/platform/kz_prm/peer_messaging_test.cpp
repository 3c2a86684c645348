// Guards reliable messaging between separate processes over loopback: each
// message delivered once and in order (also under induced loss, duplication and
// reordering), one final result per send, failure after the retry limit, a node
// that is down and comes back, purge, and multicast with a dead destination.
// Delivery under faults and across restarts is also run in the keyed form, where
// each receiver first has the sender name its instance.
// Hosts: prmpeer processes on 127.0.0.1, one UDP port each, sharing a node table
// (and, keyed, one domain key file).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "peer_harness.h"

namespace kzprm::test {
namespace {

// The retry settings in these tests count in units of this length: an interval of 2 units lasts
// 200 ms.
constexpr const char* kFastClock = "KZ_PRM_TEST_TIME_UNIT_MS=100";

// Searches everything printed since the peer started, including lines a wait has already passed,
// so the size of the answer shows whether a handle got one result, none or several.
std::vector<std::string> resultsFor(Peer& p, long handle) {
  std::vector<std::string> out;
  for (auto& l : p.lines("result "))
    if (field(l, "handle") == handle) out.push_back(l);
  return out;
}

// Tags come in the order they were printed, so one comparison with the expected list catches loss,
// repeats and wrong order together.
std::vector<long> tagsReceived(Peer& p) {
  std::vector<long> tags;
  for (auto& l : p.lines("recv ")) tags.push_back(field(l, "tag"));
  return tags;
}

// Waits until the peer has printed n lines starting with prefix.
bool waitCount(Peer& p, const std::string& prefix, size_t n, int timeoutMs) {
  // Counting through lines() leaves the position of waitFor alone, so a later waitForPrefix still
  // finds the lines counted here.
  for (int waited = 0; p.lines(prefix).size() < n && waited < timeoutMs; waited += 50) p.drain(50);
  return p.lines(prefix).size() >= n;
}

// A line without the field reads as -999999 and fails as well.
void expectCallbacksInsideCalls(Peer& p) {
  for (auto& l : p.lines("result "))
    EXPECT_EQ(field(l, "inside"), 1) << "a completion arrived outside a library call: " << l;
}

// Both ends are included: iota(4, 6) gives 4, 5, 6, and a range whose end lies below its start
// gives an empty list.
std::vector<long> iota(long from, long to) {
  std::vector<long> v;
  for (long i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(PeerMessaging, DeliversEachMessageOnceAndInSendOrder) {
  Cluster c({1, 2});
  ASSERT_TRUE(c.start()) << "the peers did not start";
  const int kCount = 40;
  // Handles run from 101 to 140 and tags from 1 to 40. Lengths grow by 373, from 381 for the first
  // to 14928 for the fortieth; the remainder would keep them below 15000 if the count were raised
  // (the 41st would be 309).
  for (int i = 1; i <= kCount; ++i)
    c.peer(1).command("send 2 " + std::to_string(100 + i) + " " + std::to_string(8 + (i * 373) % 14992) +
                      " " + std::to_string(i));
  // The largest message goes last with tag 41. Its handle, 200, lies outside the range of the loop
  // below, but its receipt and result are part of the counts waited for.
  c.peer(1).command("send 2 200 15000 41");
  ASSERT_TRUE(waitCount(c.peer(2), "recv ", kCount + 1, 10000)) << c.peer(2).transcript();
  ASSERT_TRUE(waitCount(c.peer(1), "result ", kCount + 1, 10000)) << c.peer(1).transcript();
  // The waits end as soon as enough lines are there. Reading on gives a repeated message or a
  // second result time to show up before the exact comparisons.
  c.peer(2).drain(300);
  c.peer(1).drain(300);

  EXPECT_EQ(tagsReceived(c.peer(2)), iota(1, kCount + 1)) << "node 2 saw messages lost, repeated or out of order";
  for (auto& l : c.peer(2).lines("recv ")) {
    EXPECT_EQ(field(l, "node"), 1) << "sender not named by its node number: " << l;
    EXPECT_EQ(field(l, "intact"), 1) << "message damaged on the way: " << l;
  }
  for (int i = 1; i <= kCount; ++i) {
    auto r = resultsFor(c.peer(1), 100 + i);
    ASSERT_EQ(r.size(), 1u) << "send " << 100 + i << " did not get exactly one result";
    EXPECT_EQ(field(r[0], "rc"), 0) << r[0];
    EXPECT_EQ(field(r[0], "usecnt"), 0) << r[0];
    EXPECT_EQ(field(r[0], "node"), 2) << r[0];
  }
  // The flag word travels with the message (odd tags are sent with 0xC0000000).
  EXPECT_EQ(field(c.peer(2).lines("recv ")[0], "flags"), 0xC0000000L);
  // The second line is tag 2, an even one.
  EXPECT_EQ(field(c.peer(2).lines("recv ")[1], "flags"), 0);
  expectCallbacksInsideCalls(c.peer(1));
}

// Runs a test in the plain form (false) and the keyed form (true): env() adds
// the key file to the peers' environment in the keyed one.
class BothForms : public ::testing::TestWithParam<bool> {
 protected:
  // In the plain form dir_ stays empty, which also tells TearDown that there is nothing to remove.
  void SetUp() override {
    if (!GetParam()) return;
    char templ[] = "/tmp/kz_prm_forms.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    // The temporary stream is destroyed at the end of this statement, so the key is written out
    // and the file closed before its mode is changed and before a peer opens it.
    std::ofstream(dir_ + "/key") << "c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbcc\n";
    chmod((dir_ + "/key").c_str(), 0600);
  }
  // A cluster is local to the test body, so its peers are already killed when the key file goes
  // away.
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // Both peers of a cluster get the same path and so the same key. A test has to pass its settings
  // through here, or its keyed run would silently be a second plain one.
  std::vector<std::string> env(std::vector<std::string> e) {
    if (GetParam()) e.push_back("KZ_PRM_KEY_FILE=" + dir_ + "/key");
    return e;
  }
  std::string dir_;
};

// The last argument turns the parameter into the end of the test name, so a failure shows its form
// as Plain or Keyed instead of an index.
INSTANTIATE_TEST_SUITE_P(Forms, BothForms, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Keyed" : "Plain"); });

TEST_P(BothForms, LossDuplicationAndReorderingStillDeliverOnceInOrder) {
  Cluster c({1, 2}, env({"KZ_PRM_TEST_LOSS=25", "KZ_PRM_TEST_DUPLICATE=20", "KZ_PRM_TEST_REORDER=25",
                         "KZ_PRM_TEST_TIME_UNIT_MS=40"}));
  ASSERT_TRUE(c.start()) << "the peers did not start";
  // A window of 8 lets later messages overtake earlier ones on the wire.
  c.peer(1).command("set 1 2147483647 0 8");
  // Both nodes send, so both need the setting. The second value is the number of intervals before
  // giving up; at the largest 32-bit integer, induced loss can delay a message but not end it with
  // a failure.
  c.peer(2).command("set 1 2147483647 0 8");
  const int kCount = 60;
  // Both nodes use handles 1 to 60, which do not clash because results are looked up per peer.
  // Tags differ by direction, 1 to 60 and 1001 to 1060, so a message handed to the wrong side
  // would stand out.
  for (int i = 1; i <= kCount; ++i) {
    c.peer(1).command("send 2 " + std::to_string(i) + " 600 " + std::to_string(i));
    c.peer(2).command("send 1 " + std::to_string(i) + " 300 " + std::to_string(1000 + i));
  }
  ASSERT_TRUE(waitCount(c.peer(2), "recv ", kCount, 30000)) << c.peer(2).transcript();
  ASSERT_TRUE(waitCount(c.peer(1), "recv ", kCount, 30000)) << c.peer(1).transcript();
  ASSERT_TRUE(waitCount(c.peer(1), "result ", kCount, 30000)) << c.peer(1).transcript();
  ASSERT_TRUE(waitCount(c.peer(2), "result ", kCount, 30000)) << c.peer(2).transcript();
  // Late duplicates and resends are likely here, so both sides are read for another half second
  // before the received lists are compared.
  c.peer(1).drain(500);
  c.peer(2).drain(500);

  EXPECT_EQ(tagsReceived(c.peer(2)), iota(1, kCount)) << "node 2 saw messages lost, repeated or out of order";
  EXPECT_EQ(tagsReceived(c.peer(1)), iota(1001, 1000 + kCount)) << "node 1 saw messages lost, repeated or out of order";
  for (int node : {1, 2}) {
    for (auto& l : c.peer(node).lines("recv ")) EXPECT_EQ(field(l, "intact"), 1) << l;
    for (int i = 1; i <= kCount; ++i) {
      auto r = resultsFor(c.peer(node), i);
      ASSERT_EQ(r.size(), 1u) << "node " << node << " send " << i << " did not get exactly one result";
      EXPECT_EQ(field(r[0], "rc"), 0) << r[0];
    }
    expectCallbacksInsideCalls(c.peer(node));
    // The counters are asked for last, after the traffic has ended. They show that faults really
    // occurred; without them the test would also pass if the fault settings were ignored.
    c.peer(node).command("stats");
    auto s = c.peer(node).waitForPrefix("stats", 2000);
    ASSERT_TRUE(s);
    EXPECT_GT(field(*s, "faultDropped"), 0) << "loss was not switched on: " << *s;
    EXPECT_GT(field(*s, "faultReordered"), 0) << "reordering was not switched on: " << *s;
    EXPECT_GT(field(*s, "retransmissions"), 0) << "nothing was sent again despite loss: " << *s;
    if (GetParam()) {
      EXPECT_GE(field(*s, "verified"), 1) << "the keyed form never verified the sender: " << *s;
      // Lost, repeated and reordered datagrams are still genuine ones, so none of them may be
      // counted as failing authentication.
      EXPECT_EQ(field(*s, "unauthenticated"), 0) << "a real datagram failed its check: " << *s;
    }
  }
}

// Node 2 is in the table with a port of its own but has no process, so the send is accepted and
// then goes unanswered.
TEST(PeerMessaging, DestinationFailsAfterTheRetryLimit) {
  Cluster c({1, 2}, {kFastClock});
  ASSERT_TRUE(c.start({2})) << "node 1 did not start";
  c.peer(1).command("set 2 3 0 1");  // every 2 units, give up after 3 intervals
  c.peer(1).command("send 2 5 64 1");
  auto r = c.peer(1).waitForPrefix("result ", 5000);
  ASSERT_TRUE(r) << "no result for a message to a dead node:\n" << c.peer(1).transcript();
  EXPECT_EQ(field(*r, "handle"), 5);
  EXPECT_EQ(field(*r, "rc"), -1) << "a message nobody acknowledged was reported delivered";
  EXPECT_EQ(field(*r, "errno"), 110) << "expected ETIMEDOUT: " << *r;
  EXPECT_EQ(field(*r, "usecnt"), 0) << *r;
  // 800 ms is longer than the whole retry period of 3 intervals of 200 ms, so a second round of
  // retries ending in another result would be seen.
  c.peer(1).drain(800);
  EXPECT_EQ(resultsFor(c.peer(1), 5).size(), 1u) << "more than one final result:\n" << c.peer(1).transcript();
  c.peer(1).command("stats");
  auto s = c.peer(1).waitForPrefix("stats", 2000);
  ASSERT_TRUE(s);
  EXPECT_GE(field(*s, "retransmissions"), 1) << *s;
  // Three intervals of 200 ms leave room for the first sending and repeats at about 200 and 400
  // ms, with the failure at about 600 ms: two repeats at most.
  EXPECT_LE(field(*s, "retransmissions"), 2) << "sent more often than 3 intervals allow: " << *s;
  c.peer(1).command("waiting");
  auto w = c.peer(1).waitForPrefix("waiting", 2000);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, "waiting 0");
}

// The retry limit is left at its default here, unlike in the test above, because the sends must
// outlast the time node 2 is down.
TEST_P(BothForms, NodeDownThenBackGetsWhatWaitedForItOnce) {
  Cluster c({1, 2}, env({kFastClock}));
  ASSERT_TRUE(c.start({2})) << "node 1 did not start";
  for (int i = 1; i <= 3; ++i) c.peer(1).command("send 2 " + std::to_string(i) + " 100 " + std::to_string(i));
  // At 100 ms a unit this spans six units, time enough for several unanswered intervals before the
  // pending count is read.
  c.peer(1).drain(600);
  c.peer(1).command("waiting");
  auto w = c.peer(1).waitForPrefix("waiting", 2000);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, "waiting 3") << "sends to a down node must stay pending";
  EXPECT_TRUE(c.peer(1).lines("result ").empty()) << "a send to a down node ended before the node came back";

  // The node starts on the port it already has in the table, so node 1 can reach it without a new
  // table.
  ASSERT_TRUE(c.startNode(2)) << "node 2 did not start";
  ASSERT_TRUE(waitCount(c.peer(2), "recv ", 3, 5000)) << c.peer(2).transcript();
  ASSERT_TRUE(waitCount(c.peer(1), "result ", 3, 5000)) << c.peer(1).transcript();
  c.peer(2).drain(400);
  EXPECT_EQ(tagsReceived(c.peer(2)), iota(1, 3));

  // Node 2 restarts: the new instance gets new messages, none of the old ones.
  c.stopNode(2);
  // startNode puts a new Peer in place, whose list of lines is empty. The counts and tags below
  // therefore cover the new instance alone, and any of tags 1 to 3 seen again would break the
  // comparison.
  ASSERT_TRUE(c.startNode(2));
  c.peer(1).command("send 2 4 100 4");
  c.peer(1).command("send 2 5 100 5");
  ASSERT_TRUE(waitCount(c.peer(2), "recv ", 2, 5000)) << c.peer(2).transcript();
  c.peer(2).drain(400);
  EXPECT_EQ(tagsReceived(c.peer(2)), iota(4, 5)) << "restarted node 2 got old messages again or lost new ones";

  // Node 1 restarts: its new instance's messages are not taken for repeats.
  c.stopNode(1);
  ASSERT_TRUE(c.startNode(1));
  c.peer(1).command("send 2 6 100 6");
  // Node 2 was not restarted this time, so its lines still hold tags 4 and 5, and the third line
  // is the one from node 1's new instance.
  ASSERT_TRUE(waitCount(c.peer(2), "recv ", 3, 5000)) << "a restarted sender's message was dropped:\n"
                                                       << c.peer(2).transcript();
  EXPECT_EQ(tagsReceived(c.peer(2)), iota(4, 6));
  ASSERT_TRUE(c.peer(1).waitForPrefix("result ", 5000));
  // Node 1's lines began afresh with its restart. at(0) throws when the handle has no result,
  // which fails the test instead of reading past the end.
  EXPECT_EQ(field(resultsFor(c.peer(1), 6).at(0), "rc"), 0);
}

// Handle 11 is the one send left alone. Its arrival shows that node 2 does get what waited for it,
// so the absence of 10, 12 and 13 is the effect of the purge and not of a broken path.
TEST(PeerMessaging, PurgedSendsAreNeitherDeliveredNorReported) {
  Cluster c({1, 2, 3}, {kFastClock});
  ASSERT_TRUE(c.start({2})) << "nodes 1 and 3 did not start";
  // This reference stays valid because only node 2 is started later; starting node 1 again would
  // delete the object behind it.
  Peer& a = c.peer(1);
  for (int h : {10, 11, 12}) a.command("send 2 " + std::to_string(h) + " 100 " + std::to_string(h));
  a.command("mcast 13 100 13 2 3");  // node 3 answers, node 2 is down
  // The first result for handle 13 can only come from node 3. Waiting for it makes the purge meet
  // a multicast that is half finished: one copy reported, the other still pending.
  ASSERT_TRUE(a.waitFor([](const std::string& l) { return l.rfind("result ", 0) == 0 && field(l, "handle") == 13; },
                        5000))
      << a.transcript();
  a.command("purge 13");
  a.command("purge 10");
  a.command("purge 12");
  a.command("purge 999");  // nothing pending under that handle
  // This purge was sent last, so its reply is taken as the sign that the earlier ones are through.
  // Node 2 must not start before that, or it could be given a message about to be purged.
  ASSERT_TRUE(a.waitFor([](const std::string& l) { return l.rfind("purged handle=999", 0) == 0; }, 2000));
  EXPECT_EQ(a.lines("purged handle=999").at(0), "purged handle=999 rc=0 errno=0");
  // Counted after the purge replies and before node 2 starts. The result of node 3 for handle 13
  // is among these, so the loop below skips it.
  const size_t resultsBeforePurge = a.lines("result ").size();

  ASSERT_TRUE(c.startNode(2)) << "node 2 did not start";
  ASSERT_TRUE(waitCount(c.peer(2), "recv ", 1, 5000)) << c.peer(2).transcript();
  ASSERT_TRUE(a.waitFor([](const std::string& l) { return l.rfind("result ", 0) == 0 && field(l, "handle") == 11; },
                        5000))
      << a.transcript();
  // Handle 11 has its result by now; the extra time is for results of purged handles, which must
  // not come.
  a.drain(800);
  c.peer(2).drain(300);

  EXPECT_EQ(tagsReceived(c.peer(2)), std::vector<long>{11}) << "a purged message reached node 2";
  auto results = a.lines("result ");
  for (size_t i = resultsBeforePurge; i < results.size(); ++i)
    EXPECT_EQ(field(results[i], "handle"), 11) << "a result came for a purged handle: " << results[i];
  EXPECT_EQ(resultsFor(a, 13).size(), 1u) << "only node 3's result, from before the purge, may exist";
  expectCallbacksInsideCalls(a);
}

// The short retry limit makes node 4 fail after about 600 ms, while nodes 2 and 3 answer well
// before that. This is what fixes the order of the results and lets the test expect the failure
// last.
TEST(PeerMessaging, MulticastWithOneDeadDestinationReportsEachDestination) {
  Cluster c({1, 2, 3, 4}, {kFastClock});
  ASSERT_TRUE(c.start({4})) << "nodes 1 to 3 did not start";
  Peer& a = c.peer(1);
  a.command("set 2 3 0 1");
  a.command("mcast 20 1000 20 2 3 4 2");  // node 2 named twice: one destination
  ASSERT_TRUE(waitCount(a, "result ", 3, 6000)) << a.transcript();
  a.drain(800);
  auto r = resultsFor(a, 20);
  ASSERT_EQ(r.size(), 3u) << "one result per distinct destination expected:\n" << a.transcript();
  // Three results could still name one node twice. The node left out would then read as an empty
  // string here, its fields as -999999, and the checks on it would fail.
  std::map<long, std::string> byNode;
  // Kept in the order the results were printed, since the countdown 2, 1, 0 is a statement about
  // that order.
  std::vector<long> useCounts;
  for (auto& l : r) {
    byNode[field(l, "node")] = l;
    useCounts.push_back(field(l, "usecnt"));
  }
  EXPECT_EQ(useCounts, (std::vector<long>{2, 1, 0})) << "UseCnt must count down to one final result";
  EXPECT_EQ(field(byNode[2], "rc"), 0) << byNode[2];
  EXPECT_EQ(field(byNode[3], "rc"), 0) << byNode[3];
  EXPECT_EQ(field(byNode[4], "rc"), -1) << "the dead node's copy was reported delivered: " << byNode[4];
  EXPECT_EQ(field(byNode[4], "usecnt"), 0) << "the dead node's failure is the last of the three";
  c.peer(2).drain(200);
  c.peer(3).drain(200);
  // Node 2 was named twice in the command and must still get a single copy.
  EXPECT_EQ(tagsReceived(c.peer(2)), std::vector<long>{20});
  EXPECT_EQ(tagsReceived(c.peer(3)), std::vector<long>{20});
  expectCallbacksInsideCalls(a);
}

// A refusal is reported by the send call itself, in the "sent" line, and must be the only trace of
// it: no datagram to node 2 and no later result.
TEST(PeerMessaging, RefusedSendsLeaveNothingBehind) {
  Cluster c({1, 2});
  ASSERT_TRUE(c.start()) << "the peers did not start";
  struct Case {
    std::string command;
    long errnoValue;  // 0 = accepted
  } cases[] = {
      {"send 2 1 15001 1", 1003},   // longer than a message may be
      {"send 77 2 100 2", 1004},    // node not in the table
      {"send 4096 3 100 3", 1004},  // not a node number
      {"mcast 4 100 4 2 77", 1004}, // one bad destination refuses all
      {"send 2 5 15000 5", 0},      // the largest message
  };
  for (auto& k : cases) {
    c.peer(1).command(k.command);
    // Each command is answered by one "sent" line, and a wait moves past the line it returns, so
    // every round of the loop reads the answer to its own command.
    auto s = c.peer(1).waitForPrefix("sent ", 2000);
    ASSERT_TRUE(s) << k.command;
    EXPECT_EQ(field(*s, "rc"), k.errnoValue ? -1 : 0) << k.command << " -> " << *s;
    EXPECT_EQ(field(*s, "errno"), k.errnoValue) << k.command << " -> " << *s;
  }
  // The accepted send comes last on purpose. Delivery keeps the order of sending, so anything
  // wrongly sent to node 2 earlier would be listed ahead of tag 5.
  ASSERT_TRUE(waitCount(c.peer(2), "recv ", 1, 5000));
  c.peer(1).drain(500);
  c.peer(2).drain(300);
  EXPECT_EQ(tagsReceived(c.peer(2)), std::vector<long>{5}) << "a refused message was sent anyway";
  auto results = c.peer(1).lines("result ");
  // The count is asserted before results[0] is used, so an empty list ends the test here.
  ASSERT_EQ(results.size(), 1u) << "a refused send got a result:\n" << c.peer(1).transcript();
  EXPECT_EQ(field(results[0], "handle"), 5);
}

}  // namespace
}  // namespace kzprm::test
