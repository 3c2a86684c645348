// Guards the metagroup protocols of one group daemon, driven message by
// message over the broadcast layer's in-process messaging double: founding a
// group, the leader's two-phase insertion and its scheduler order (deletions,
// insertions, the parked broadcast), deletion requests accepted only from
// members and done messages only for a deletion asked for, the name-server reports after
// the sequence numbers wrap, deferred work of a destroyed group, malformed
// broadcasts dropped, the kill-off of an interrupted insertion, the order of
// the reports of a new member that leads at the commit, the join
// retry and the delayed self-delete; the report of members that have not
// acknowledged leaves out the name-server group's failed members. Other
// nodes are only messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_prm.h"
#include "group_layer_recorder.h"
#include "layer_fixture.h"
#include "ns_stand_in.h"
#include "pb_test_groups.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_wire_codec.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_broadcast.h"
#include "peergrpd/metagroup/protocol/mg_delayed_callbacks.h"
#include "peergrpd/metagroup/protocol/mg_deletion.h"
#include "peergrpd/metagroup/protocol/mg_insertion.h"
#include "peergrpd/metagroup/protocol/mg_join.h"
#include "peergrpd/metagroup/protocol/mg_messages.h"
#include "peergrpd/metagroup/wire/mg_wire_codec.h"
#include "peergrpd/runtime/monotonic_clock.h"

using Bytes = std::vector<std::uint8_t>;
using mgtest::NameServerStandIn;
using mgtest::SGroupFor;

namespace {

Bytes p1Payload(const std::vector<std::uint16_t>& oldNodes, const std::vector<std::uint16_t>& newNodes) {
  MGInsertP1 p;
  p.oldNodes = oldNodes;
  p.newNodes = newNodes;
  Bytes b(mgwire::InsertP1Length(false, static_cast<std::uint32_t>(oldNodes.size()),
                                 static_cast<std::uint32_t>(newNodes.size())));
  mgWriteInsertP1(b.data(), p, false, kHostByteOrder);
  return b;
}

Bytes deletePayload(std::uint16_t sender, const std::vector<std::uint16_t>& nodes) {
  MGDeletePayload d;
  d.sender = sender;
  d.nodes = nodes;
  Bytes b(mgwire::DeleteLength(static_cast<std::uint32_t>(nodes.size())));
  mgWriteDelete(b.data(), d, kHostByteOrder);
  return b;
}

class MetagroupLayer : public pbtest::LayerTest {
 public:
  void SetUp() override {
    LayerTest::SetUp();
    events.clear();
  }
  void TearDown() override {
    LayerTest::TearDown();
    // The groups this daemon joined stay in the layer's list (and would be
    // "already inserted" in the next case) until the list is emptied.
    MGGroup::initialize();
  }

  // This daemon is node `me` of a domain of nodes 1..7.
  void Start(int me) {
    StartLayer(me, {1, 2, 3, 4, 5, 6, 7});
    ns->MGData.justCreated = 0;
    ns->MGData.resendLookupOnGLFailure = 0;
    NameServerStandIn& stand = NameServerStandIn::Get();
    stand.log = [](const std::string& l) { events.push_back("N " + l); };
    stand.Attach(ns);
    mgtest::RegisterGroupLayerRecorder([](const std::string& l) { events.push_back(l); });
  }

  MGGroup* Join(const std::string& name, int num, int gl, ELookup kind = kProvider) {
    NameServerStandIn::Get().SetEntry(name, num, gl);
    MGGroup* g = MGInsertSelf(name.c_str(), kind, SGroupFor(name));
    RunJobs();
    return g;
  }

