// Guards one group daemon's part in a group's recovery: taking the lead when
// the leader fails, answering and counting RECOVER messages, resending on
// request, the low-water-mark rule, submissions kept across a failover (a
// second submission waits instead of being lost, a refused resend gives the
// message up), revival of a presumed-down member of the name-server group, the
// inactivity sync, and jobs that outlive their group.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "layer_fixture.h"
#include "pb_test_groups.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/pb_drive_mg_sent.h"
#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/broadcast/pb_settings.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_wire_codec.h"
#include "peergrpd/metagroup/mg_group.h"

using namespace pbtest;

namespace {

PBContainer* Message(EPBMessageType type, char tag) {
  auto* c = new PBContainer(1);
  c->PayloadAddr()[0] = static_cast<std::uint8_t>(tag);
  c->SetMessageType(type);
  return c;
}

std::vector<std::uint8_t> List(std::initializer_list<int> seqs) {
  std::vector<std::uint8_t> p(seqs.size() * 2);
  std::uint32_t i = 0;
  for (int s : seqs) pbWriteSequenceEntry(p.data(), i++, SequenceNum(static_cast<std::uint16_t>(s)), kHostByteOrder);
  return p;
}

// This daemon is node 2 of group 1 (members 1..5); node 1 leads.
class Failover : public LayerTest {
 public:
  void SetUp() override {
    LayerTest::SetUp();
    StartLayer(2, {1, 2, 3, 4, 5});
    g = Group({1, 2, 3, 4, 5});
    for (int s = 1; s <= 4; ++s) ReceiveBroadcast(g, 1, s, kNoAck);
    prm().sent.clear();
    upcalls.clear();
  }
  MGGroup* g = nullptr;
};

TEST_F(Failover, SecondMemberTakesTheLeadAndSolicitsTheOthers) {
  PBContainer* mine = Message(kSupplicantMessage, 'm');
  pbs_submit(g, mine);
  PBContainer* sticky = Message(kSupplicantMessage, 's');
  pbs_sticky_submit(g, sticky, 0);
  RemoveMember(g, 1);
  EXPECT_TRUE(g->weAreTheGL);
  EXPECT_TRUE(g->groupIsInRecovery);
  EXPECT_EQ(g->pendingRecoverCount, 3u);
  EXPECT_EQ(g->pendingMessage, nullptr) << "a new leader keeps no submission to itself";
  EXPECT_EQ(g->stickyMessages.numberOfElements(), 0);
  for (int n = 3; n <= 5; ++n) {
    EXPECT_TRUE(Member(g, n)->pendingRecover) << "node " << n;
    EXPECT_EQ(Member(g, n)->highWaterMark, g->lowWaterMark) << "node " << n;
  }
  ASSERT_NE(g->solicitRecoverTimer, nullptr);
  Advance(8000);
  EXPECT_EQ(prm().Sent(kSolicitRecover).size(), 3u) << "one SOLICIT-RECOVER per awaited member";

  // Two members are in step, one is behind and is given what it lacks.
  Receive(3, PeerMessage(Hdr(g, kRecover, 4, kNoAck)));
  Receive(4, PeerMessage(Hdr(g, kRecover, 4, kNoAck)));
  prm().sent.clear();
  Receive(5, PeerMessage(Hdr(g, kRecover, 2, kNoAck)));
  std::vector<int> resent;
  for (auto& m : prm().Sent(kSupplicantBroadcast)) resent.push_back(m.header().sequenceNumber.GetValue());
  EXPECT_EQ(resent, (std::vector<int>{3, 4})) << "node 5 was not sent what it lacked";
  EXPECT_TRUE(upcalls.empty()) << "recovery ended while node 5 was behind";
  Receive(5, PeerMessage(Hdr(g, kRecover, 4, kNoAck)));
  EXPECT_EQ(upcalls, (std::vector<std::string>{"recovered 1"}));
  EXPECT_FALSE(g->groupIsInRecovery);
  EXPECT_EQ(g->solicitRecoverTimer, nullptr);
  mine->DecrementReferenceCount();
  sticky->DecrementReferenceCount();
}

TEST_F(Failover, AMemberAheadOfTheNewLeaderIsAskedForWhatItHolds) {
  RemoveMember(g, 1);
  prm().sent.clear();
  Receive(3, PeerMessage(Hdr(g, kRecover, 6, kNoAck)));
  auto gimes = prm().Sent(kGimeMessage);
  ASSERT_EQ(gimes.size(), 1u);
  EXPECT_EQ(gimes[0].nodes, std::vector<int>{3});
  EXPECT_TRUE(Member(g, 3)->pendingRecover) << "a member ahead of the leader is not yet in step";
  // Its resend of broadcast 5 reaches the recovering leader, which starts over.
  ReceiveBroadcast(g, 3, 5, kNoAck);
  EXPECT_EQ(upcalls, (std::vector<std::string>{"in 1 3 5"}));
  EXPECT_EQ(g->highWaterMark.GetValue(), 5);
  EXPECT_EQ(g->pendingRecoverCount, 3u) << "every member owes a RECOVER again";
}

TEST_F(Failover, LastMemberLeftEndsRecoveryAtOnce) {
  MGGroup* pair = Group({1, 2}, 4);
  ReceiveBroadcast(pair, 1, 1, kNoAck);
  upcalls.clear();
  RemoveMember(pair, 1);
  EXPECT_TRUE(pair->weAreTheGL);
  RunJobs();
  EXPECT_EQ(upcalls, (std::vector<std::string>{"recovered 4"}));
  EXPECT_FALSE(pair->groupIsInRecovery);
}

TEST_F(Failover, AMemberKeepsItsSupplicantSubmissionForTheNewLeader) {
  // Node 3 leads in this view: node 2 is a plain member when node 1 fails.
  MGGroup* other = Group({1, 3, 2}, 6);
  ReceiveBroadcast(other, 1, 1, kNoAck);
  PBContainer* supp = Message(kSupplicantMessage, 'p');
  pbs_submit(other, supp);
  PBContainer* second = Message(kSupplicantMessage, 'q');
  pbs_submit(other, second);
  EXPECT_EQ(other->waitingSubmissions.numberOfElements(), 1)
      << "a second submission while one is pending used to be dropped";
  PBContainer* sticky1 = Message(kSupplicantMessage, 'a');
  PBContainer* sticky2 = Message(kSupplicantMessage, 'b');
  pbs_sticky_submit(other, sticky1, 0);
  pbs_sticky_submit(other, sticky2, 0);
  RemoveMember(other, 1);
  EXPECT_EQ(other->pendingMessage, supp) << "a supplicant submission must survive the leader";
  ASSERT_NE(other->reRecoverTimer, nullptr);
  prm().sent.clear();
  RunJobs();
  auto recovers = prm().Sent(kRecover);
  ASSERT_EQ(recovers.size(), 1u);
  EXPECT_EQ(recovers[0].nodes, std::vector<int>{3});
  prm().sent.clear();
  pbs_recovered(other);
  std::string order;
  for (auto& m : prm().Sent(kSupplicantMessage)) {
    EXPECT_EQ(m.nodes, std::vector<int>{3}) << "submissions must go to the new leader";
    order += static_cast<char>(m.bytes[16]);
  }
  EXPECT_EQ(order, "pab") << "the pending submission first, then the sticky ones in order";
  // The leader's broadcast answers the submission; the waiting one goes next.
  prm().sent.clear();
  ReceiveBroadcast(other, 3, 2, kNoAck);
  auto next = prm().Sent(kSupplicantMessage);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].bytes[16], 'q');
  for (PBContainer* c : {supp, second, sticky1, sticky2}) c->DecrementReferenceCount();
}

