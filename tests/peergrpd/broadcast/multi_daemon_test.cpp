// Guards group broadcast between separate group-daemon processes on loopback:
// ordered, gap-free delivery to every member, delivery under message loss and
// reordering, recovery after the group leader dies, the inactivity sync and
// the controller's status text. Each host is a pbdriver process with its own
// node number and UDP port; node 1 leads the group, members are 1..N.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver_cluster.h"

using namespace std::chrono_literals;
using pbtest::CountLines;
using pbtest::Delivery;
using pbtest::DriverCluster;

namespace {

// Sequence numbers and payloads only: what every member must agree on.
std::vector<std::pair<int, std::string>> ordered(const std::vector<Delivery>& d) {
  std::vector<std::pair<int, std::string>> out;
  for (const auto& x : d) out.emplace_back(x.seq, x.payload);
  return out;
}

void expectGapFree(const std::vector<Delivery>& d, int first, int node) {
  std::set<std::string> payloads;
  for (std::size_t i = 0; i < d.size(); ++i) {
    ASSERT_EQ(d[i].seq, first + static_cast<int>(i))
        << "node " << node << " delivered broadcast " << d[i].seq << " where "
        << first + static_cast<int>(i) << " was due: a gap or a repeat in the group's order";
    ASSERT_TRUE(payloads.insert(d[i].payload).second)
        << "node " << node << " delivered \"" << d[i].payload << "\" twice";
  }
}

}  // namespace