  // A broadcast of node src in g.
  void Bcast(MGGroup* g, int src, int seq, EMGMessageType type, const Bytes& payload, EPBAckFlag flag = kAckRequired,
             int lwm = 0) {
    Receive(src, pbtest::PeerMessage(Hdr(g, kMetagroupBroadcast, seq, flag, lwm), 15, payload, kHostByteOrder, type));
    RunJobs();
  }
  // A point-to-point metagroup message of node src in g.
  void Msg(MGGroup* g, int src, EMGMessageType type) {
    int seq = g->highWaterMark.isAbsent() ? -1 : g->highWaterMark.GetValue();
    Receive(src, pbtest::PeerMessage(Hdr(g, kMetagroupMessage, seq, kUnusedAckType, 0), 15, {}, kHostByteOrder, type));
    RunJobs();
  }
  // Every member but this node acknowledges the group's latest broadcast.
  void AckAll(MGGroup* g) {
    std::vector<int> others;
    g->nodeInfoList.forEach([&](MGNodeInfo* n) {
      if (n->nodeNum != gMyNodeId.nodeNum) others.push_back(n->nodeNum);
    });
    int seq = g->highWaterMark.GetValue();
    for (int n : others) Receive(n, pbtest::PeerMessage(Hdr(g, kAck, seq, kUnusedAckType, 0)));
    RunJobs();
  }
  // The library's final results for everything sent, and the jobs they start.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      prm().CompleteAll();
      RunJobs();
    }
  }
  // Founds `name` on this node and takes the others in, one phase 1 each.
  MGGroup* Found(const std::string& name, int num, const std::vector<int>& others) {
    MGGroup* g = Join(name, num, gMyNodeId.nodeNum);
    for (int n : others) {
      Msg(g, n, kInsertRequest);
      AckAll(g);
      Settle();
    }
    return g;
  }

  // The metagroup and group-layer broadcasts sent so far: "P1 old/new",
  // "commit", "abort", "delete nodes", "supp text".
  std::vector<std::string> Broadcasts() const {
    std::vector<std::string> out;
    for (const auto& m : pbtest::FakePrm::Get().sent) {
      PBMessageHeader h = m.header();
      if (h.messageType == kSupplicantBroadcast) {
        out.push_back("supp " + std::string(m.bytes.begin() + 16, m.bytes.end()));
        continue;
      }
      if (h.messageType != kMetagroupBroadcast) continue;
      std::uint32_t len = static_cast<std::uint32_t>(m.bytes.size() - 16);
      const std::uint8_t* p = m.bytes.data() + 16;
      switch (m.bytes[14]) {
        case kInsertBcastP1: {
          MGInsertP1 x;
          mgReadInsertP1(p, len, false, kHostByteOrder, &x);
          std::string s = "P1";
          for (auto n : x.oldNodes) s += " " + std::to_string(n);
          s += " /";
          for (auto n : x.newNodes) s += " " + std::to_string(n);
          out.push_back(s);
          break;
        }
        case kInsertCommit: out.push_back("commit"); break;
        case kInsertAbortMG: out.push_back("abort"); break;
        case kDeleteBcast: {
          MGDeletePayload d;
          mgReadDelete(p, len, kHostByteOrder, &d);
          std::string s = "delete";
          for (auto n : d.nodes) s += " " + std::to_string(n);
          out.push_back(s);
          break;
        }
        default: out.push_back("mg " + std::to_string(m.bytes[14])); break;
      }
    }
    return out;
  }
  // Point-to-point metagroup messages sent: "<type> to <node>".
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& m : pbtest::FakePrm::Get().Sent(kMetagroupMessage))
      out.push_back(std::to_string(m.bytes[14]) + " to " + std::to_string(m.nodes.front()));
    return out;
  }
  std::vector<int> MembersOf(MGGroup* g) {
    std::vector<int> out;
    g->nodeInfoList.forEach([&](MGNodeInfo* n) { out.push_back(n->nodeNum); });
    return out;
  }
  int Count(const std::string& event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }

  static std::vector<std::string> events;
};

std::vector<std::string> MetagroupLayer::events;

}  // namespace

// The name server names this node leader of a new group: it is a member at
// once, leads, reports itself, and broadcasts nothing.
TEST_F(MetagroupLayer, FounderLeadsWithoutABroadcast) {
  Start(1);
  MGGroup* g = Join("alpha", 5, 1);
  EXPECT_EQ(Count("selfinserted alpha 1 1"), 1);
  EXPECT_EQ(Count("N update alpha"), 1) << "the founder did not tell the name server it leads";
  EXPECT_EQ(g->MGData.lastUpdateSequenceNum.GetValue(), 0);
  EXPECT_EQ(MembersOf(g), std::vector<int>{1});
  EXPECT_TRUE(Broadcasts().empty());
  EXPECT_EQ(g->MGData.restartJoinProtocol, nullptr) << "the join retry outlived the join";
}