TEST_F(Failover, AMetagroupSubmissionDiesWithTheLeader) {
  MGGroup* other = Group({1, 3, 2}, 6);
  ReceiveBroadcast(other, 1, 1, kNoAck);
  PBContainer* mg = Message(kMetagroupMessage, 'm');
  pbs_submit(other, mg);
  RemoveMember(other, 1);
  EXPECT_EQ(other->pendingMessage, nullptr);
  mg->DecrementReferenceCount();
}

// A submission pending and one queued behind it when the leader fails: each
// is treated alike, a metagroup message dropped (its layer asks the new
// leader again), a supplicant one kept for the new leader, in order.
TEST_F(Failover, AQueuedSubmissionIsTreatedAsThePendingOneWhenTheLeaderFails) {
  struct Case {
    EPBMessageType pending, queued;
    const char* atRecovery;  // sent to the new leader by pbs_recovered
    const char* afterAnswer;  // sent once the new leader's broadcast answers it
  };
  const Case cases[] = {
      {kSupplicantMessage, kSupplicantMessage, "p", "q"},
      {kSupplicantMessage, kMetagroupMessage, "p", ""},
      {kMetagroupMessage, kSupplicantMessage, "q", ""},
      {kMetagroupMessage, kMetagroupMessage, "", ""},
  };
  int number = 6;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.pending == kMetagroupMessage ? "metagroup" : "supplicant") + " pending, " +
                 (k.queued == kMetagroupMessage ? "metagroup" : "supplicant") + " queued");
    // Node 3 leads after node 1: this daemon (node 2) stays a plain member.
    MGGroup* other = Group({1, 3, 2}, number++);
    ReceiveBroadcast(other, 1, 1, kNoAck);
    PBContainer* p = Message(k.pending, 'p');
    PBContainer* q = Message(k.queued, 'q');
    pbs_submit(other, p);
    pbs_submit(other, q);
    RemoveMember(other, 1);
    const int kept = (k.pending == kSupplicantMessage) + (k.queued == kSupplicantMessage);
    EXPECT_EQ((other->pendingMessage != nullptr) + other->waitingSubmissions.numberOfElements(), kept)
        << "what the failed leader leaves behind";
    auto sentTags = [&] {
      std::string tags;
      for (auto& m : prm().sent) {
        EPBMessageType t = m.header().messageType;
        if ((t == kSupplicantMessage || t == kMetagroupMessage) && m.header().group == other->currentGroupToken) {
          EXPECT_EQ(m.nodes, std::vector<int>{3}) << "a submission went elsewhere than to the new leader";
          tags += static_cast<char>(m.bytes[16]);
        }
      }
      prm().sent.clear();
      return tags;
    };
    prm().sent.clear();
    pbs_recovered(other);
    EXPECT_EQ(sentTags(), k.atRecovery);
    ReceiveBroadcast(other, 3, 2, kNoAck);
    EXPECT_EQ(sentTags(), k.afterAnswer);
    // Nothing waits behind a later submission any more.
    EXPECT_EQ(other->waitingSubmissions.numberOfElements(), 0);
    p->DecrementReferenceCount();
    q->DecrementReferenceCount();
  }
}

