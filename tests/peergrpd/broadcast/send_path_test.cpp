// Guards what one group daemon sends: lazy and immediate acknowledgements,
// the leader's broadcasts (its own acknowledgement requests, a leader alone,
// the rotation of rebroadcasts), counting answers and the up-calls that end a
// broadcast, refusals, the messaging library's results, and refused sends:
// traced and given up, never tried again, without stopping the daemon.
#include <gtest/gtest.h>

#include <cerrno>

#include "layer_fixture.h"
#include "pb_test_groups.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/broadcast/pb_prm_status.h"
#include "peergrpd/broadcast/pb_settings.h"
#include "peergrpd/broadcast/pb_upcalls.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/metagroup/mg_group.h"

using namespace pbtest;

namespace {

PBContainer* Message(EPBMessageType type) {
  auto* c = new PBContainer(4);
  c->PayloadAddr()[0] = 'a';
  c->PayloadAddr()[1] = 'b';
  c->PayloadAddr()[2] = 'c';
  c->PayloadAddr()[3] = 'd';
  c->SetMessageType(type);
  return c;
}

class Member : public LayerTest {
 public:
  void SetUp() override {
    LayerTest::SetUp();
    StartLayer(2);
    g = Group({1, 2, 3});
    ReceiveBroadcast(g, 1, 10, kNoAck);
    prm().sent.clear();
  }
  MGGroup* g = nullptr;
};

class Leader : public LayerTest {
 public:
  void SetUp() override {
    LayerTest::SetUp();
    StartLayer(1);
    g = Group({1, 2, 3});
  }
  SequenceNum Broadcast(EPBAckFlag flag, EPBMessageType type = kSupplicantBroadcast) {
    PBContainer* c = Message(type);
    SequenceNum s;
    pbs_broadcast(g, c, flag, s);
    c->DecrementReferenceCount();
    return s;
  }
  void Ack(int node, int seq) { Receive(node, PeerMessage(Hdr(g, kAck, seq, kUnusedAckType))); }
  MGGroup* g = nullptr;
};

TEST_F(Member, LazyAckWaitsHalfASecondAndAcknowledgesTheLatest) {
  ReceiveBroadcast(g, 1, 11, kResponseRequired);
  Advance(300);
  ReceiveBroadcast(g, 1, 12, kResponseRequired);
  Advance(150);
  EXPECT_TRUE(prm().Sent(kAck).empty()) << "acknowledged before 500 ms";
  Advance(100);
  auto acks = prm().Sent(kAck);
  ASSERT_EQ(acks.size(), 1u) << "one acknowledgement for both broadcasts";
  EXPECT_EQ(acks[0].header().sequenceNumber.GetValue(), 12) << "the acknowledgement must name the latest";
  Advance(1000);
  EXPECT_EQ(prm().Sent(kAck).size(), 1u);
}

TEST_F(Member, AckRequiredBringsAPendingLazyAckForward) {
  ReceiveBroadcast(g, 1, 11, kResponseRequired);
  Advance(100);
  ReceiveBroadcast(g, 1, 12, kAckRequired);
  RunJobs();
  auto acks = prm().Sent(kAck);
  ASSERT_EQ(acks.size(), 1u) << "kAckRequired must be acknowledged at once";
  EXPECT_EQ(acks[0].header().sequenceNumber.GetValue(), 12);
  // A later lazy request does not postpone an acknowledgement due at once.
  ReceiveBroadcast(g, 1, 13, kAckRequired);
  ReceiveBroadcast(g, 1, 14, kResponseRequired);
  RunJobs();
  ASSERT_EQ(prm().Sent(kAck).size(), 2u);
  EXPECT_EQ(prm().Sent(kAck)[1].header().sequenceNumber.GetValue(), 14);
}

TEST_F(Member, APointToPointSendCancelsTheLazyAck) {
  ReceiveBroadcast(g, 1, 11, kResponseRequired);
  PBContainer* c = Message(kSupplicantMessage);
  pbs_send(g, 3, c);  // not even to the leader
  c->DecrementReferenceCount();
  EXPECT_EQ(g->pbLazyAck, nullptr);
  Advance(1000);
  EXPECT_TRUE(prm().Sent(kAck).empty());
  auto msgs = prm().Sent(kSupplicantMessage);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].flags, 0ul) << "only the grovel group's sends carry the flag word";
  EXPECT_EQ(msgs[0].header().sequenceNumber.GetValue(), 11) << "the header carries our HWM";
  EXPECT_EQ(msgs[0].header().ackFlag.endian(), kPBHostEndian) << "the header must carry this host's byte order";
}