// On the leader of 1 2 3: while phase 1 for node 4 is out, node 5 asks to
// join, node 3 fails and the group layer broadcasts. The scheduler then runs
// the deletion, then the insertion, then the parked broadcast.
TEST_F(MetagroupLayer, SchedulerRunsDeletionsThenInsertionsThenTheParkedBroadcast) {
  Start(1);
  MGGroup* g = Found("alpha", 5, {2, 3});
  prm().sent.clear();
  Msg(g, 4, kInsertRequest);
  ASSERT_EQ(Broadcasts(), std::vector<std::string>{"P1 1 2 3 / 4"});
  Msg(g, 5, kInsertRequest);
  NameServerStandIn::Get().NodeDown(3);
  auto* c = new PBContainer(5);
  std::memcpy(c->PayloadAddr(), "hello", 5);
  MGBcast(g, c, kNoAck, kSupplicantBroadcast);
  c->DecrementReferenceCount();
  EXPECT_NE(g->MGData.delayedSupplicantBroadcast, nullptr) << "the broadcast went out during phase 1";
  RunJobs();
  EXPECT_EQ(Broadcasts().size(), 1u) << "something started before phase 1 ended";

  for (int round = 0; round < 6; ++round) {
    AckAll(g);
    Settle();
  }
  EXPECT_EQ(Broadcasts(), (std::vector<std::string>{"P1 1 2 3 / 4", "commit", "delete 3", "P1 1 2 4 / 5", "commit",
                                                    "supp hello"}));
  EXPECT_EQ(MembersOf(g), (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(Count("bsent alpha"), 1) << "the group layer was not told its broadcast went out";
  EXPECT_EQ(g->protocolInProgress, noProtocol);
}

// Three requests that reach the leader while an insertion runs go into one
// phase 1, new nodes in ascending order after the old members.
TEST_F(MetagroupLayer, RequestsDuringAnInsertionShareOnePhaseOne) {
  Start(1);
  MGGroup* g = Join("alpha", 5, 1);
  Msg(g, 2, kInsertRequest);  // phase 1 for node 2 is out
  for (int n : {6, 4, 5}) Msg(g, n, kInsertRequest);
  AckAll(g);
  Settle();
  AckAll(g);
  Settle();
  EXPECT_EQ(Broadcasts(), (std::vector<std::string>{"P1 1 / 2", "commit", "P1 1 2 / 4 5 6", "commit"}));
  EXPECT_EQ(MembersOf(g), (std::vector<int>{1, 2, 4, 5, 6}));
  // The leader's group layer heard of each joiner once, in list order.
  std::vector<std::string> done;
  for (const auto& e : events)
    if (e.rfind("insertdone alpha", 0) == 0) done.push_back(e);
  EXPECT_EQ(done, (std::vector<std::string>{"insertdone alpha 2", "insertdone alpha 4", "insertdone alpha 5",
                                            "insertdone alpha 6"}));
}

// Requests the leader must refuse are dropped without touching the group.
TEST_F(MetagroupLayer, LeaderDropsInsertRequestsItCannotTake) {
  Start(1);
  MGGroup* g = Found("alpha", 5, {2});
  prm().sent.clear();
  Msg(g, 2, kInsertRequest);
  EXPECT_EQ(LogCount("trying to insert [2] a node that is already a member"), 1);
  EXPECT_TRUE(Broadcasts().empty());
}

// This daemon (node 3) joins a group led by node 1: it submits its request,
// applies phase 1 and the commit, and ends with the leader's list.
TEST_F(MetagroupLayer, JoinerAppliesPhaseOneAndCommit) {
  Start(3);
  MGGroup* g = Join("alpha", 5, 1);
  EXPECT_EQ(Messages(), std::vector<std::string>{"0 to 1"}) << "no insert request went to the leader";
  EXPECT_EQ(Count("selfinserted alpha 1 0"), 0);
  Bcast(g, 1, 7, kInsertBcastP1, p1Payload({1, 2}, {3}));
  EXPECT_EQ(MembersOf(g), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(g->protocolInProgress, insertP1);
  EXPECT_EQ(g->MGData.restartJoinProtocol, nullptr) << "phase 1 did not end the join retry";
  EXPECT_EQ(prm().Sent(kAck).size(), 1u) << "phase 1 was not acknowledged";
  Bcast(g, 1, 8, kInsertCommit, {}, kNoAck);
  EXPECT_EQ(Count("selfinserted alpha 1 0"), 1);
  EXPECT_EQ(g->protocolInProgress, noProtocol);
  EXPECT_FALSE(g->MGData.justCreated);
}

// A phase 1 or a delete from the leader that fails its check changes
// nothing on the member; the join retry stays armed.
TEST_F(MetagroupLayer, MalformedBroadcastsFromTheLeaderChangeNothing) {
  Start(3);
  MGGroup* g = Join("alpha", 5, 1);
  Bytes badP1 = {1, 0, 1, 0, 1, 0, 0x88, 0x13};  // new node 5000
  Bcast(g, 1, 7, kInsertBcastP1, badP1);
  EXPECT_EQ(MembersOf(g), std::vector<int>{1});
  EXPECT_EQ(g->protocolInProgress, noProtocol);
  EXPECT_NE(g->MGData.restartJoinProtocol, nullptr) << "a refused phase 1 cancelled the join retry";
  Bcast(g, 1, 8, kInsertBcastP1, p1Payload({1}, {3}));
  Bcast(g, 1, 9, kInsertCommit, {}, kNoAck);
  ASSERT_EQ(MembersOf(g), (std::vector<int>{1, 3}));
  Bcast(g, 1, 10, kDeleteBcast, {1, 0, 2, 0, 3, 0}, kNoAck);  // counts 2 nodes, holds 1
  EXPECT_EQ(MembersOf(g), (std::vector<int>{1, 3}));
  EXPECT_EQ(LogCount("Delete message failed sanity check because of incorrect size"), 1);
}

// A done message ends only a deletion this node asked for; one from a node
// other than the leader (a leader that failed after sending it, say) is
// traced and still ends it.
TEST_F(MetagroupLayer, DeleteDoneEndsOnlyAnAskedForDeletionWhoeverSendsIt) {
  Start(3);
  MGGroup* g = Join("alpha", 5, 1);
  Bcast(g, 1, 7, kInsertBcastP1, p1Payload({1, 2}, {3}));
  Bcast(g, 1, 8, kInsertCommit, {}, kNoAck);
  Msg(g, 1, kDeleteDone);
  EXPECT_EQ(Count("selfdeleted alpha"), 0) << "a done message ended a membership nobody asked to end";
  MGExecuteVoluntaryDelete(g);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"0 to 1", "5 to 1"})) << "the delete request did not go out";
  Msg(g, 2, kDeleteDone);
  EXPECT_EQ(LogCount("Received message from non-GL.  Should be: 1 not 2"), 1);
  EXPECT_EQ(Count("selfdeleted alpha"), 1) << "a done message from node 2 left this node waiting to leave";
  EXPECT_EQ(Count("N delete alpha"), 1);
  EXPECT_EQ(MGGroup::lookup("alpha"), nullptr) << "the record outlived the deletion";
}