// A submission made while the failed leader's queued ones wait for the end
// of the recovery (the pending one was a metagroup message, dropped) goes out
// behind them, not ahead.
TEST_F(Failover, ASubmissionDuringTheRecoveryGoesBehindTheWaitingOnes) {
  MGGroup* other = Group({1, 3, 2}, 6);
  ReceiveBroadcast(other, 1, 1, kNoAck);
  PBContainer* mg = Message(kMetagroupMessage, 'm');
  PBContainer* first = Message(kSupplicantMessage, 'a');
  pbs_submit(other, mg);
  pbs_submit(other, first);
  RemoveMember(other, 1);
  ASSERT_EQ(other->pendingMessage, nullptr);
  PBContainer* later = Message(kSupplicantMessage, 'b');
  pbs_submit(other, later);
  EXPECT_EQ(other->pendingMessage, first) << "the later submission overtook the waiting one";
  auto sent = [&] {
    std::string tags;
    for (auto& m : prm().Sent(kSupplicantMessage)) tags += static_cast<char>(m.bytes[16]);
    prm().sent.clear();
    return tags;
  };
  prm().sent.clear();
  pbs_recovered(other);
  EXPECT_EQ(sent(), "a") << "at the end of the recovery";
  ReceiveBroadcast(other, 3, 2, kNoAck);
  EXPECT_EQ(sent(), "b") << "once the new leader's broadcast answered the first";
  for (PBContainer* c : {mg, first, later}) c->DecrementReferenceCount();
}

