// Guards the receive path of one group daemon: ordered delivery with the
// future-message cache and retransmission requests, repeats of the latest
// broadcast, the first broadcast of a group, duplicate submissions, the bound
// on bad-message traces, and that malformed or unexpected input from another
// daemon is traced and dropped instead of stopping the daemon, and that the
// layer ended leaves nothing of its start. This daemon is
// node 2, a member of group 1 (members 1, 2, 3; node 1 leads) unless a case
// says otherwise.
#include <gtest/gtest.h>

#include "layer_fixture.h"
#include "pb_test_groups.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/pb_domain_info.h"
#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/broadcast/pb_static.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_payload_converters.h"
#include "peergrpd/broadcast/wire/pb_wire_codec.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/runtime/dispatch_control.h"

using namespace pbtest;

namespace {

class ReceivePath : public LayerTest {
 public:
  void SetUp() override {
    LayerTest::SetUp();
    StartLayer(2);
    g = Group({1, 2, 3});
    ReceiveBroadcast(g, 1, 10, kNoAck);  // the member learns its marks: HWM 10
    upcalls.clear();
    prm().sent.clear();
  }
  MGGroup* g = nullptr;
};

TEST_F(ReceivePath, GapIsHeldAndRequestedThenDeliveredInOrder) {
  ReceiveBroadcast(g, 1, 12, kNoAck);
  EXPECT_TRUE(upcalls.empty()) << "broadcast 12 was delivered before 11";
  auto arqs = prm().Sent(kSelectiveARQ);
  ASSERT_EQ(arqs.size(), 1u) << "no retransmission request for the gap";
  EXPECT_EQ(arqs[0].nodes, std::vector<int>{1});
  // It lists what was held before this arrival: nothing yet.
  EXPECT_TRUE(arqs[0].sequenceList().empty());
  EXPECT_EQ(arqs[0].header().sequenceNumber.GetValue(), 10) << "the request carries our HWM";
  EXPECT_EQ(arqs[0].bytes.size(), 16u);

  ReceiveBroadcast(g, 1, 11, kNoAck);
  EXPECT_EQ(upcalls, (std::vector<std::string>{"in 1 1 11", "in 1 1 12"}));
  EXPECT_EQ(g->highWaterMark.GetValue(), 12);
  EXPECT_EQ(g->futureMessages.numberOfElements(), 0);
}

TEST_F(ReceivePath, AnEarlyBroadcastArrivingTwiceIsKeptOnce) {
  ReceiveBroadcast(g, 1, 12, kNoAck);
  ReceiveBroadcast(g, 1, 12, kNoAck);
  EXPECT_EQ(g->futureMessages.numberOfElements(), 1);
  auto arqs = prm().Sent(kSelectiveARQ);
  ASSERT_EQ(arqs.size(), 2u) << "each early arrival asks again";
  EXPECT_EQ(arqs[1].sequenceList(), std::vector<int>{12}) << "the second request lists the held broadcast";
  EXPECT_EQ(arqs[1].bytes.size(), 18u);
  ReceiveBroadcast(g, 1, 11, kNoAck);
  EXPECT_EQ(upcalls, (std::vector<std::string>{"in 1 1 11", "in 1 1 12"})) << "12 must be delivered once";
}

TEST_F(ReceivePath, RepeatOfTheLatestBroadcastByAckFlag) {
  ReceiveBroadcast(g, 1, 10, kNoAck);
  EXPECT_TRUE(upcalls.empty());
  EXPECT_EQ(LogCount("Received duplicate type-3 broadcast"), 1);
  RunJobs();
  EXPECT_TRUE(prm().Sent(kAck).empty()) << "a repeated unacknowledged broadcast must not be acknowledged";

  ReceiveBroadcast(g, 1, 10, kAckRequired);
  RunJobs();
  auto acks = prm().Sent(kAck);
  ASSERT_EQ(acks.size(), 1u) << "a repeated kAckRequired broadcast is acknowledged again at once";
  EXPECT_EQ(acks[0].nodes, std::vector<int>{1});
  EXPECT_EQ(acks[0].header().sequenceNumber.GetValue(), 10);
  EXPECT_EQ(acks[0].bytes.size(), 16u);
  EXPECT_TRUE(upcalls.empty());
}

TEST_F(ReceivePath, FirstBroadcastOfAGroupSetsTheMarks) {
  MGGroup* fresh = Group({1, 2, 3}, 5);
  ASSERT_TRUE(fresh->highWaterMark.isAbsent());
  ReceiveBroadcast(fresh, 1, 41, kNoAck);
  EXPECT_EQ(upcalls, (std::vector<std::string>{"in 5 1 41"}));
  EXPECT_EQ(fresh->highWaterMark.GetValue(), 41);
  EXPECT_EQ(fresh->lowWaterMark.GetValue(), 40);
}

TEST_F(ReceivePath, BroadcastsFromOthersThanTheLeaderAreDropped) {
  ReceiveBroadcast(g, 3, 11, kNoAck);
  EXPECT_TRUE(upcalls.empty());
  EXPECT_EQ(LogCount("Received broadcast from non-GL node 3"), 1);
}

TEST_F(ReceivePath, UnknownGroupTokenIsRefusedOnlyWhenAnAnswerIsExpected) {
  PBMessageHeader old = Hdr(g, kSupplicantBroadcast, 11, kNoAck);
  old.group.groupIncarnation = SequenceNum(0);
  Receive(1, PeerMessage(old));
  EXPECT_TRUE(prm().Sent(kNack).empty()) << "an unacknowledged broadcast expects no answer";
  old.ackFlag.setAckFlag(kAckRequired);
  Receive(1, PeerMessage(old));
  auto nacks = prm().Sent(kNack);
  ASSERT_EQ(nacks.size(), 1u);
  EXPECT_EQ(nacks[0].nackReason(), kPBUnknownGroup);
  EXPECT_EQ(nacks[0].bytes.size(), 36u);
  EXPECT_TRUE(upcalls.empty());
}

// Input that another daemon (or a damaged datagram) can produce: each is
// traced and dropped, and the daemon goes on delivering.
struct BadInput {
  const char* name;
  std::vector<std::uint8_t> (*make)(ReceivePath* t);
  int node;
  const char* trace;
};

class ReceivePathBadInput : public ReceivePath, public ::testing::WithParamInterface<BadInput> {};

TEST_P(ReceivePathBadInput, IsDroppedAndTheDaemonGoesOn) {
  const BadInput& bad = GetParam();
  Receive(bad.node, bad.make(this));
  EXPECT_GE(LogCount(bad.trace), 1) << bad.name << ": expected the trace \"" << bad.trace << "\"";
  EXPECT_TRUE(upcalls.empty()) << bad.name << " reached the upper layers";
  ReceiveBroadcast(g, 1, 11, kNoAck);
  EXPECT_EQ(upcalls, (std::vector<std::string>{"in 1 1 11"})) << "delivery stopped after " << bad.name;
}

std::vector<std::uint8_t> shortMessage(ReceivePath*) { return {1, 2, 3, 4, 5, 6, 7, 8}; }
std::vector<std::uint8_t> overlong(ReceivePath* t) {
  std::vector<std::uint8_t> b = PeerMessage(t->Hdr(t->g, kSupplicantBroadcast, 11, kNoAck));
  b.resize(15001);
  return b;
}
std::vector<std::uint8_t> fromNode4096(ReceivePath* t) {
  return PeerMessage(t->Hdr(t->g, kSupplicantBroadcast, 11, kNoAck));
}
std::vector<std::uint8_t> nackableNotNs(ReceivePath* t) {
  return PeerMessage(t->Hdr(t->g, kSupplicantBroadcast, 11, kNackableBroadcast));
}
std::vector<std::uint8_t> youAreBacklevelInDomain(ReceivePath* t) {
  std::vector<std::uint8_t> payload(20);
  pbWriteNackPayload(payload.data(), kPBYouAreBacklevel, t->Hdr(t->g, kSupplicantMessage, 10, kType1),
                     kHostByteOrder);
  return PeerMessage(t->Hdr(t->g, kNack, 10, kType1), 15, payload);
}
std::vector<std::uint8_t> truncatedNack(ReceivePath* t) {
  return PeerMessage(t->Hdr(t->g, kNack, 10, kType1), 15, {0, 0, 0, 2});
}
std::vector<std::uint8_t> leaderLwmAboveOurHwm(ReceivePath* t) {
  // A message from the leader claiming every member holds 500.
  return PeerMessage(t->Hdr(t->g, kAck, 10, kUnusedAckType, 500));
}
std::vector<std::uint8_t> unknownKind(ReceivePath* t) {
  PBMessageHeader h = t->Hdr(t->g, kSupplicantBroadcast, 11, kAckRequired);
  h.messageType = static_cast<EPBMessageType>(40);
  return PeerMessage(h);
}
std::vector<std::uint8_t> levelZero(ReceivePath* t) {
  return PeerMessage(t->Hdr(t->g, kSupplicantBroadcast, 11, kNoAck), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceivePathBadInput,
    ::testing::Values(
        BadInput{"a message shorter than the header", shortMessage, 1, "is not a broadcast-layer message"},
        BadInput{"a message longer than 15000 bytes", overlong, 1, "is not a broadcast-layer message"},
        BadInput{"a sender numbered 4096", fromNode4096, 4096, "which is out of range"},
        BadInput{"a nackable broadcast outside the name-server group", nackableNotNs, 1,
                 "is not a name-server broadcast; dropped"},
        BadInput{"a kPBYouAreBacklevel NACK inside a domain", youAreBacklevelInDomain, 1,
                 "Received kPBYouAreBacklevel NACK in TELVOX domain!"},
        BadInput{"a NACK too short for its reason and header", truncatedNack, 1, "is too short; dropped"},
        BadInput{"a low-water mark above our high-water mark", leaderLwmAboveOurHwm, 1,
                 "above our HWM (10); LWM kept at the HWM"},
        BadInput{"a message kind above 11", unknownKind, 1, "unknown message type:40"},
        BadInput{"a sender's code level of 0", levelZero, 1, "Sent node 1 a NACK"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return "Case" + std::to_string(info.index); });

TEST_F(ReceivePath, AMessageOfTheOtherByteOrderIsConvertedBeforeItIsChecked) {
  PBMessageHeader h = Hdr(g, kSupplicantBroadcast, 11, kNoAck, 0);
  ByteOrder other = kHostByteOrder == ByteOrder::kLittle ? ByteOrder::kBig : ByteOrder::kLittle;
  Receive(1, PeerMessage(h, 15, {'x'}, other));
  EXPECT_EQ(upcalls, (std::vector<std::string>{"in 1 1 11"})) << "a big-endian sender's broadcast was not delivered";
}

class LeaderReceivePath : public LayerTest {
 public:
  void SetUp() override {
    LayerTest::SetUp();
    StartLayer(1);
    g = Group({1, 2, 3});
  }
  MGGroup* g = nullptr;
};

TEST_F(LeaderReceivePath, OldOrRepeatedSubmissionsAreDiscarded) {
  pbtest::Member(g, 2)->lastType1 = SequenceNum(7);
  Receive(2, PeerMessage(Hdr(g, kSupplicantMessage, 7, kType1)));
  EXPECT_TRUE(upcalls.empty()) << "a submission numbered 7 after 7 was delivered";
  EXPECT_EQ(LogCount("Old or duplicate type-1 message discarded"), 1);
  Receive(2, PeerMessage(Hdr(g, kSupplicantMessage, 8, kType1)));
  EXPECT_EQ(upcalls, (std::vector<std::string>{"in 1 2 8"}));
  EXPECT_EQ(pbtest::Member(g, 2)->lastType1.GetValue(), 8);
}

TEST_F(LeaderReceivePath, BadMessageTracesAreBoundedOverALongRun) {
  // 4 configured nodes: the first of a run is traced, then silence until the
  // run passes 30 * 4 + 200 calls.
  for (int i = 0; i < 330; ++i) prm().Deliver(2, {}, -1, 1005);
  prm().ReceiveAll();
  EXPECT_EQ(LogCount("returns PRM_BADMSG from node 2"), 1 + (330 - 320));
}
}  // namespace

namespace {

// A process that starts the layer again (the tests, the receive fuzz target)
// ends it in between: what the last start made (the socket the loop serves,
// the messages still pending, the domains) goes, and the next start is as
// the first.
TEST_F(ReceivePath, EndingTheLayerLeavesNothingOfItsStartBehind) {
  // Objects earlier cases left for a library that never completes them.
  std::size_t live = PBBasePendingObject::LiveObjects();
  PBMessageHeader old = Hdr(g, kSupplicantBroadcast, 11, kAckRequired);
  old.group.groupIncarnation = SequenceNum(0);
  Receive(1, PeerMessage(old));
  ASSERT_EQ(prm().Sent(kNack).size(), 1u);
  ASSERT_EQ(PBPendingMessage::pendingFor(1), 1) << "the refusal waits for the library";
  int served = DispatchControl::gDispatchControl->NumberDescriptors();
  for (MGGroup* m : groups) m->decrementRefCount();
  groups.clear();
  ns->decrementRefCount();
  grovel->decrementRefCount();
  ns = grovel = nullptr;
  pbs_shutdown();
  EXPECT_FALSE(pbs_started());
  EXPECT_EQ(PBPendingMessage::pendingFor(1), 0);
  EXPECT_EQ(PBBasePendingObject::LiveObjects(), live);
  EXPECT_EQ(DispatchControl::gDispatchControl->NumberDescriptors(), served - 1) << "the read socket is still served";
  StartLayer(2);
  EXPECT_EQ(DispatchControl::gDispatchControl->NumberDescriptors(), served);
  g = Group({1, 2, 3});
  ReceiveBroadcast(g, 1, 10, kNoAck);
  EXPECT_FALSE(upcalls.empty()) << "the layer started again delivers nothing";
}

}  // namespace

namespace {

// Nothing of this layer comes back to its own node: a broadcast or an
// acknowledgement that names it as the sender would pass for the leader's
// own traffic, and is dropped.
TEST_F(LeaderReceivePath, MessagesNamingThisNodeAsTheirSenderAreDropped) {
  auto* c = new PBContainer(4);
  c->SetMessageType(kSupplicantBroadcast);
  SequenceNum hwm;
  ASSERT_EQ(pbs_broadcast(g, c, kAckRequired, hwm), 0);
  c->DecrementReferenceCount();
  ASSERT_EQ(g->highWaterMark, hwm);
  Receive(1, PeerMessage(Hdr(g, kSupplicantBroadcast, hwm.GetValue() + 1, kAckRequired, hwm.GetValue())));
  Receive(1, PeerMessage(Hdr(g, kAck, hwm.GetValue(), kUnusedAckType)));
  EXPECT_TRUE(upcalls.empty());
  EXPECT_EQ(g->highWaterMark, hwm) << "a broadcast naming this node moved its marks";
  EXPECT_EQ(LogCount("naming this node (1) as its sender; dropped"), 2);
  // The members' acknowledgements still end the broadcast.
  for (int n : {2, 3}) Receive(n, PeerMessage(Hdr(g, kAck, hwm.GetValue(), kUnusedAckType)));
  EXPECT_EQ(g->pendingBroadcast, nullptr);
}

}  // namespace

namespace {

std::vector<std::string> gConverted;

// Which layer converts a payload of the other byte order follows the domain
// list: group number 0 while the first entry has a slot, and any number whose
// slot holds the name-server group, go to the name server whatever the kind;
// the rest by kind.
TEST_F(ReceivePath, TheNameServerConvertsWhatItsGroupSlotsName) {
  PBPayloadConverters before = PBGetPayloadConverters();
  PBPayloadConverters conv;
  conv.nameServerMessages = [](PBContainer*) { gConverted.push_back("ns"); };
  conv.metagroupBroadcast = [](PBContainer*) { gConverted.push_back("mg-bcast"); };
  conv.supplicantBroadcastOrMessage = [](PBContainer*) { gConverted.push_back("supp"); };
  PBSetPayloadConverters(conv);
  PBDomainInfo* first = PBstatic.domainInfoList;
  ASSERT_NE(first, nullptr);
  first->growTo(6);
  first->groupTable[5].group = ns;
  struct Case {
    const char* name;
    GroupNum group;
    EPBMessageType type;
    int slots;  // of the first domain entry
    const char* converter;
  } cases[] = {
      {"group 0, metagroup kind", 0, kMetagroupBroadcast, 6, "ns"},
      {"a slot holding the name-server group", 5, kMetagroupBroadcast, 6, "ns"},
      {"a client group", 1, kMetagroupBroadcast, 6, "mg-bcast"},
      {"a client group's message", 1, kSupplicantMessage, 6, "supp"},
      {"group 0 without a slot", 0, kSupplicantMessage, 0, "supp"},
  };
  for (const Case& k : cases) {
    gConverted.clear();
    int saved = first->numGroupEntries;
    first->numGroupEntries = k.slots;
    auto* c = new PBContainer(3);
    c->payloadLength = 3;
    PBMessageHeader h = Hdr(g, k.type, 11, kNoAck);
    h.group = GroupId(k.group, SequenceNum(1));
    c->SetHeader(h);
    decodeEndian_PBContainer(c);
    c->DecrementReferenceCount();
    first->numGroupEntries = saved;
    EXPECT_EQ(gConverted, std::vector<std::string>{k.converter}) << k.name;
  }
  first->groupTable[5].group = nullptr;
  PBSetPayloadConverters(before);
}

}  // namespace