// A delete request from a node that is not a member is answered with a done
// message, and nothing is deleted.
TEST_F(MetagroupLayer, DeleteRequestFromANonMemberIsAnsweredNotListed) {
  Start(1);
  MGGroup* g = Found("alpha", 5, {2});
  prm().sent.clear();
  Msg(g, 7, kDeleteRequest);
  EXPECT_EQ(Messages(), std::vector<std::string>{"6 to 7"});
  EXPECT_EQ(g->deletionList.numberOfElements(), 0u) << "a non-member was put on the deletion list";
  RunJobs();
  EXPECT_TRUE(Broadcasts().empty()) << "a delete broadcast named a node no member knows";
}

// A member's voluntary leave on the leader: an acknowledged delete, then the
// done message; a refusal of the delete counts as its end.
TEST_F(MetagroupLayer, VoluntaryLeaveIsAcknowledgedThenDone) {
  Start(1);
  MGGroup* g = Found("alpha", 5, {2, 3});
  prm().sent.clear();
  Msg(g, 3, kDeleteRequest);
  ASSERT_EQ(Broadcasts(), std::vector<std::string>{"delete 3"});
  EXPECT_EQ(prm().Sent(kMetagroupBroadcast).back().header().ackFlag.ackFlag(), kAckRequired);
  EXPECT_EQ(Count("deletedone alpha 3"), 1) << "the leader's group layer was not told while the delete was built";
  // Node 2 acknowledges, node 3 refuses.
  int seq = g->highWaterMark.GetValue();
  Receive(2, pbtest::PeerMessage(Hdr(g, kAck, seq, kUnusedAckType, 0)));
  PBMessageHeader refused = Hdr(g, kMetagroupBroadcast, seq, kAckRequired, 0);
  Bytes nack(20);
  pbWriteNackPayload(nack.data(), kPBYoureNotInMyGroup, refused, kHostByteOrder);
  Receive(3, pbtest::PeerMessage(Hdr(g, kNack, seq, kUnusedAckType, 0), 15, nack));
  Settle();
  EXPECT_EQ(Messages(), std::vector<std::string>{"6 to 3"}) << "the leaver was not told it is done";
  EXPECT_EQ(MembersOf(g), (std::vector<int>{1, 2}));
  EXPECT_EQ(g->protocolInProgress, noProtocol);
}