// While the group recovers, the pending supplicant message may be answered by
// a broadcast the new leader resends; a metagroup message queued behind it
// then waits for the end of the recovery instead of stopping the daemon.
TEST_F(Failover, AMetagroupSubmissionQueuedDuringRecoveryWaitsForItsEnd) {
  MGGroup* other = Group({1, 3, 2}, 6);
  ReceiveBroadcast(other, 1, 1, kNoAck);
  PBContainer* supp = Message(kSupplicantMessage, 's');
  pbs_submit(other, supp);
  RemoveMember(other, 1);
  ASSERT_TRUE(other->groupIsInRecovery);
  PBContainer* mg = Message(kMetagroupMessage, 'm');
  pbs_submit(other, mg);
  ReceiveBroadcast(other, 3, 2, kNoAck);
  EXPECT_EQ(other->pendingMessage, nullptr) << "the resent broadcast answers the supplicant message";
  EXPECT_EQ(other->waitingSubmissions.numberOfElements(), 1);
  prm().sent.clear();
  pbs_recovered(other);
  auto sent = prm().Sent(kMetagroupMessage);
  ASSERT_EQ(sent.size(), 1u) << "the waiting metagroup message did not go at the end of the recovery";
  EXPECT_EQ(sent[0].nodes, std::vector<int>{3});
  EXPECT_EQ(other->pendingMessage, mg);
  supp->DecrementReferenceCount();
  mg->DecrementReferenceCount();
}

// A resend the library refuses gives the submission up: the group keeps
// neither the message nor its job, and what waited behind it goes next.
TEST_F(Failover, ARefusedResendGivesTheSubmissionUp) {
  PBContainer* c = Message(kSupplicantMessage, 'r');
  pbs_submit(g, c);
  PBContainer* behind = Message(kSupplicantMessage, 'w');
  pbs_submit(g, behind);
  ASSERT_EQ(g->waitingSubmissions.numberOfElements(), 1);
  prm().sent.clear();
  prm().refusals = {EAGAIN};
  Advance(10000);
  EXPECT_EQ(LogCount("PrmSentTo() failed with rc = -1"), 1);
  EXPECT_NE(g->pendingMessage, c) << "the submission was kept after its refused resend";
  EXPECT_EQ(g->pendingMessage, behind) << "the submission waiting behind it did not go";
  auto sent = prm().Sent(kSupplicantMessage);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes[16], 'w');
  prm().sent.clear();
  Advance(10000);
  sent = prm().Sent(kSupplicantMessage);
  ASSERT_EQ(sent.size(), 1u) << "only the waiting submission is resent";
  EXPECT_EQ(sent[0].bytes[16], 'w');
  c->DecrementReferenceCount();
  behind->DecrementReferenceCount();
}

TEST_F(Failover, AnEarlierSendingCompletingLateLeavesTheNewerOneLinked) {
  PBContainer* c = Message(kSupplicantMessage, 't');
  pbs_submit(g, c);
  int first = prm().sent.back().handle;
  Advance(10000);  // another copy
  PBPendingType1* newer = g->pbPendingType1;
  ASSERT_NE(newer, nullptr);
  prm().Complete(first);
  RunJobs();
  EXPECT_EQ(g->pbPendingType1, newer) << "the group lost the link to its latest sending";
  // The group goes; the newer sending's result arrives afterwards.
  int second = prm().sent.back().handle;
  groups.erase(std::find(groups.begin(), groups.end(), g));
  g->decrementRefCount();
  prm().Complete(second);
  RunJobs();
  EXPECT_EQ(PBBasePendingObject::FromHandle(second), nullptr);
  c->DecrementReferenceCount();
}

class LeaderRecovery : public LayerTest {
 public:
  void SetUp() override {
    LayerTest::SetUp();
    StartLayer(1);
    g = Group({1, 2, 3});
  }
  void Broadcast(EPBAckFlag f) {
    PBContainer* c = Message(kSupplicantBroadcast, 'x');
    SequenceNum s;
    pbs_broadcast(g, c, f, s);
    c->DecrementReferenceCount();
  }
  // n broadcasts that went out (1..n), none of them awaited any more.
  void SendBroadcasts(int n) {
    for (int i = 0; i < n; ++i) {
      Broadcast(kNoAck);
      if (g->pendingBroadcast) pbs_cancel_broadcast(g);
    }
  }
  MGGroup* g = nullptr;
};

TEST_F(LeaderRecovery, LowWaterMarkIsTheLowestKnownHighWaterMark) {
  SendBroadcasts(15);
  g->lowWaterMark = SequenceNum(8);
  Member(g, 2)->highWaterMark = SequenceNum(10);
  Member(g, 3)->highWaterMark.makeAbsent();
  int cached = g->recoveryCache.numberOfElements();
  pbs_recalc_group_LWM(g);
  EXPECT_EQ(g->lowWaterMark.GetValue(), 8) << "a member of unknown HWM must hold the LWM";
  EXPECT_EQ(g->recoveryCache.numberOfElements(), cached);
  Member(g, 3)->highWaterMark = SequenceNum(12);
  pbs_recalc_group_LWM(g);
  EXPECT_EQ(g->lowWaterMark.GetValue(), 10);
  PBContainer* c = nullptr;
  EXPECT_FALSE(g->recoveryCache.lookup(SequenceNum(9), c));
  EXPECT_FALSE(g->recoveryCache.lookup(SequenceNum(10), c));
  EXPECT_TRUE(g->recoveryCache.lookup(SequenceNum(11), c));
}