// Whatever the library's reason, a refused send is traced once, released,
// and not sent later: the layer's own resends cover it.
TEST_F(Member, ARefusedSendIsTracedAndGivenUp) {
  struct Case {
    const char* name;
    int refusal;
    bool ack;  // the refused message is the lazy ACK of a broadcast
  } cases[] = {
      {"no buffer space", ENOBUFS, false},
      {"not in the node table", 1004, false},
      {"an acknowledgement, try again", EAGAIN, true},
  };
  int seq = 11;
  for (const Case& k : cases) {
    prm().sent.clear();
    prm().refusals = {k.refusal};
    int before = LogCount("() failed with rc = -1");
    if (k.ack) {
      ReceiveBroadcast(g, 1, seq++, kAckRequired);
      RunJobs();
    } else {
      PBContainer* c = Message(kSupplicantMessage);
      pbs_send(g, 1, c);
      c->DecrementReferenceCount();
    }
    EXPECT_EQ(LogCount("() failed with rc = -1"), before + 1) << k.name;
    RunJobs();
    EXPECT_EQ(PBPendingMessage::pendingFor(1), 0) << k.name << ": a refused message must be released";
    Advance(5000);
    EXPECT_TRUE(prm().Sent(k.ack ? kAck : kSupplicantMessage).empty()) << k.name << ": the refused send was tried again";
  }
}

TEST_F(Member, NackIsNeverAnsweredWithANack) {
  PBContainer* ack = new PBContainer(0);
  PBMessageHeader h = Hdr(g, kAck, 10, kUnusedAckType);
  ack->SetHeader(h);
  pbs_NACK_this(1, ack, kPBUnknownGroup);
  EXPECT_TRUE(prm().Sent(kNack).empty());
  EXPECT_EQ(LogCount("Asked to nack a NACK -- ignoring request"), 1);
  pbs_NACK_this(1, ack, kPBImBacklevel);
  EXPECT_EQ(prm().Sent(kNack).size(), 1u) << "kPBImBacklevel is sent whatever the refused kind";
  ack->DecrementReferenceCount();
}

TEST_F(Leader, FifthUnconfirmedBroadcastAsksForAcknowledgements) {
  // One broadcast at a time, as the metagroup layer sends them: each ends
  // with MGSent when its multicast completes.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(Broadcast(kNoAck).GetValue(), i);
    EXPECT_EQ(g->ackReason, kNotExpectingAcks);
    prm().CompleteAll();
    RunJobs();
  }
  EXPECT_EQ(LayerTest::upcalls, (std::vector<std::string>{"sent 1", "sent 1", "sent 1", "sent 1"}));
  upcalls.clear();
  EXPECT_EQ(Broadcast(kNoAck).GetValue(), 5);
  EXPECT_EQ(g->ackReason, kAckHack);
  ASSERT_EQ(prm().sent.back().header().ackFlag.ackFlag(), kAckRequired);
  EXPECT_EQ(g->pendingAckCount, 2u);
  prm().CompleteAll();
  RunJobs();
  EXPECT_TRUE(upcalls.empty()) << "with acknowledgements forced, MGSent waits for them";
  Ack(2, 5);
  EXPECT_TRUE(upcalls.empty());
  Ack(3, 5);
  RunJobs();
  EXPECT_EQ(upcalls, (std::vector<std::string>{"sent 1"}));
  EXPECT_EQ(g->lowWaterMark.GetValue(), 5);
  EXPECT_EQ(g->recoveryCache.numberOfElements(), 0);
}

TEST_F(Leader, AckBelowThePendingNumberIsNotCounted) {
  Broadcast(kNoAck);
  Broadcast(kAckRequired);
  Ack(2, 1);
  EXPECT_EQ(g->pendingAckCount, 2u) << "an answer to an older broadcast was counted";
  Ack(2, 2);
  EXPECT_EQ(g->pendingAckCount, 1u);
  EXPECT_FALSE(pbtest::Member(g, 2)->pendingAck);
  EXPECT_TRUE(pbtest::Member(g, 3)->pendingAck);
}