// The leader's reports to the name server go on after the sequence numbers
// wrap past 0xFFFE: the distance is counted around the ring.
TEST_F(MetagroupLayer, ReportsToTheNameServerGoOnAfterTheSequenceWraps) {
  struct Case {
    int seq, last;
    bool due;
  } cases[] = {{20001, 0, true}, {20000, 0, false}, {40002, 20001, true}, {60003, 40002, true},
               {14469, 60003, true}, {14468, 60003, false}, {5, 65000, false}, {65534, 0, true}};
  for (const Case& k : cases)
    EXPECT_EQ(MGUpdateDue(SequenceNum(static_cast<std::uint16_t>(k.seq)), SequenceNum(static_cast<std::uint16_t>(k.last))),
              k.due)
        << "broadcast " << k.seq << " after a report at " << k.last;

  Start(1);
  MGGroup* g = Join("alpha", 5, 1);
  RunJobs();
  int updates = NameServerStandIn::Get().updates;
  // The last report was at 50000; the group's next broadcast is 4466, the
  // 20001st after it.
  g->MGData.lastUpdateSequenceNum = SequenceNum(50000);
  g->highWaterMark = SequenceNum(4465);
  g->lowWaterMark = SequenceNum(4465);
  pbs_broadcast_and_free(g, MGInsertCommitBuild(), kNoAck);
  EXPECT_EQ(NameServerStandIn::Get().updates, updates + 1) << "no report after the wrap";
  EXPECT_EQ(g->MGData.lastUpdateSequenceNum.GetValue(), 4466);
}

// Deferred work of a group destroyed before it ran does nothing.
TEST_F(MetagroupLayer, DeferredWorkOfADestroyedGroupIsDropped) {
  Start(1);
  MGGroup* g = Join("alpha", 5, 1);
  MGDeleteSelf(g);
  MGInsertSelf("alpha", kProvider, SGroupFor("alpha"));  // a join in the grace period: confirmation queued
  new MGDelayedUpdate(g);
  new MGDelayedLookup(g);
  int lookups = NameServerStandIn::Get().lookups;
  int updates = NameServerStandIn::Get().updates;
  MGEraseGroup(g, false);
  ASSERT_EQ(MGGroup::lookup("alpha"), nullptr);
  RunJobs();
  EXPECT_EQ(Count("selfinserted alpha 1 1"), 1) << "a queued confirmation reached the group layer after the erase";
  EXPECT_EQ(NameServerStandIn::Get().lookups, lookups);
  EXPECT_EQ(NameServerStandIn::Get().updates, updates);
}