TEST_F(LeaderRecovery, RetransmissionRequestResendsWhatTheListLacks) {
  SendBroadcasts(9);
  Member(g, 2)->highWaterMark = SequenceNum(5);
  prm().sent.clear();
  Receive(2, PeerMessage(Hdr(g, kSelectiveARQ, 5, kNoAck), 15, List({7})));
  std::vector<int> resent;
  for (auto& m : prm().Sent(kSupplicantBroadcast)) {
    resent.push_back(m.header().sequenceNumber.GetValue());
    EXPECT_EQ(m.nodes, std::vector<int>{2});
  }
  EXPECT_EQ(resent, (std::vector<int>{6, 8, 9})) << "7 is held by the member; the rest must be resent";
  EXPECT_EQ(LogCount("ARQ: supposedly has sn=[7]"), 1);
}

TEST_F(LeaderRecovery, ARequestFromBeyondTheLeadersMarkIsNoWalkRoundTheNumbers) {
  SendBroadcasts(9);
  Member(g, 2)->highWaterMark = SequenceNum(5);
  prm().sent.clear();
  // The member claims to hold 12, then 9, while the leader has sent up to 9:
  // once this walked round all 65535 numbers, a trace line for each.
  Receive(2, PeerMessage(Hdr(g, kSelectiveARQ, 12, kNoAck)));
  Receive(2, PeerMessage(Hdr(g, kSelectiveARQ, 9, kNoAck)));
  EXPECT_EQ(LogCount("ARQ: needs sn="), 0);
  EXPECT_EQ(LogCount("so there is nothing to resend"), 2);
  EXPECT_TRUE(prm().Sent(kSupplicantBroadcast).empty());
  // One behind the mark is still answered.
  Receive(2, PeerMessage(Hdr(g, kSelectiveARQ, 8, kNoAck)));
  ASSERT_EQ(prm().Sent(kSupplicantBroadcast).size(), 1u);
  EXPECT_EQ(prm().Sent(kSupplicantBroadcast)[0].header().sequenceNumber.GetValue(), 9);
}

TEST_F(LeaderRecovery, ResendRequestsAreAnsweredWhoeverAsks) {
  // This daemon as a member of another group: a leader in recovery asks the
  // member that resent it broadcasts for the ones still missing, and its
  // view of who leads may not be ours yet. An ARQ from a fellow member, and
  // a GIME from one that does not lead, are answered as the leader's are.
  MGGroup* other = Group({3, 1, 2}, 8);
  ReceiveBroadcast(other, 3, 1, kNoAck);
  ReceiveBroadcast(other, 3, 2, kNoAck);
  struct Case {
    int from;
    EPBMessageType kind;
  } cases[] = {{2, kSelectiveARQ}, {2, kGimeMessage}, {3, kGimeMessage}};
  for (const Case& c : cases) {
    prm().sent.clear();
    Receive(c.from, PeerMessage(Hdr(other, c.kind, 0, kNoAck)));
    std::vector<int> resent;
    for (auto& m : prm().Sent(kSupplicantBroadcast)) {
      resent.push_back(m.header().sequenceNumber.GetValue());
      EXPECT_EQ(m.nodes, std::vector<int>{c.from}) << "resent to another node than the one that asked";
    }
    EXPECT_EQ(resent, (std::vector<int>{1, 2})) << "request from node " << c.from << " of kind "
                                                << static_cast<int>(c.kind);
  }
  EXPECT_EQ(LogCount("Received a Selective ARQ and we are not the GL"), 1);
}