TEST_F(Leader, NackOfANackableBroadcastEndsItAtOnce) {
  // The name-server group leads nackable broadcasts; here node 1 leads it.
  PBContainer* c = Message(kSupplicantBroadcast);
  SequenceNum s;
  pbs_broadcast(ns, c, kNackableBroadcast, s);
  c->DecrementReferenceCount();
  std::vector<std::uint8_t> payload(20);
  Receive(2, PeerMessage(Hdr(ns, kNack, s.GetValue(), kNackableBroadcast), 15, payload));
  RunJobs();
  EXPECT_EQ(upcalls.back(), "nack 0") << "one refusal must end a nackable broadcast";
  EXPECT_EQ(ns->pendingBroadcast, nullptr);
}

TEST_F(Leader, AloneTheLeaderSettlesABroadcastItself) {
  MGGroup* solo = Group({1}, 7);
  PBContainer* c = Message(kSupplicantBroadcast);
  SequenceNum s;
  pbs_broadcast(solo, c, kAckRequired, s);
  c->DecrementReferenceCount();
  EXPECT_TRUE(prm().sent.empty()) << "nobody to send to";
  EXPECT_EQ(solo->lowWaterMark, solo->highWaterMark);
  RunJobs();
  EXPECT_EQ(upcalls, (std::vector<std::string>{"sent 7", "ack 7"}));
}

TEST_F(Leader, RebroadcastGoesOnlyToTheMissingMembers) {
  ::setenv("COHORTD_REBROADCAST_NEXT_INTERVAL_MSECS", "200", 1);
  PBReloadSettingsForTest();
  Broadcast(kAckRequired);
  Ack(2, 1);
  prm().sent.clear();
  Advance(3100);  // the first rebroadcast comes after the configured interval at the latest
  ASSERT_FALSE(prm().sent.empty()) << "no rebroadcast for the member that did not acknowledge";
  EXPECT_EQ(prm().sent[0].nodes, std::vector<int>{3});
  EXPECT_GE(LogCount("Resent broadcast in"), 1);
  Ack(3, 1);
  RunJobs();
  EXPECT_EQ(upcalls, (std::vector<std::string>{"sent 1", "ack 1"}));
  EXPECT_EQ(g->rebroadcastTimer, nullptr);
}

// Other daemons' broadcasts can move the group's mark past the leader's own
// pending one (a peer's messages do it); the broadcast must still be resent,
// under its own number, and end when the missing member answers.
TEST_F(Leader, ABroadcastTheGroupMovedPastIsStillResentAndEnds) {
  SequenceNum s = Broadcast(kAckRequired);
  Ack(2, s.GetValue());
  g->highWaterMark = s + 2;
  prm().sent.clear();
  Advance(3100);
  ASSERT_NE(g->rebroadcastTimer, nullptr) << "the pending broadcast was left without its rebroadcast job";
  ASSERT_FALSE(prm().sent.empty()) << "the member that did not answer was not sent the broadcast again";
  EXPECT_EQ(prm().sent[0].nodes, std::vector<int>{3});
  EXPECT_EQ(prm().sent[0].header().sequenceNumber, s) << "the resent broadcast was renumbered";
  Ack(3, (s + 2).GetValue());
  RunJobs();
  EXPECT_EQ(g->pendingBroadcast, nullptr);
  EXPECT_EQ(g->rebroadcastTimer, nullptr);
  EXPECT_EQ(upcalls, (std::vector<std::string>{"sent 1", "ack 1"}));
}

TEST_F(Leader, ResultsOfTheLibraryReleaseWhatTheyTrack) {
  std::int32_t before = PBContainer::numberOfPBContainersDestructed;
  Broadcast(kNoAck);
  ASSERT_EQ(prm().sent.size(), 1u);
  int handle = prm().sent[0].handle;
  // An intermediate result (uses outstanding) changes nothing.
  pbs_prm_callback({2, handle, 0, 0, 1});
  RunJobs();
  EXPECT_TRUE(upcalls.empty());
  // A failed final result is traced and still ends the multicast.
  pbs_prm_callback({3, handle, 5, 110, 0});
  EXPECT_EQ(LogCount("PRM reported result with RC = 5"), 1);
  RunJobs();
  EXPECT_EQ(upcalls, (std::vector<std::string>{"sent 1"}));
  EXPECT_EQ(PBBasePendingObject::FromHandle(handle), nullptr);
  EXPECT_TRUE(prm().purged.empty()) << "a completed message must not be purged";
  // The container stays in the recovery cache only.
  EXPECT_EQ(PBContainer::numberOfPBContainersDestructed, before);
  EXPECT_EQ(g->recoveryCache.numberOfElements(), 1);
}