// A lookup nobody answers is repeated every 60 seconds, each time traced.
TEST_F(MetagroupLayer, UnansweredLookupIsRepeatedEverySixtySeconds) {
  Start(2);
  MGInsertSelf("beta", kProvider, SGroupFor("beta"));
  RunJobs();
  EXPECT_EQ(NameServerStandIn::Get().lookups, 1);
  Advance(59000);
  EXPECT_EQ(NameServerStandIn::Get().lookups, 1);
  Advance(1500);
  EXPECT_EQ(LogCount("beta:A join request didn't go through in time.  Attempting to resubmit it."), 1);
  EXPECT_EQ(NameServerStandIn::Get().lookups, 2);
  Advance(60000);
  EXPECT_EQ(NameServerStandIn::Get().lookups, 3);
}

// A failed lookup keeps the record only for a persistent subscriber.
TEST_F(MetagroupLayer, FailedLookupKeepsTheRecordOnlyForAPersistentSubscriber) {
  Start(2);
  NameServerStandIn::Get().SetFailure("gone");
  NameServerStandIn::Get().SetFailure("kept");
  SGroupFor("kept")->persistent = true;
  MGInsertSelf("gone", kSubscriber, SGroupFor("gone"));
  MGInsertSelf("kept", kPersistSubscriber, SGroupFor("kept"));
  RunJobs();
  EXPECT_EQ(Count("selfinserted gone 0 0"), 1);
  EXPECT_EQ(Count("selfinserted kept 0 0"), 1);
  EXPECT_EQ(MGGroup::lookup("gone"), nullptr);
  EXPECT_NE(MGGroup::lookup("kept"), nullptr) << "the persistent subscription lost its metagroup";
}

// The delayed self-delete starts 25 seconds later, unless a local member
// joins again meanwhile.
TEST_F(MetagroupLayer, DelayedSelfDeleteIsCancelledByAJoin) {
  Start(1);
  MGGroup* g = Join("alpha", 5, 1);
  MGDeleteSelf(g);
  Advance(20000);
  MGInsertSelf("alpha", kProvider, SGroupFor("alpha"));
  EXPECT_EQ(g->MGData.delayedDelete, nullptr) << "the join left the delayed delete armed";
  Advance(10000);
  EXPECT_FALSE(g->MGData.deleteSubmitted);
  MGDeleteSelf(g);
  Advance(26000);
  Settle();
  EXPECT_EQ(Count("selfdeleted alpha"), 1) << "the delayed leave never ran";
}

// This daemon (node 3) was being inserted with node 4 when the leader (node
// 1, the only old member) failed. As the first new member it takes over but
// cannot vouch for the group: it kills it with an acknowledged abort, tells
// node 4 it is done, and looks the group up again.
TEST_F(MetagroupLayer, NewMemberThatTakesOverKillsTheInterruptedInsertion) {
  Start(3);
  MGGroup* g = Join("alpha", 5, 1);
  Bcast(g, 1, 7, kInsertBcastP1, p1Payload({1}, {3, 4}));
  ASSERT_EQ(MembersOf(g), (std::vector<int>{1, 3, 4}));
  NameServerStandIn::Get().NodeDown(1);
  RunJobs();
  ASSERT_TRUE(g->weAreTheGL);
  // Node 4 reports for the recovery.
  Receive(4, pbtest::PeerMessage(Hdr(g, kRecover, g->highWaterMark.GetValue(), kNoAck, 0)));
  RunJobs();
  ASSERT_EQ(Broadcasts(), std::vector<std::string>{"abort"});
  EXPECT_EQ(LogCount("The new GL will now kill off the group using a kInsertAbortMG message."), 1);
  int lookups = NameServerStandIn::Get().lookups;
  AckAll(g);
  Settle();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"0 to 1", "6 to 4"}));
  EXPECT_EQ(NameServerStandIn::Get().lookups, lookups + 1) << "the group was not looked up again";
  EXPECT_EQ(Count("selfdeleted alpha"), 0) << "a join waiting for the group must not be told it left";
  EXPECT_EQ(MGGroup::lookup("alpha"), g);
}

