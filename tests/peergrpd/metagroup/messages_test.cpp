// Guards the metagroup messages on the wire: the ten message types built by
// their builders and read back, byte for byte, in the sender's byte order and
// after conversion from the other order; the group dump; and that every
// reader bounds lengths, counts and node numbers, so that a malformed message
// from another daemon is traced and dropped rather than read past its end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_prm.h"
#include "layer_fixture.h"
#include "pb_test_groups.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_payload_converters.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/mg_inserted_groups.h"
#include "peergrpd/metagroup/protocol/mg_group_layer_calls.h"
#include "peergrpd/metagroup/protocol/mg_messages.h"
#include "peergrpd/metagroup/protocol/mg_upcalls.h"
#include "peergrpd/metagroup/wire/mg_wire_codec.h"
#include "peergrpd/runtime/trace_level.h"
#include "peergrpd/runtime/trace_stream.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

class MetagroupMessages : public pbtest::LayerTest {
 public:
  void SetUp() override {
    LayerTest::SetUp();
    gMyNodeId = NodeId(1, SequenceNum(1));
    MGLayerStart();  // the metagroup payload converters
  }
  void TearDown() override {
    for (MGGroup* g : own) g->decrementRefCount();
    own.clear();
    LayerTest::TearDown();
  }
  MGGroup* Make(const char* name, GroupId token, const std::vector<int>& members) {
    MGGroup* g = pbtest::MakeGroup(name, token, members);
    own.push_back(g);
    return g;
  }
  std::vector<MGGroup*> own;
};

Bytes payloadOf(PBContainer* c) { return Bytes(c->PayloadAddr(), c->PayloadAddr() + c->payloadLength); }

// A message as another daemon of the given byte order sends it, received
// into a container and converted as the receive path does.
PBContainer* received(GroupId group, EPBMessageType kind, EMGMessageType type, const Bytes& payload,
                      ByteOrder order) {
  PBMessageHeader h;
  h.domain = NodeId(1, SequenceNum(1));
  h.group = group;
  h.sequenceNumber = SequenceNum(9);
  h.lowWaterMark = SequenceNum(8);
  h.ackFlag.setAckFlag(kAckRequired);
  h.messageType = kind;
  Bytes wire = pbtest::PeerMessage(h, 15, payload, order, type);
  auto* c = new PBContainer(kPBPayloadLength);
  std::memcpy(c->MessageBytes(), wire.data(), wire.size());
  c->payloadLength = static_cast<std::uint32_t>(payload.size());
  c->DecodeEndianness();
  return c;
}