TEST_F(Leader, AResultForAForgottenHandleDoesNothing) {
  pbs_prm_callback({2, 0x7ABCDE, 0, 0, 0});
  RunJobs();
  EXPECT_TRUE(upcalls.empty());
}

TEST_F(Leader, LateCompletionOfAnEarlierMulticastDoesNotEndTheCurrentBroadcast) {
  Broadcast(kAckRequired);
  int first = prm().sent[0].handle;
  Advance(3100);  // a rebroadcast: a second multicast object for the same broadcast
  Ack(2, 1);
  Ack(3, 1);
  RunJobs();
  upcalls.clear();
  Broadcast(kNoAck);  // broadcast 2 owes MGSent
  prm().Complete(first);  // the first copy of broadcast 1 completes only now
  RunJobs();
  EXPECT_TRUE(upcalls.empty()) << "broadcast 2 was reported sent by broadcast 1's late result";
}

// The metagroup layer starts its next protocol from MGAck (phase 1 acked,
// then the commit). A broadcast that ended by its acknowledgements before the
// library reported its multicast complete leaves a job behind; that job must
// not report the next broadcast as sent while the library still holds it.
MGGroup* gChainGroup = nullptr;
void chainNextBroadcast(PBGroup* g) {
  LayerTest::upcalls.push_back("ack " + std::to_string(g->currentGroupToken.groupNum));
  if (g != gChainGroup) return;
  gChainGroup = nullptr;
  auto* c = Message(kMetagroupBroadcast);
  SequenceNum s;
  pbs_broadcast(g, c, kAckRequired, s);
  c->DecrementReferenceCount();
}

TEST_F(Leader, LeftoverJobOfAnAcknowledgedBroadcastLeavesTheNextOneAlone) {
  PBUpcalls up;
  up.MGSent = [](PBGroup* grp) { upcalls.push_back("sent " + std::to_string(grp->currentGroupToken.groupNum)); };
  up.MGAck = chainNextBroadcast;
  PBRegisterUpcalls(up);
  gChainGroup = g;
  Broadcast(kAckRequired, kMetagroupBroadcast);
  Ack(2, 1);
  Ack(3, 1);  // broadcast 1 ends by its acks, its multicast still with the library
  ASSERT_EQ(g->highWaterMark.GetValue(), 2) << "MGAck did not start the next broadcast";
  RunJobs();
  EXPECT_EQ(upcalls, (std::vector<std::string>{"sent 1", "ack 1"}))
      << "broadcast 2 was reported sent before the library had delivered it";
  EXPECT_TRUE(g->callMGSent) << "the MGSent owed for broadcast 2 was spent by broadcast 1's job";
  // Broadcast 2's multicast completes (broadcast 1's never reports): now it is sent.
  prm().Complete(prm().sent.back().handle);
  RunJobs();
  EXPECT_EQ(upcalls.back(), "sent 1");
  Ack(2, 2);
  Ack(3, 2);
  RunJobs();
  EXPECT_EQ(upcalls, (std::vector<std::string>{"sent 1", "ack 1", "sent 1", "ack 1"}));
  EXPECT_EQ(g->pendingBroadcast, nullptr);
}

TEST_F(Leader, NodesPerBroadcastRotatesRebroadcastBatches) {
  ::setenv("COHORTD_MAX_NODES_PER_BROADCAST", "5", 1);  // below 10 counts as 10
  PBReloadSettingsForTest();
  std::vector<int> members;
  for (int n = 1; n <= 31; ++n) members.push_back(n);
  MGGroup* big = Group(members, 9);
  PBContainer* c = Message(kSupplicantBroadcast);
  SequenceNum s;
  pbs_broadcast(big, c, kAckRequired, s);
  c->DecrementReferenceCount();
  ASSERT_EQ(prm().sent.back().nodes.size(), 30u) << "a send to all members is never split";
  prm().sent.clear();
  pbs_broadcast_to(big, big->pendingBroadcast, "Resent", kToMissingACKs);
  ASSERT_EQ(prm().sent.size(), 1u);
  EXPECT_EQ(prm().sent[0].nodes.size(), 10u);
  EXPECT_EQ(big->ring_head_node_number, prm().sent[0].nodes.back() + 1);
}

}  // namespace