// A new member whose leader failed after phase 1 leads when the commit
// reaches it: the group layer hears it is inserted first, then the name
// server that it leads.
TEST_F(MetagroupLayer, NewMemberLeadingAtTheCommitReportsToTheNameServerAfterTheGroupLayer) {
  Start(3);
  MGGroup* g = Join("alpha", 5, 1);
  Bcast(g, 1, 7, kInsertBcastP1, p1Payload({1}, {3, 4}));
  NameServerStandIn::Get().NodeDown(1);
  RunJobs();
  ASSERT_TRUE(g->amIGL());
  ASSERT_TRUE(g->MGData.justCreated);
  events.clear();
  MGIncomingkInsertCommit(g, nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"selfinserted alpha 1 1", "N update alpha", "insertdone alpha 4"}));
}

// Two nodes that fail in one pass leave each group this daemon leads with
// one delete broadcast listing both, without acknowledgements.
TEST_F(MetagroupLayer, CrashesOfOnePassShareOneDeletePerGroup) {
  Start(1);
  MGGroup* a = Found("alpha", 5, {2, 3, 4});
  MGGroup* b = Found("beta", 6, {3, 5, 4});
  prm().sent.clear();
  NameServerStandIn::Get().NodeDown(4);
  NameServerStandIn::Get().NodeDown(3);
  EXPECT_TRUE(Broadcasts().empty()) << "a delete went out inside the crash processing";
  RunJobs();
  EXPECT_EQ(Broadcasts(), (std::vector<std::string>{"delete 3 4", "delete 3 4"}));
  for (const auto& m : prm().Sent(kMetagroupBroadcast))
    EXPECT_EQ(m.header().ackFlag.ackFlag(), kNoAck) << "a delete after a crash asked for acknowledgements";
  EXPECT_EQ(MembersOf(a), (std::vector<int>{1, 2}));
  EXPECT_EQ(MembersOf(b), (std::vector<int>{1, 5}));
  EXPECT_EQ(Count("deletedone alpha 3") + Count("deletedone alpha 4"), 2);
}

// The leader leaves its own group: the delete names the member that will
// lead as sender, and once acknowledged the leader's record is gone.
TEST_F(MetagroupLayer, LeaderLeavingNamesItsSuccessorAsSender) {
  Start(1);
  MGGroup* g = Found("alpha", 5, {2, 3});
  prm().sent.clear();
  MGExecuteVoluntaryDelete(g);
  auto sent = prm().Sent(kMetagroupBroadcast);
  ASSERT_EQ(sent.size(), 1u);
  MGDeletePayload d;
  ASSERT_EQ(mgReadDelete(sent[0].bytes.data() + 16, static_cast<std::uint32_t>(sent[0].bytes.size() - 16),
                         kHostByteOrder, &d)
                .kind,
            MGPayloadFault::kNone);
  EXPECT_EQ(d.sender, 2) << "members would not know whose broadcast ends their recovery";
  EXPECT_EQ(d.nodes, std::vector<std::uint16_t>{1});
  EXPECT_EQ(sent[0].header().ackFlag.ackFlag(), kAckRequired);
  AckAll(g);
  Settle();
  EXPECT_EQ(Count("selfdeleted alpha"), 1);
  EXPECT_EQ(MGGroup::lookup("alpha"), nullptr);
}

// A member (node 3) whose delete is submitted applies the delete that lists
// it and node 4: it waits for the done message, keeps its view of the leader,
// and drops node 4. A join meanwhile makes the done message lead to a new
// lookup instead of the end of the record.
TEST_F(MetagroupLayer, JoinDuringASubmittedDeleteLooksTheGroupUpAgain) {
  Start(3);
  MGGroup* g = Join("alpha", 5, 1);
  Bcast(g, 1, 7, kInsertBcastP1, p1Payload({1, 2}, {3, 4}));
  Bcast(g, 1, 8, kInsertCommit, {}, kNoAck);
  MGExecuteVoluntaryDelete(g);
  Bcast(g, 1, 9, kDeleteBcast, deletePayload(1, {3, 4}));
  EXPECT_TRUE(g->MGData.awaitingDeleteDone);
  EXPECT_EQ(MembersOf(g), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Count("deletedone alpha 4"), 1);
  EXPECT_EQ(Count("deletedone alpha 3"), 0) << "this node was told of its own deletion";
  EXPECT_EQ(MGInsertSelf("alpha", kProvider, SGroupFor("alpha")), g);
  EXPECT_TRUE(g->MGData.performLookupAfterDelete);
  int lookups = NameServerStandIn::Get().lookups;
  Msg(g, 1, kDeleteDone);
  EXPECT_EQ(Count("selfdeleted alpha"), 0) << "the new join was thrown away";
  EXPECT_EQ(NameServerStandIn::Get().lookups, lookups + 1);
  EXPECT_EQ(MGGroup::lookup("alpha"), g);
  EXPECT_TRUE(g->MGData.justCreated);
}