// Hosts 1 (leader), 2, 3, 4: the leader broadcasts 1000 messages; every member
// delivers the same 1000, in order, and the leader's caches drain.
TEST(MultiDaemon, ThousandBroadcastsArriveIdenticalAndInOrder) {
  DriverCluster c(4);
  c.command(1, "broadcast 1000");
  for (int n = 1; n <= 4; ++n)
    ASSERT_TRUE(c.waitForDeliveries(n, 1000, 60s))
        << "node " << n << " delivered only " << c.deliveries(n).size() << " of 1000 broadcasts";
  auto leader = c.deliveries(1);
  expectGapFree(leader, 1, 1);
  for (int n = 2; n <= 4; ++n) {
    auto member = c.deliveries(n);
    expectGapFree(member, 1, n);
    EXPECT_EQ(ordered(member), ordered(leader)) << "node " << n << " saw another order than the leader sent";
  }
  // The last broadcasts are acknowledged when the leader asks for it: give the
  // low-water mark a moment to catch up.
  bool drained = false;
  for (int i = 0; i < 100 && !drained; ++i) {
    drained = c.stat(1, "lwm") == 1000 && c.stat(1, "recovery_cache") == 0;
    if (!drained) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(drained) << "leader's low-water mark stayed at " << c.stat(1, "lwm")
                       << " with " << c.stat(1, "recovery_cache") << " broadcasts cached";
  EXPECT_EQ(c.stat(1, "pending_objects"), 0) << "leader still tracks messages in the library";
  for (int n = 2; n <= 4; ++n) {
    EXPECT_EQ(c.stat(n, "future_cache"), 0) << "node " << n << " holds broadcasts ahead of a gap";
    // A member learns the leader's low-water mark from the next message; it
    // never holds more than the leader's unconfirmed window.
    EXPECT_LE(c.stat(n, "recovery_cache"), 5) << "node " << n << " keeps too many broadcasts";
    EXPECT_LE(c.stat(n, "containers_live"), 7) << "node " << n << " leaks message containers";
  }
}

// Hosts 1 (leader), 2, 3: the messaging library loses, duplicates and
// reorders datagrams, and the members lose some broadcasts after the library
// delivered them. Retransmission requests and rebroadcasts fill every gap;
// nothing is lost or delivered twice.
TEST(MultiDaemon, LossAndReorderingAreRepairedWithoutLossOrDuplicates) {
  DriverCluster c(3, {{"KZ_PRM_TEST_LOSS", "10"},
                      {"KZ_PRM_TEST_REORDER", "10"},
                      {"KZ_PRM_TEST_DUPLICATE", "5"},
                      {"KZ_PRM_TEST_TIME_UNIT_MS", "20"},
                      {"PBDRV_DROP_PERCENT", "5"},
                      {"COHORTD_INACTIVITY_TIMER", "1"},
                      {"COHORTD_REBROADCAST_NEXT_INTERVAL_MSECS", "200"}});
  c.command(1, "broadcast 300");
  for (int n = 1; n <= 3; ++n)
    ASSERT_TRUE(c.waitForDeliveries(n, 300, 90s))
        << "node " << n << " delivered only " << c.deliveries(n).size() << " of 300 broadcasts";
  auto leader = c.deliveries(1);
  for (int n = 2; n <= 3; ++n) {
    auto member = c.deliveries(n);
    expectGapFree(member, 1, n);
    EXPECT_EQ(ordered(member), ordered(leader)) << "node " << n << " disagrees with the leader";
  }
  int arqs = 0, dropped = 0;
  for (int n = 2; n <= 3; ++n) {
    arqs += CountLines(c.traceLog(n), " ARQ DRL=");
    for (auto& l : c.lines(n)) dropped += l == "U dropped-on-receipt";
  }
  ASSERT_GT(dropped, 0) << "the test lost no broadcast on receipt; it proves nothing";
  EXPECT_GT(arqs, 0) << "members never asked the leader for a missing broadcast";
  std::string gl = c.traceLog(1);
  EXPECT_GT(CountLines(gl, "a replacement copy of") + CountLines(gl, "Resent broadcast in") +
                CountLines(gl, "Synced broadcast in"),
            0)
      << "the leader never resent a broadcast";
  EXPECT_GT(c.stat(1, "prm_retransmissions"), 0) << "the messaging library never retransmitted";
}

// Hosts 1 (leader), 2, 3, 4: the leader stops answering; node 3 submits one
// message and two sticky messages; the leader is killed and the survivors
// learn it. Node 2 recovers the group and broadcasts the three submissions;
// the survivors' delivery logs agree.
TEST(MultiDaemon, NextMemberRecoversAndBroadcastsTheSubmissions) {
  DriverCluster c(4, {{"KZ_PRM_TEST_TIME_UNIT_MS", "20"}});
  c.command(1, "broadcast 20");
  for (int n = 1; n <= 4; ++n) ASSERT_TRUE(c.waitForDeliveries(n, 20, 20s)) << "node " << n;
  c.freeze(1);
  c.command(3, "submit s1 plain");
  c.command(3, "sticky k1 first");
  c.command(3, "sticky k2 second");
  ASSERT_TRUE(c.waitFor(3, [](auto& l) { return !l.empty() && l.back() == "U done sticky k2 second"; }, 5s));
  c.kill(1);
  c.command(2, "nodedown 1");
  // The new leader asks the others for their RECOVER at once: what it does
  // with their answers may follow the command's own line.
  ASSERT_TRUE(c.waitFor(2, [](auto& l) {
    for (auto& s : l)
      if (s.rfind("U done nodedown", 0) == 0) return true;
    return false;
  }, 5s));
  c.command(3, "nodedown 1");
  c.command(4, "nodedown 1");
  for (int n = 2; n <= 4; ++n)
    ASSERT_TRUE(c.waitForDeliveries(n, 24, 30s))
        << "node " << n << " delivered " << c.deliveries(n).size()
        << " broadcasts; expected the 20 of the old leader, the new leader's first and the 3 submissions";
  auto two = c.deliveries(2);
  for (int n = 3; n <= 4; ++n)
    EXPECT_EQ(ordered(c.deliveries(n)), ordered(two)) << "node " << n << " and node 2 disagree after the failover";
  expectGapFree(two, 1, 2);
  std::multiset<std::string> tail;
  for (std::size_t i = 21; i < two.size(); ++i) tail.insert(two[i].payload);
  EXPECT_EQ(tail.count("3 s1 plain"), 1u) << "the plain submission was not broadcast exactly once";
  EXPECT_EQ(tail.count("3 k1 first"), 1u) << "sticky k1 was not broadcast exactly once";
  EXPECT_EQ(tail.count("3 k2 second"), 1u) << "sticky k2 was not broadcast exactly once";
  for (std::size_t i = 21; i < two.size(); ++i)
    EXPECT_EQ(two[i].source, 2) << "broadcast " << two[i].seq << " did not come from the new leader";
  EXPECT_TRUE(c.waitFor(2, [](auto& l) {
    for (auto& s : l)
      if (s == "U recovered-as-leader 1") return true;
    return false;
  }, 1s)) << "node 2 never finished recovering the group";
}

// Hosts 1 (leader), 2, 3: two unacknowledged broadcasts leave the leader
// unsure; after the inactivity time it resends the latest with an
// acknowledgement required, and its low-water mark catches up.
TEST(MultiDaemon, QuietLeaderSyncsItsLastBroadcast) {
  DriverCluster c(3, {{"COHORTD_INACTIVITY_TIMER", "1"}});
  c.command(1, "broadcast 2");
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(c.waitForDeliveries(n, 2, 10s)) << "node " << n;
  bool synced = false;
  for (int i = 0; i < 100 && !synced; ++i) {
    synced = c.stat(1, "lwm") == 2;
    if (!synced) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(synced) << "the leader's low-water mark stayed at " << c.stat(1, "lwm");
  EXPECT_GE(CountLines(c.traceLog(1), "Synced broadcast in"), 1)
      << "the leader never resent its last broadcast after the quiet period";
  for (int n = 2; n <= 3; ++n) EXPECT_EQ(c.deliveries(n).size(), 2u) << "node " << n << " delivered a sync twice";
}

// Hosts 1 (leader), 2, 3: node 3 is frozen while the leader waits for
// acknowledgements; the status request shows the wait, then the settled state.
TEST(MultiDaemon, StatusRequestShowsWaterMarksAndOutstandingAcks) {
  DriverCluster c(3);
  c.command(1, "broadcast 3");
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(c.waitForDeliveries(n, 3, 10s)) << "node " << n;
  // The members acknowledge the third broadcast lazily (after 500 ms).
  bool acked = false;
  for (int i = 0; i < 100 && !acked; ++i) {
    acked = c.stat(1, "lwm") == 3;
    if (!acked) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(acked) << "the members never acknowledged the first three broadcasts";
  c.freeze(3);
  c.command(1, "broadcast 1 ack");
  ASSERT_TRUE(c.waitForDeliveries(2, 4, 10s));
  std::string waiting;
  for (int i = 0; i < 50; ++i) {
    waiting = c.request(1, "status", "status");
    if (waiting.find("pendingAckCount=1") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(waiting.find("1.1 pbtestgroup: HWM 4 LWM 3 weAreTheGL  \n"), std::string::npos) << waiting;
  EXPECT_NE(waiting.find(" pendingBroadcast  pendingAckCount=1 kType4Broadcast  pendingRecoverCount=0\n"),
            std::string::npos)
      << waiting;
  EXPECT_NE(waiting.find("\t3: HWM=3: lastType1=3 pendingAck   \n"), std::string::npos) << waiting;
  EXPECT_NE(waiting.find("\t2: HWM=4: lastType1=3   \n"), std::string::npos) << waiting;

  std::string member = c.request(2, "status", "status");
  EXPECT_NE(member.find("1.1 pbtestgroup: HWM 4 LWM 3  \n"), std::string::npos) << member;
  EXPECT_NE(member.find("  pendingAckCount=0 kNotExpectingAcks  pendingRecoverCount=0\n"), std::string::npos)
      << member;
}

// Hosts 1 (leader), 2, 3: node 3 is killed while the leader broadcasts; the
// leader waits for it until the survivors learn of the failure, then goes on.
TEST(MultiDaemon, MemberFailureStopsTheWaitOnceItIsKnown) {
  DriverCluster c(3, {{"KZ_PRM_TEST_TIME_UNIT_MS", "20"}});
  c.command(1, "broadcast 10");
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(c.waitForDeliveries(n, 10, 10s)) << "node " << n;
  c.kill(3);
  c.command(1, "broadcast 1");
  c.command(1, "broadcast 9 ack");
  ASSERT_TRUE(c.waitForDeliveries(2, 11, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(c.deliveries(2).size(), 11u) << "the leader went on before it knew node 3's fate";
  c.command(1, "nodedown 3");
  c.command(2, "nodedown 3");
  ASSERT_TRUE(c.waitForDeliveries(2, 20, 10s))
      << "after node 3's failure node 2 delivered only " << c.deliveries(2).size() << " of 20";
  expectGapFree(c.deliveries(2), 1, 2);
  EXPECT_EQ(ordered(c.deliveries(2)), ordered(c.deliveries(1)));
}

// Hosts 1 (leader; its messaging library loses half of the datagrams it
// sends), 2, 3: one broadcast at a time, the link idle in between. A lost
// datagram is sent again within the library's retry interval (one second,
// counted as 100 ms here), not only when the daemon's 15-second redrive of
// the library comes round.
TEST(MultiDaemon, LostDatagramOnAnIdleLinkIsResentWithinTheRetryInterval) {
  DriverCluster c(3, {{"KZ_PRM_TEST_TIME_UNIT_MS", "100"}}, 0xE1F, {{1, {{"KZ_PRM_TEST_LOSS", "50"}}}});
  constexpr int kBroadcasts = 8;
  for (int i = 1; i <= kBroadcasts; ++i) {
    c.command(1, "broadcast 1");
    for (int n = 2; n <= 3; ++n)
      ASSERT_TRUE(c.waitForDeliveries(n, static_cast<std::size_t>(i), 20s))
          << "node " << n << " never received broadcast " << i;
    std::this_thread::sleep_for(300ms);  // nothing else moves on the link
  }
  auto sent = c.deliveries(1);
  ASSERT_EQ(sent.size(), static_cast<std::size_t>(kBroadcasts));
  long long worst = 0;
  int worstSeq = 0, worstNode = 0;
  for (int n = 2; n <= 3; ++n) {
    auto got = c.deliveries(n);
    expectGapFree(got, 1, n);
    for (const auto& d : got) {
      long long waited = d.micros - sent[static_cast<std::size_t>(d.seq - 1)].micros;
      if (waited > worst) {
        worst = waited;
        worstSeq = d.seq;
        worstNode = n;
      }
    }
  }
  ASSERT_GT(c.stat(1, "prm_fault_dropped"), 0) << "the leader's library lost nothing; the test proves nothing";
  EXPECT_GT(c.stat(1, "prm_retransmissions"), 0) << "the leader's library never sent a datagram again";
  EXPECT_LT(worst, 2000000) << "broadcast " << worstSeq << " reached node " << worstNode << " only after "
                            << worst / 1000 << " ms on an idle link: the lost datagram waited for the redrive";
}