Bytes nameBytes(const char* name) {
  Bytes b(17, 0);
  std::memcpy(b.data(), name, std::strlen(name));
  return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// The six messages without payload: type byte, kind, empty payload, and the
// checks that accept them.
TEST_F(MetagroupMessages, EmptyMessagesCarryTheirTypeAndKind) {
  struct Case {
    PBContainer* (*build)();
    bool (*check)(PBContainer*);
    EMGMessageType type;
    EPBMessageType kind;
  } cases[] = {
      {MGInsertRequestBuild, MGInsertRequestSanityCheck, kInsertRequest, kMetagroupMessage},
      {MGInsertCommitBuild, MGInsertCommitSanityCheck, kInsertCommit, kMetagroupBroadcast},
      {MGInsertAbortMGBuild, MGInsertAbortMGSanityCheck, kInsertAbortMG, kMetagroupBroadcast},
      {MGDeleteRequestBuild, MGDeleteRequestSanityCheck, kDeleteRequest, kMetagroupMessage},
      {MGDeleteDoneBuild, MGDeleteDoneSanityCheck, kDeleteDone, kMetagroupMessage},
      {MGIAmNotGLBuild, MGIAmNotGLSanityCheck, kIAmNotGL, kMetagroupMessage},
  };
  for (const Case& k : cases) {
    PBContainer* c = k.build();
    EXPECT_EQ(c->MgMessageHeader(), k.type);
    EXPECT_EQ(c->MessageType(), k.kind) << "type " << int(k.type);
    EXPECT_EQ(c->payloadLength, 0u);
    EXPECT_TRUE(k.check(c)) << "type " << int(k.type);
    // The same message from a daemon of the other byte order is unchanged.
    Bytes none;
    PBContainer* r = received(GroupId(5, SequenceNum(1)), k.kind, k.type, none, ByteOrder::kBig);
    EXPECT_EQ(r->MgMessageHeader(), k.type);
    EXPECT_EQ(r->Group(), GroupId(5, SequenceNum(1)));
    EXPECT_TRUE(k.check(r));
    r->DecrementReferenceCount();
    c->DecrementReferenceCount();
  }
}

// Phase 1 of an ordinary group: old members in list order, new nodes taken
// from the insertion list in ascending order; the leader's own list grows.
TEST_F(MetagroupMessages, InsertPhaseOneOfAnOrdinaryGroupRoundTrips) {
  MGGroup* g = Make("alpha", GroupId(5, SequenceNum(1)), {1, 3});
  for (int n : {7, 4}) {
    g->insertionList.append(static_cast<unsigned short>(n), kDeleteOnFailure);
    MGInsertedGroups::append(g, static_cast<unsigned short>(n));
  }
  PBContainer* c = MGInsertBcastP1Build(g);
  const Bytes little = {2, 0, 2, 0, 1, 0, 3, 0, 4, 0, 7, 0};
  const Bytes big = {0, 2, 0, 2, 0, 1, 0, 3, 0, 4, 0, 7};
  EXPECT_EQ(c->MgMessageHeader(), kInsertBcastP1);
  EXPECT_EQ(c->MessageType(), kMetagroupBroadcast);
  EXPECT_EQ(c->Group(), GroupId(5, SequenceNum(1))) << "the receiver sizes the message by the header's group";
  EXPECT_EQ(payloadOf(c), little);
  EXPECT_EQ(g->insertionList.numberOfElements(), 0u);
  std::vector<int> list;
  std::vector<int> abort;
  g->nodeInfoList.forEach([&](MGNodeInfo* n) {
    list.push_back(n->nodeNum);
    abort.push_back(n->removeOnAbort);
  });
  EXPECT_EQ(list, (std::vector<int>{1, 3, 4, 7}));
  EXPECT_EQ(abort, (std::vector<int>{0, 0, 1, 1})) << "only the new members await the commit";

  // Written in the other order, and read back from a daemon of that order.
  MGInsertP1 p1;
  p1.oldNodes = {1, 3};
  p1.newNodes = {4, 7};
  Bytes other(12);
  mgWriteInsertP1(other.data(), p1, false, ByteOrder::kBig);
  EXPECT_EQ(other, big);
  PBContainer* r = received(GroupId(5, SequenceNum(1)), kMetagroupBroadcast, kInsertBcastP1, big, ByteOrder::kBig);
  EXPECT_EQ(payloadOf(r), little);
  MGInsertP1 back;
  ASSERT_TRUE(MGReadInsertBcastP1(r, &back));
  EXPECT_EQ(back.oldNodes, (std::vector<std::uint16_t>{1, 3}));
  EXPECT_EQ(back.newNodes, (std::vector<std::uint16_t>{4, 7}));
  r->DecrementReferenceCount();
  c->DecrementReferenceCount();
}

// Phase 1 of the name-server group carries one incarnation per new node,
// after all node numbers; MGMyIncarnation finds this node's.
TEST_F(MetagroupMessages, InsertPhaseOneOfTheNameServerGroupCarriesIncarnations) {
  MGGroup* g = Make("nsgroup", GroupId(0, SequenceNum(1)), {1, 2});
  g->insertionList.append(NodeId(5, SequenceNum(0x0102)));
  g->insertionList.append(NodeId(3, SequenceNum(9)));
  PBContainer* c = MGInsertBcastP1Build(g);
  const Bytes little = {2, 0, 2, 0, 1, 0, 2, 0, 3, 0, 5, 0, 9, 0, 2, 1};
  const Bytes big = {0, 2, 0, 2, 0, 1, 0, 2, 0, 3, 0, 5, 0, 9, 1, 2};
  EXPECT_EQ(payloadOf(c), little);
  PBContainer* r = received(GroupId(0, SequenceNum(1)), kMetagroupBroadcast, kInsertBcastP1, big, ByteOrder::kBig);
  decode_kInsertBcastP1(r);  // the name server's converter does this for group 0
  EXPECT_EQ(payloadOf(r), little);
  gMyNodeId = NodeId(5, SequenceNum(0x0102));
  EXPECT_EQ(MGMyIncarnation(r).GetValue(), 0x0102);
  gMyNodeId = NodeId(4, SequenceNum(1));
  EXPECT_TRUE(MGMyIncarnation(r).isAbsent()) << "a node not listed has no incarnation";
  r->DecrementReferenceCount();
  c->DecrementReferenceCount();
}

// The delete broadcast: sender, count, nodes in ascending order; a voluntary
// leaver makes it an acknowledged delete and is marked for removal.
TEST_F(MetagroupMessages, DeleteRoundTrips) {
  MGGroup* g = Make("beta", GroupId(6, SequenceNum(1)), {1, 2, 3});
  std::vector<std::string> told;
  MGGroupLayerCalls calls;
  static std::vector<std::string>* sink;
  sink = &told;
  calls.MetaGroupDeleteDone = [](SGroup*, unsigned short n) { sink->push_back(std::to_string(n)); };
  MGRegisterGroupLayerCalls(calls);
  g->supData = reinterpret_cast<SGroup*>(g);  // any non-null record will do for the table
  g->deletionList.append(3, kDeleteOnFailure);
  g->deletionList.append(2, kVoluntaryDelete);
  PBContainer* c = MGDeleteBuild(g);
  g->supData = nullptr;
  const Bytes little = {1, 0, 2, 0, 2, 0, 3, 0};
  const Bytes big = {0, 1, 0, 2, 0, 2, 0, 3};
  EXPECT_EQ(c->MgMessageHeader(), kDeleteBcast);
  EXPECT_EQ(payloadOf(c), little);
  EXPECT_EQ(told, (std::vector<std::string>{"2", "3"})) << "the leader's group layer hears of each node";
  EXPECT_EQ(g->protocolInProgress, kAckedDelete);
  EXPECT_TRUE(pbtest::Member(g, 2)->removeOnAbort);
  EXPECT_FALSE(pbtest::Member(g, 3)->removeOnAbort);
  PBContainer* r = received(GroupId(6, SequenceNum(1)), kMetagroupBroadcast, kDeleteBcast, big, ByteOrder::kBig);
  EXPECT_EQ(payloadOf(r), little);
  MGDeletePayload d;
  ASSERT_TRUE(MGReadDelete(r, &d));
  EXPECT_EQ(d.sender, 1);
  EXPECT_EQ(d.nodes, (std::vector<std::uint16_t>{2, 3}));
  r->DecrementReferenceCount();
  c->DecrementReferenceCount();
}

// The take-over phase 2 has the delete's payload; only the name server's
// converter swaps it, the metagroup converter leaves type 9 alone.
TEST_F(MetagroupMessages, TakeOverPhaseTwoSharesTheDeletePayload) {
  MGGroup* g = Make("ns", GroupId(0, SequenceNum(1)), {1, 2});
  g->deletionList.append(2, kDeleteOnFailure);
  PBContainer* c = MGDeleteBuild(g);
  c->SetMgMessageHeader(kTakeOverBcastP2);
  const Bytes little = {1, 0, 1, 0, 2, 0};
  const Bytes big = {0, 1, 0, 1, 0, 2};
  EXPECT_EQ(payloadOf(c), little);
  PBContainer* r = received(GroupId(7, SequenceNum(1)), kMetagroupBroadcast, kTakeOverBcastP2, big, ByteOrder::kBig);
  EXPECT_EQ(payloadOf(r), big) << "the metagroup converter converted a take-over message";
  decode_kDeleteBcast(r);
  EXPECT_EQ(payloadOf(r), little);
  r->DecrementReferenceCount();
  c->DecrementReferenceCount();
}

// The group dump: the name server's 12 bytes, the count, and one 24-byte
// record per group that has an id and is not the name server's.
TEST_F(MetagroupMessages, GroupDumpRoundTrips) {
  MGGroup* a = Make("alpha", GroupId(5, SequenceNum(1)), {1, 2});
  a->highWaterMark = SequenceNum(17);
  Make("ZtheNameServerXY", GroupId(0, SequenceNum(1)), {1, 2});
  own.push_back(new MGGroup("notlookedup"));
  PBContainer* c = MGGroupDumpBuild();
  const Bytes little = cat({Bytes(12, 0), {1, 0}, {5, 0, 1, 0}, nameBytes("alpha"), {1}, {17, 0}});
  EXPECT_EQ(c->MgMessageHeader(), kGroupDumpMessage);
  EXPECT_EQ(payloadOf(c), little);
  EXPECT_TRUE(MGGroupDumpSanityCheck(c));

  // From a daemon of the other order, with the name server's sender id filled in.
  const Bytes big = cat({{0, 0, 0, 83, 0, 2, 0, 1, 0, 0, 0, 0}, {0, 1}, {0, 5, 0, 1}, nameBytes("alpha"), {0}, {0, 17}});
  PBContainer* r = received(GroupId(0, SequenceNum(1)), kMetagroupBroadcast, kGroupDumpMessage, big, ByteOrder::kBig);
  decode_NsDumpStateV1Msg(r);  // the name server's converter does this for group 0
  const Bytes converted = cat({{0, 0, 0, 83, 2, 0, 1, 0, 0, 0, 0, 0}, {1, 0}, {5, 0, 1, 0}, nameBytes("alpha"), {0}, {17, 0}});
  EXPECT_EQ(payloadOf(r), converted);
  MGGroupDump rec;
  ASSERT_TRUE(mgReadGroupDump(r->PayloadAddr() + mgwire::kDumpRecords, kHostByteOrder, &rec));
  EXPECT_EQ(rec.groupId(), GroupId(5, SequenceNum(1)));
  EXPECT_STREQ(rec.name(), "alpha");
  EXPECT_FALSE(rec.amIGL());
  EXPECT_EQ(rec.seqNum().GetValue(), 17);
  r->DecrementReferenceCount();
  c->DecrementReferenceCount();
}

// What cannot go into one message is left out or left for the next one,
// with a trace: a dump of more than 623 groups, a group name longer than the
// record holds, a name-server phase 1 longer than the payload limit.
TEST_F(MetagroupMessages, BuildersKeepToThePayloadLimit) {
  for (int i = 0; i < 625; ++i) {
    std::string name = "g" + std::to_string(i);
    Make(name.c_str(), GroupId(static_cast<GroupNum>(i + 1), SequenceNum(1)), {});
  }
  Make("a-name-of-twenty-chars", GroupId(900, SequenceNum(1)), {});
  PBContainer* dump = MGGroupDumpBuild();
  std::uint16_t count = 0;
  ASSERT_TRUE(mgReadGroupDumpCount(dump->PayloadAddr(), dump->payloadLength, kHostByteOrder, &count));
  EXPECT_EQ(count, 623);
  EXPECT_EQ(dump->payloadLength, 14u + 24u * 623u);
  EXPECT_LE(dump->payloadLength, kPBPayloadLength);
  EXPECT_TRUE(MGGroupDumpSanityCheck(dump));
  EXPECT_EQ(LogCount("Only 623 of 625 groups fit one group dump"), 1);
  EXPECT_EQ(LogCount("Group a-name-of-twenty-chars has a name longer than 16 characters"), 1);
  for (std::uint16_t i = 0; i < count; ++i) {
    MGGroupDump rec;
    ASSERT_TRUE(mgReadGroupDump(dump->PayloadAddr() + 14 + 24 * i, kHostByteOrder, &rec));
    EXPECT_STRNE(rec.name(), "a-name-of-twenty") << "a cut name went into the dump";
  }
  dump->DecrementReferenceCount();

  // The name server's group: one member and 4095 joiners need 16386 bytes.
  MGGroup* ns = Make("ns", GroupId(0, SequenceNum(1)), {1});
  for (int n = 2; n < 4097; ++n) ns->insertionList.append(NodeId(static_cast<NodeNum>(n % 4096), SequenceNum(1)));
  PBContainer* p1 = MGInsertBcastP1Build(ns);
  EXPECT_LE(p1->payloadLength, kPBPayloadLength);
  std::uint16_t n = 0, m = 0;
  ASSERT_TRUE(mgReadInsertP1Counts(p1->PayloadAddr(), p1->payloadLength, kHostByteOrder, &n, &m));
  EXPECT_EQ(n, 1);
  EXPECT_EQ(m, 3744);
  EXPECT_EQ(ns->insertionList.numberOfElements(), 4095u - 3744u) << "the rest must wait for the next phase 1";
  EXPECT_TRUE(MGInsertBcastP1SanityCheck(p1));
  p1->DecrementReferenceCount();
}

// Malformed payloads from another daemon are refused by the checks, with the
// trace that says why, and never read beyond their length.
TEST_F(MetagroupMessages, MalformedPayloadsAreRefused) {
  struct Case {
    const char* what;
    EMGMessageType type;
    EPBMessageType kind;
    Bytes payload;  // host order
    const char* trace;
  } cases[] = {
      {"phase 1 shorter than its counts", kInsertBcastP1, kMetagroupBroadcast, {1, 0, 1, 0, 2, 0},
       "Incorrect message length: 6. Should be: 8"},
      {"phase 1 whose 16-bit size wraps to its length", kInsertBcastP1, kMetagroupBroadcast, {0, 0x40, 0, 0x40},
       "Incorrect message length: 4. Should be: 65540"},
      {"phase 1 with a repeated new node", kInsertBcastP1, kMetagroupBroadcast, {1, 0, 2, 0, 1, 0, 5, 0, 5, 0},
       "new nodes are not sorted:5,5"},
      {"phase 1 with new nodes out of order", kInsertBcastP1, kMetagroupBroadcast, {0, 0, 2, 0, 7, 0, 3, 0},
       "new nodes are not sorted:7,3"},
      {"phase 1 naming node 4096", kInsertBcastP1, kMetagroupBroadcast, {1, 0, 1, 0, 1, 0, 0, 0x10},
       "node number 4096 is out of range"},
      {"phase 1 listing an old member twice", kInsertBcastP1, kMetagroupBroadcast, {2, 0, 0, 0, 1, 0, 1, 0},
       "node 1 is listed twice"},
      {"phase 1 sent point to point", kInsertBcastP1, kMetagroupMessage, {1, 0, 0, 0, 1, 0},
       "Incorrect MG type: 4. Should be: MG-BCAST"},
      {"delete counting more nodes than it holds", kDeleteBcast, kMetagroupBroadcast, {1, 0, 3, 0, 2, 0},
       "Delete message failed sanity check because of incorrect size"},
      {"delete without its fixed part", kDeleteBcast, kMetagroupBroadcast, {1, 0},
       "Delete message failed sanity check because of incorrect size"},
      {"delete naming node 65535", kDeleteBcast, kMetagroupBroadcast, {1, 0, 1, 0, 0xFF, 0xFF},
       "node number 65535 is out of range"},
      // A receiver counts what each listed node leaves (the name server its
      // members awaiting re-admission): a repeat would count one twice.
      {"delete listing a node twice", kDeleteBcast, kMetagroupBroadcast, {1, 0, 3, 0, 2, 0, 3, 0, 3, 0},
       "Delete message failed sanity check because node 3 is listed twice"},
      {"dump counting two records but holding one", kGroupDumpMessage, kMetagroupBroadcast,
       cat({Bytes(12, 0), {2, 0}, Bytes(24, 0)}), "GroupDump message failed sanity check because of incorrect size"},
      {"dump whose name has no end", kGroupDumpMessage, kMetagroupBroadcast,
       cat({Bytes(12, 0), {1, 0}, {5, 0, 1, 0}, Bytes(17, 'x'), {0, 0, 0}}), "is not ended"},
  };
  for (const Case& k : cases) {
    PBContainer* c = received(GroupId(5, SequenceNum(1)), k.kind, k.type, k.payload, kHostByteOrder);
    bool ok = k.type == kInsertBcastP1   ? MGInsertBcastP1SanityCheck(c)
              : k.type == kDeleteBcast   ? MGDeleteSanityCheck(c)
                                         : MGGroupDumpSanityCheck(c);
    EXPECT_FALSE(ok) << k.what << " was accepted";
    EXPECT_GE(LogCount(k.trace), 1) << k.what << ": no trace \"" << k.trace << "\"";
    c->DecrementReferenceCount();
  }
  // A bad phase 1 of the name-server group yields no incarnation instead of a stop.
  PBContainer* bad = received(GroupId(0, SequenceNum(1)), kMetagroupBroadcast, kInsertBcastP1, {0, 0, 1, 0},
                              kHostByteOrder);
  EXPECT_TRUE(MGMyIncarnation(bad).isAbsent());
  EXPECT_EQ(LogCount("MGMyIncarnation: the insert message failed its sanity check"), 1);
  bad->DecrementReferenceCount();
}

// Converting a truncated payload from the other byte order touches no byte
// beyond the received length, whatever the counts claim.
TEST_F(MetagroupMessages, ConvertersStayWithinThePayload) {
  struct Case {
    void (*swap)(std::uint8_t*, std::uint32_t);
    Bytes payload;
  } cases[] = {
      {[](std::uint8_t* p, std::uint32_t l) { mgSwapInsertP1InPlace(p, l, true); }, {0xFF, 0x7F, 0xFF, 0x7F, 1, 2, 3}},
      {mgSwapDeleteInPlace, {0, 1, 0xFF, 0xFF, 9}},
      {mgSwapGroupDumpInPlace, cat({Bytes(12, 0), {0xFF, 0xFF}, Bytes(30, 1)})},
  };
  for (const Case& k : cases) {
    Bytes buf = k.payload;
    buf.insert(buf.end(), 64, 0xAB);
    k.swap(buf.data(), static_cast<std::uint32_t>(k.payload.size()));
    for (std::size_t i = k.payload.size(); i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAB) << "byte " << i << " written";
  }
}

TEST_F(MetagroupMessages, TypesPrintWithTheirNames) {
  EXPECT_TRUE(sanityCheck(kTakeOverBcastP2));
  EXPECT_FALSE(sanityCheck(static_cast<EMGMessageType>(10)));
  EXPECT_STREQ(MGMessageTypeName(kDeleteDone), "MGLayer::kDeleteDone");
  EXPECT_EQ(MGMessageTypeName(12), nullptr);
  // An unknown type from the other byte order is left as it came.
  PBContainer* r = received(GroupId(5, SequenceNum(1)), kMetagroupBroadcast, static_cast<EMGMessageType>(12),
                            {0, 1, 0, 2}, ByteOrder::kBig);
  EXPECT_EQ(payloadOf(r), (Bytes{0, 1, 0, 2}));
  r->DecrementReferenceCount();
}

// Converting from the other byte order names each type in the detail trace,
// and a type byte no message has is shown as a number or, when it is no
// printable character, as '?'.
TEST_F(MetagroupMessages, ConvertersTraceEachTypeAndShowAnUnknownByteSafely) {
  _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask | TRACE_DEBUG));
  struct Case {
    EPBMessageType kind;
    std::uint8_t type;
    Bytes payload;
    const char* line;
  } cases[] = {
      {kMetagroupBroadcast, kInsertCommit, {}, "MGLayer::kInsertCommit, payloadLength=0"},
      {kMetagroupBroadcast, kDeleteBcast, {0, 1, 0, 0}, "MGLayer::kDeleteBcast "},
      {kMetagroupBroadcast, 12, {0, 1, 0, 2}, "weird: mgMessageHeader=12, payLoadLength=4"},
      {kMetagroupMessage, kInsertRequest, {}, "MGLayer::kInsertRequest,payload should be 0, payloadLength=0"},
      {kMetagroupMessage, kDeleteDone, {}, "MGLayer::kDeleteDone, payload should be 0,payloadLength=0"},
      {kMetagroupMessage, 'Z', {}, "weird: mgMessageHeader=Z, payloadLength=0"},
      {kMetagroupMessage, '\n', {}, "weird: mgMessageHeader=?, payloadLength=0"},
  };
  for (const Case& k : cases) {
    PBContainer* r = received(GroupId(5, SequenceNum(1)), k.kind, static_cast<EMGMessageType>(k.type), k.payload,
                              ByteOrder::kBig);
    r->DecrementReferenceCount();
    EXPECT_EQ(LogCount(k.line), 1) << "no line \"" << k.line << "\"";
  }
  _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask));
}