// Lookups still unanswered when a name server takes office are asked again,
// each group keeping its one retry job.
TEST_F(MetagroupLayer, ReissuedLookupsGoOutOnceEach) {
  Start(2);
  MGInsertSelf("beta", kProvider, SGroupFor("beta"));
  MGInsertSelf("gamma", kSubscriber, SGroupFor("gamma"));
  RunJobs();
  MGGroup* g = MGGroup::lookup("gamma");
  DelayedJob* retry = g->MGData.restartJoinProtocol;
  ASSERT_NE(retry, nullptr);
  int lookups = NameServerStandIn::Get().lookups;
  MGReissueNSLookup();
  EXPECT_EQ(NameServerStandIn::Get().lookups, lookups + 2);
  EXPECT_EQ(g->MGData.restartJoinProtocol, retry) << "a second retry job was armed";
  EXPECT_EQ(Count("N lookup gamma subscriber"), 2) << "the re-lookup changed the kind of join";
}

// The leader a joiner (node 3) looked up fails before phase 1 reached it:
// the joiner forgets it, looks the group up again and asks the new leader.
TEST_F(MetagroupLayer, JoinerWhoseLeaderFailsAsksTheNextOne) {
  Start(3);
  MGGroup* g = Join("alpha", 5, 1);
  ASSERT_EQ(Messages(), std::vector<std::string>{"0 to 1"});
  int lookups = NameServerStandIn::Get().lookups;
  NameServerStandIn::Get().NodeDown(1);
  RunJobs();
  EXPECT_TRUE(MembersOf(g).empty());
  EXPECT_EQ(NameServerStandIn::Get().lookups, lookups + 1) << "the joiner did not look the group up again";
  EXPECT_FALSE(g->MGData.inRecovery) << "a joiner has no group to recover";
  NameServerStandIn::Get().SetEntry("alpha", 5, 2);
  RunJobs();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"0 to 1", "0 to 2"}));
  EXPECT_EQ(MembersOf(g), std::vector<int>{2});
}

// The name-server group's report of members that have not acknowledged names
// only the members its own walk counts: those presumed down and the potatoes
// are passed over. A second report within the minute is not written.
TEST_F(MetagroupLayer, NodesNotAckedLeaveOutFailedNameServerMembers) {
  Start(1);
  pbtest::Member(ns, 2)->nodeStatus = MGNodeInfo::kPresumedDown;
  pbtest::Member(ns, 4)->nodeStatus = MGNodeInfo::kPotatoe;
  for (int n : {3, 4, 5}) pbtest::Member(ns, n)->pendingAck = true;
  timeval now{};
  MONOTONIC_GETTIMEOFDAY(&now, nullptr);
  ns->startBroadcastTime = now;
  ns->startBroadcastTime.tv_sec -= 120;
  ns->DisplayNodesNotVoted();
  EXPECT_EQ(LogCount("these nodes have not Acked yet: [ 3, 5, ]"), 1) << Log();
  ns->DisplayNodesNotVoted();
  EXPECT_EQ(LogCount("these nodes have not Acked yet"), 1) << "a second report within the minute";
  for (int n : {3, 4, 5}) pbtest::Member(ns, n)->pendingAck = false;
  for (int n : {2, 4}) pbtest::Member(ns, n)->nodeStatus = MGNodeInfo::kUp;
}
