// Guards the grace periods: a member's grace request granted by its leader comes back
// to the client as granted and holds back the death of a member until the grace ends;
// the daemon-wide grace period after a refresh postpones node reachability (and
// extends when asked again); a grace of hours or days is granted and carried whole to
// every member; a request the leader never takes times out, one from outside the
// leader's group is ignored; a request still pending when its offset is
// re-initialised is answered as failed.
#include <gtest/gtest.h>

#include <cstring>

#include "conn_sim.h"
#include "pulsard/protocol/aux_record.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/protocol/packet_codec.h"
#include "hb_common/util/byte_cursor.h"

namespace {

using csim::World;

double secs(csim::usec u) { return static_cast<double>(u) / 1e6; }

csim::Options small_cluster(int nodes) {
  csim::Options o;
  o.nodes = nodes;
  o.heartbeat_interval = timeval{1, 0};
  o.sensitivity = 4;
  return o;
}

// What the services do for a client's adapter grace request on offset 0 of node i.
void client_asks_grace(World& w, int i, int seconds, GraceClient client) {
  w.with_node(i, [&](ProtocolEngine&, ConnectivityLayer& l) {
    EXPECT_EQ(l.grace().adapter_grace(0, client, seconds), GraceStart::kPending);
  });
}

const csim::GraceAnswerRecord* answer_for(World& w, GraceClient client) {
  for (const auto& a : w.grace_answers())
    if (a.client == client) return &a;
  return nullptr;
}

// The leader never hears a grace request: it stays pending.
void lose_grace_requests(World& w) {
  w.drop_filter = [](const sim::WirePacket& p) { return p.kind == GRACE_REQUEST; };
}

bool stable_for_a_while(World& w) {
  if (!w.run_until([&] { return w.converged(); }, 120)) return false;
  w.run_for(15);  // longer than the unstable interval: the leader accepts requests
  return w.converged();
}

TEST(GracePeriods, GrantedGraceHoldsBackAMembersDeathUntilItEnds) {
  World w(small_cluster(4));
  w.start_all();
  ASSERT_TRUE(stable_for_a_while(w)) << w.log_tail(3);
  const csim::usec asked = w.now();
  client_asks_grace(w, 0, 30, 4242);
  ASSERT_TRUE(w.run_until([&] { return answer_for(w, 4242) != nullptr; }, 10))
      << "the client's grace request was never answered; leader log:\n" << w.log_tail(3);
  EXPECT_EQ(answer_for(w, 4242)->answer, GraceAnswer::kGranted);
  EXPECT_TRUE(deadline_running(w.state(1).Treach_grace)) << "the grant did not reach the other members";
  // A shorter request while the grace runs is granted at once, without a message.
  w.with_node(1, [&](ProtocolEngine&, ConnectivityLayer& l) {
    EXPECT_EQ(l.grace().adapter_grace(0, 4343, 10), GraceStart::kGrantedNow);
  });
  ASSERT_NE(answer_for(w, 4343), nullptr) << "a grant at once left the client without its answer";
  EXPECT_EQ(answer_for(w, 4343)->answer, GraceAnswer::kGranted);

  const csim::usec killed = w.now();
  w.kill_node(1);  // node number 2 goes silent while the grace runs
  w.run_for(20);
  for (int i : {0, 2, 3})
    EXPECT_EQ(w.first_node_event(i, Hb_Death, 2, killed), nullptr)
        << "node " << i << " reported node 2 dead " << secs(w.now() - killed) << " s in, inside the grace";
  ASSERT_TRUE(w.run_until(
      [&] {
        for (int i : {0, 2, 3})
          if (w.first_node_event(i, Hb_Death, 2, killed) == nullptr) return false;
        return true;
      },
      60))
      << "the death was never reported after the grace ended; leader log:\n" << w.log_tail(3);
  const double after = secs(w.first_node_event(3, Hb_Death, 2, killed)->at - asked);
  EXPECT_GE(after, 28.0) << "the death was reported " << after << " s after a 30 s grace began";
}

// The client side takes any period a root client asks, and the leader and the
// members must take it too: a longer period ignored by one of them leaves the
// client's request to time out.
TEST(GracePeriods, GracesOfHoursAndDaysAreGrantedAndCarriedWholeToEveryMember) {
  for (int seconds : {7200, 90000}) {
    SCOPED_TRACE(seconds);
    World w(small_cluster(4));
    w.start_all();
    ASSERT_TRUE(stable_for_a_while(w)) << w.log_tail(3);
    client_asks_grace(w, 0, seconds, 4747);
    ASSERT_TRUE(w.run_until([&] { return answer_for(w, 4747) != nullptr; }, 10))
        << "the request was never answered; leader log:\n" << w.log_tail(3);
    EXPECT_EQ(answer_for(w, 4747)->answer, GraceAnswer::kGranted);
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(deadline_running(w.state(i).Treach_grace)) << "node " << i;
      // What is left of it when the commit arrives: the request's end (2 s before the
      // asked period) is covered.
      EXPECT_GE(w.state(i).Treach_grace_interval.tv_sec, seconds - 2) << "node " << i << " runs a shorter grace";
      EXPECT_LE(w.state(i).Treach_grace_interval.tv_sec, seconds) << "node " << i;
    }
  }
}