TEST_F(LeaderRecovery, QuietLeaderSyncsTheLatestBroadcast) {
  ::setenv("COHORTD_INACTIVITY_TIMER", "2", 1);
  PBReloadSettingsForTest();
  Broadcast(kNoAck);
  Advance(500);
  Broadcast(kNoAck);
  Member(g, 2)->highWaterMark = SequenceNum(2);  // node 2 acknowledged everything
  prm().sent.clear();
  Advance(1900);
  EXPECT_TRUE(prm().sent.empty()) << "the timer did not wait its full delay after the last broadcast";
  Advance(200);
  ASSERT_EQ(prm().sent.size(), 1u);
  EXPECT_EQ(prm().sent[0].nodes, std::vector<int>{3}) << "only unsynced members get the sync";
  EXPECT_EQ(prm().sent[0].header().ackFlag.ackFlag(), kAckRequired);
  EXPECT_EQ(prm().sent[0].header().sequenceNumber.GetValue(), 2);
  EXPECT_EQ(g->ackReason, kInternalSync);
  Receive(3, PeerMessage(Hdr(g, kAck, 2, kUnusedAckType)));
  EXPECT_EQ(g->lowWaterMark.GetValue(), 2);
  EXPECT_EQ(g->pendingBroadcast, nullptr);
}

// What an administrator reads after the short log has wrapped: a member's
// failure and the take-over it starts are kept in the long log as well.
TEST_F(LeaderRecovery, FailuresAndTheTakeOverAreInTheLongLog) {
  pbs_node_down(g, Member(g, 3));
  MGGroup* led = Group({2, 1, 3}, 5);
  pbs_node_down(led, Member(led, 2));
  EXPECT_TRUE(led->weAreTheGL);
  std::ifstream in(logDir + "/peergrpd.log.long");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string longLog = ss.str();
  for (const char* line : {"Node 3 down, G=", "Node 2 down, G=", "Dead GL=", "Going into recovery"})
    EXPECT_NE(longLog.find(line), std::string::npos) << line << " is not in the long log:\n" << longLog;
}

TEST_F(LeaderRecovery, ReturningNameServerNodeIsSolicitedAndRevived) {
  MGNodeInfo* three = Member(ns, 3);
  pbs_node_down(ns, three);
  three->nodeStatus = MGNodeInfo::kPresumedDown;
  three->nodeStatus = MGNodeInfo::kUnDown;
  prm().sent.clear();
  pbs_node_undown(ns, three);
  EXPECT_TRUE(ns->groupIsInRecovery);
  EXPECT_TRUE(three->lookingForRevival);
  auto solicits = prm().Sent(kSolicitRecover);
  ASSERT_EQ(solicits.size(), 1u);
  EXPECT_EQ(solicits[0].nodes, std::vector<int>{3});
  EXPECT_EQ(solicits[0].bytes.size(), 16u);
  Receive(3, PeerMessage(Hdr(ns, kRecover, 0, kNoAck)));
  EXPECT_EQ(upcalls, (std::vector<std::string>{"revived 3", "recovered 0"}));
  EXPECT_TRUE(ns->groupIsInRecovery) << "the name server ends its own group's recovery";
  EXPECT_FALSE(three->lookingForRevival);
}

TEST_F(LeaderRecovery, DriveMGSentNeverReachesADeletedGroup) {
  MGGroup* solo = Group({1}, 12);
  PBContainer* c = Message(kSupplicantBroadcast, 'z');
  SequenceNum s;
  pbs_broadcast(solo, c, kAckRequired, s);  // queues the up-calls as a job
  c->DecrementReferenceCount();
  groups.erase(std::find(groups.begin(), groups.end(), solo));
  solo->decrementRefCount();
  RunJobs();
  EXPECT_TRUE(upcalls.empty()) << "an up-call was made for a group that no longer exists";
}

TEST_F(LeaderRecovery, CrashedNodesPendingMessagesArePurged) {
  for (char t : {'1', '2', '3'}) {
    PBContainer* c = Message(kSupplicantMessage, t);
    pbs_send(g, 3, c);
    c->DecrementReferenceCount();
  }
  ASSERT_EQ(PBPendingMessage::pendingFor(3), 3);
  prm().Complete(prm().sent[0].handle);  // one result is queued, not yet delivered
  PBPendingMessage::removeAll(3);
  EXPECT_EQ(prm().purged.size(), 2u) << "only messages without a result are purged";
  EXPECT_EQ(PBPendingMessage::pendingFor(3), 0);
  RunJobs();  // the queued result went with its message
  PBPendingMessage::removeAll(3);
  EXPECT_EQ(prm().purged.size(), 2u);
}

}  // namespace