TEST(GracePeriods, UnansweredRequestsTimeOutAndRequestsFromOutsideTheGroupAreIgnored) {
  World w(small_cluster(4));
  w.start_all();
  ASSERT_TRUE(stable_for_a_while(w)) << w.log_tail(3);
  lose_grace_requests(w);
  client_asks_grace(w, 0, 120, 5151);
  // Re-sent every 10 s, MAX_PTC_RETRY x 120 / 10 times, then timed out.
  ASSERT_TRUE(w.run_until([&] { return answer_for(w, 5151) != nullptr; }, 400)) << "the client was never answered";
  EXPECT_EQ(answer_for(w, 5151)->answer, GraceAnswer::kTimedOut);
  w.drop_filter = nullptr;

  // Node 1 is cut off and the others re-form without it; then a GRACE_REQUEST from
  // node 1's adapter, claiming the leader's group, reaches the leader.
  w.partition({0});
  ASSERT_TRUE(w.run_until([&] { return w.state(3).my_group.last_id == 2 && w.state(3).my_gstatus == Hb_Group_Stable; },
                          90))
      << w.log_tail(3);
  w.run_for(15);
  packet_str p{};
  p.kind = GRACE_REQUEST;
  p.vers = kDaemonVersion;
  p.from_id = w.adapter_id(0);
  p.from_group = w.state(3).my_gid;
  p.to_id = w.adapter_id(3);
  p.to_group = p.from_group;
  p.origin.server.machinesId = 7;
  p.origin.server.machinesInst = 1;
  ByteWriter bw(p.message, 16, kHostOrder);
  append_aux_grace_interval(bw, timeval{30, 0});
  p.len = 16;
  std::vector<std::uint8_t> bytes(PACKET_HEADER_SIZE + 16);
  bytes.resize(encode_packet(p, kHostOrder, bytes.data(), bytes.size()));
  const GSgid_t before = w.state(3).my_gid;
  w.inject(3, bytes, w.address(0));
  w.run_for(5);
  EXPECT_FALSE(deadline_running(w.state(3).Treach_grace)) << "the leader granted a grace to an adapter outside its group";
  EXPECT_EQ(w.state(3).my_gid, before) << "a non-member's request made the leader commit again";
}

// A pending request does not outlive the group it was asked of: the offset
// re-initialised (as a refresh does, reason Init, or a dissolve) answers it as
// failed at once, and nothing is re-sent or answered for it afterwards.
TEST(GracePeriods, ARequestPendingWhenItsOffsetIsReinitialisedIsAnsweredFailed) {
  for (InitReason reason : {Init, ReEnabled, Dissolve}) {
    SCOPED_TRACE(reason);
    World w(small_cluster(4));
    w.start_all();
    ASSERT_TRUE(stable_for_a_while(w)) << w.log_tail(3);
    lose_grace_requests(w);
    client_asks_grace(w, 0, 120, 6161);
    w.run_for(2);
    ASSERT_EQ(answer_for(w, 6161), nullptr) << "the request was answered before the re-initialisation";
    w.with_node(0, [&](ProtocolEngine& e, ConnectivityLayer&) {
      e.set_current_offset(0);
      e.initialize_state(reason);
    });
    ASSERT_NE(answer_for(w, 6161), nullptr) << "the re-initialisation left the client's request unanswered";
    EXPECT_EQ(answer_for(w, 6161)->answer, GraceAnswer::kFailed);
    EXPECT_TRUE(w.state(0).graceList.empty());
    w.run_for(60);
    EXPECT_EQ(w.grace_answers().size(), 1u) << "the request was answered again after its offset was re-initialised";
  }
}

TEST(GracePeriods, DaemonWideGracePostponesReachabilityAndExtends) {
  World w(small_cluster(3));
  w.start_all();
  ASSERT_TRUE(stable_for_a_while(w)) << w.log_tail(2);
  const csim::usec start = w.now();
  w.with_node(0, [](ProtocolEngine&, ConnectivityLayer& l) { l.grace().set_grace_period(timeval{20, 0}); });
  EXPECT_TRUE(w.layer(0).grace().is_in_grace_period());
  w.run_for(5);
  w.with_node(0, [](ProtocolEngine&, ConnectivityLayer& l) { l.grace().set_grace_period(timeval{20, 0}); });
  const csim::usec killed = w.now();
  w.kill_node(2);
  w.run_until([&] { return !w.layer(0).grace().is_in_grace_period(); }, 60);
  const double ended = secs(w.now() - start);
  EXPECT_GE(ended, 40.0) << "the extended grace period ended after " << ended << " s";
  EXPECT_LE(ended, 42.0) << "the extended grace period ended after " << ended << " s";
  const csim::NodeEvent* death = w.first_node_event(0, Hb_Death, 3, killed);
  if (death != nullptr) {
    EXPECT_GE(secs(death->at - start), 40.0) << "node 3's death was computed inside the grace period";
  }
  ASSERT_TRUE(w.run_until([&] { return w.first_node_event(0, Hb_Death, 3, killed) != nullptr; }, 60))
      << "node 3's death was never reported after the grace period; log:\n" << w.log_tail(0);
}

}  // namespace
