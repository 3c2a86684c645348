// Daemon-to-daemon group messages from a daemon of the other byte order:
// every one of the 23 message types at each of its three header layouts,
// written here field by field from the message layouts (not by the
// daemon's builders), in big-endian order and, as the twin a daemon of this
// order would send, in little-endian order. The broadcast layer's converter
// must turn the first into the second exactly; the types it leaves alone
// (those never sent, and merge requests, which have no body) come through
// untouched. Then the converted messages are read by the group layer's
// readers, and the values they find are the fixture's.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "local_group.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_payload_converters.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_layer.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/msg_format.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/values/state_value.h"
#include "test_protocols.h"
#include "tests/peergrpd/runtime/runtime_test_support.h"

using grptest::LocalGroup;
using Bytes = std::vector<std::uint8_t>;

namespace {

// ------------------------------------------------------------------ writer

// Appends fields in one byte order.
class Wire {
 public:
  explicit Wire(bool big) : big_(big) {}
  Wire& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Wire& u16(std::uint16_t v) {
    if (big_) return u8(static_cast<std::uint8_t>(v >> 8)).u8(static_cast<std::uint8_t>(v));
    return u8(static_cast<std::uint8_t>(v)).u8(static_cast<std::uint8_t>(v >> 8));
  }
  Wire& u32(std::uint32_t v) {
    if (big_) return u16(static_cast<std::uint16_t>(v >> 16)).u16(static_cast<std::uint16_t>(v));
    return u16(static_cast<std::uint16_t>(v)).u16(static_cast<std::uint16_t>(v >> 16));
  }
  Wire& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  // Bytes as they are (names, values, flags): never converted.
  Wire& text(const std::string& s, std::size_t width) {
    b.insert(b.end(), s.begin(), s.end());
    return zeros(width - s.size());
  }
  Wire& pad4() { return zeros((4 - b.size() % 4) % 4); }
  std::size_t size() const { return b.size(); }
  Bytes b;

 private:
  bool big_;
};

// The three layouts: 1 (level 1), 2 (levels 2 to 13), 3 (14 and above).
unsigned levelOf(int layout) { return layout == 1 ? 1 : layout == 2 ? 13 : 15; }

struct Id {
  std::uint16_t inst, node, serial;
  std::uint8_t client = 15, supp = 15;
};

// InternalProviderId1 (6 bytes), InternalProviderId2 (8: with the levels).
void id(Wire& w, const Id& i, int layout) {
  w.u16(i.inst).u16(i.node).u16(i.serial);
  if (layout != 1) w.u8(i.client).u8(i.supp);
}

// A request header of the layout: message header (mMGInfo, mVersion, mType,
// mLength, mRequest, mNode), token, proposer. The length is patched in at
// the end.
void requestHeader(Wire& w, int layout, std::uint16_t type, std::uint16_t request, std::uint16_t node,
                   std::uint16_t mgInfo = 0) {
  w.u16(mgInfo).u16(static_cast<std::uint16_t>(levelOf(layout))).u16(type);
  if (layout == 3)
    w.zeros(2).u32(0).u16(request).u16(node);
  else
    w.u16(0).u16(request).u16(node);
  w.u32(1).u32(1);  // token: sequence 1, state level 1 (a fresh group's)
  id(w, Id{4, node, 301}, layout);
  if (layout == 1) w.zeros(2);
}

void patchLength(Wire& w, int layout, bool big) {
  std::uint32_t n = static_cast<std::uint32_t>(w.size());
  Wire l(big);
  if (layout == 3)
    l.u32(n);
  else
    l.u16(static_cast<std::uint16_t>(n));
  std::memcpy(w.b.data() + (layout == 3 ? 8 : 6), l.b.data(), l.b.size());
}

// InternalAttributes2 (148) or, at layout 1, InternalAttributes1 (52).
void attributes(Wire& w, int layout, std::uint16_t timeLimit = 0, const std::string& name = "grp") {
  // version 1, length 0, client level 0, batch control 3, phases 1,
  // reflection phases 1, default vote 1, merge control 0, the time limits.
  w.u16(1).u16(0).u16(0).u16(3).u16(1).u16(1).u16(1).u16(0).u16(timeLimit).u16(0);
  std::size_t width = layout == 1 ? 16 : 64;
  w.text(name, width).text("NoTgIvEn$", width);
}

void control(Wire& w, std::uint16_t phases, std::uint16_t timeLimit) {
  w.u16(phases).u16(1).u16(timeLimit).zeros(2);
}

// A length-prefixed value, padded.
void value(Wire& w, const std::string& v) {
  w.u32(static_cast<std::uint32_t>(v.size())).text(v, v.size()).pad4();
}

// The ids of a list, padded at layout 1.
void ids(Wire& w, const std::vector<Id>& list, int layout) {
  for (const Id& i : list) id(w, i, layout);
  w.pad4();
}

const Id kJoiner{8, 2, 303}, kOther{5, 3, 105}, kLocal{7, 2, 301};

// The message of `type` at `layout` in one order: the body each type has.
Bytes message(int type, int layout, bool big) {
  Wire w(big);
  using M = SDaemonMessage;
  switch (type) {
    case M::kJoinRequestMsg:
      requestHeader(w, layout, type, 1, 2, M::kSuppMsgGoingToGL);
      attributes(w, layout);
      break;
    case M::kLeaveRequestMsg:
      requestHeader(w, layout, type, 3, 2, M::kSuppMsgGoingToGL);
      control(w, 2, 30);
      w.u32(1).u32(1).u32(5);  // one record: voluntary, leave code 5
      id(w, Id{4, 2, 301}, layout);
      if (layout == 1) w.zeros(2);
      break;
    case M::kExpelRequestMsg:
      requestHeader(w, layout, type, 4, 2, M::kSuppMsgGoingToGL);
      control(w, 2, 0);
      w.u32(2).u32(5).u32(2);  // deactivate phase 2, a 5-byte flag, two expellees
      ids(w, {kOther, kLocal}, layout);
      w.text("flag!", 5).pad4();
      break;
    case M::kFailingProviderMsg:
    case M::kFailingNodeMsg:
      // Type 4 has no writer; it is converted with the failing-providers layout.
      requestHeader(w, layout, type, 2, 2, M::kSuppMsgGoingToGL);
      w.u32(2);
      for (const Id& i : {Id{4, 2, 301}, kJoiner}) {
        w.u32(16);
        id(w, i, layout);
        if (layout == 1) w.zeros(2);
      }
      break;
    case M::kStateRequestMsg:
    case M::kSourceReflectionMsg:
    case M::kPBMRequestMsg:
      requestHeader(w, layout, type, type == M::kPBMRequestMsg ? 6 : 5, 2, M::kSuppMsgGoingToGL);
      control(w, 2, 4);
      value(w, "a value");
      break;
    case M::kMergeRequestMsg:
    case M::kPrimeRequestMsg:
    case M::kWeAreGroupLeaderMsg:
    case M::kMetaGroupInsertMsg:
    case M::kMetaGroupDeleteMsg:
      requestHeader(w, layout, type, 0, 2, M::kSuppMsgGoingToGL);
      break;
    case M::kVoteSubmissionMsg:
      requestHeader(w, layout, type, 0, 2, M::kSuppMsgGoingToGL);
      w.u32(1).u32(2).u32(1).u32(M::kVoteHasNormal | M::kVoteHasStateValue | M::kVoteHasFailures).u32(1);
      value(w, "voted");
      w.u32(0x40000);  // a failure vote
      id(w, kLocal, layout);
      if (layout == 1) w.zeros(2);
      break;
    case M::kAnnouncementRequestMsg:
      requestHeader(w, layout, type, 0, 2, M::kSuppMsgGoingToGL);
      w.u32(1);
      break;
    case M::kJoinRefusalMsg:
    case M::kPrimeGroupInfoMsg:
      requestHeader(w, layout, type, 1, 1);
      w.u32(type == M::kJoinRefusalMsg ? 2 : 0).u32(1);
      attributes(w, layout);
      w.u32(3);
      ids(w, {Id{4, 1, 103}, kLocal, kOther}, layout);
      value(w, "primed");
      break;
    case M::kFirstPhaseBcastMsg:
    case M::kNPhaseBcastMsg:
    case M::kApprovedBcastMsg:
    case M::kRejectedBcastMsg:
    case M::kOnePhaseBcastMsg: {
      // Each broadcast type carries other parts, together every part once.
      static const std::uint32_t contents[] = {
          M::kBcastHasMembership,
          M::kBcastHasStateValue | M::kBcastHasPBM | M::kBcastHasSourceState,
          M::kBcastHasExpelInfo,
          M::kBcastHasFailureInfo,
          M::kBcastHasAnnouncementInfo | M::kBcastHasChangeAttrInfo,
      };
      std::uint32_t c = contents[type - M::kFirstPhaseBcastMsg];
      requestHeader(w, layout, type, 1, 1, M::kSuppMsgIsBcast | M::kSuppMsgBcastType2);
      control(w, 2, 6);
      w.u32(0x80).u32(1).u32(0x2841).u32(c);
      if (c & M::kBcastHasMembership) {
        attributes(w, layout);
        w.u32(2).u32(1);
        ids(w, {Id{4, 1, 103}, kOther, kJoiner}, layout);
        value(w, "now");
      }
      if (c & M::kBcastHasStateValue) value(w, "proposed");
      if (c & M::kBcastHasPBM) value(w, "message");
      if (c & M::kBcastHasSourceState) value(w, "src");
      if (c & M::kBcastHasExpelInfo) {
        w.u32(1).u32(3).u32(2);
        ids(w, {kOther, kLocal}, layout);
        w.text("fla", 3).pad4();
      }
      if (c & M::kBcastHasFailureInfo) {
        w.u32(2);
        for (const Id& i : {kLocal, kOther}) {
          w.u32(16).u32(0);
          id(w, i, layout);
          if (layout == 1) w.zeros(2);
        }
      }
      if (c & M::kBcastHasAnnouncementInfo) {
        w.u32(1);
        ids(w, {kOther}, layout);
      }
      if (c & M::kBcastHasChangeAttrInfo) attributes(w, layout, 12);
      break;
    }
    case M::kChangeAttrRequestMsg:
      requestHeader(w, layout, type, 11, 2, M::kSuppMsgGoingToGL);
      w.u16(1).u16(0).u16(0);  // control information, attributes right behind it
      attributes(w, layout, 12);
      w.pad4();
      break;
  }
  patchLength(w, layout, big);
  return w.b;
}

// Converted as the broadcast layer converts a supplicant message of the
// other order; answers the payload afterwards.
Bytes converted(const Bytes& payload) {
  auto* c = new PBContainer(static_cast<unsigned>(payload.size()));
  std::memcpy(c->PayloadAddr(), payload.data(), payload.size());
  PBMessageHeader h = c->Header();
  h.group = GroupId(5, SequenceNum(1));
  c->SetHeader(h);
  c->SetMessageType(kSupplicantMessage);
  decodeEndian_PBContainer(c);
  Bytes out(c->PayloadAddr(), c->PayloadAddr() + c->payloadLength);
  c->DecrementReferenceCount();
  return out;
}

class OtherOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_test::EnsureDispatcher();
    RegisterGroupLayer();  // the group layer's converter, as the daemon registers it
    grptest::RegisterTestProtocols();
    grptest::SetMyNode(1);
    gCodeLevel.SetCodeLevel(static_cast<CodeLevel::ECodeLevel>(15), 0, "test ");
  }
  rt_test::LogDir log;
};

}  // namespace

// A few fixtures byte for byte, so the writer above is known to lay out what
// the layouts say.
TEST_F(OtherOrderTest, TheWriterLaysOutTheHeaderAndIdsAsTheLayoutsSay) {
  EXPECT_EQ(message(SDaemonMessage::kPrimeRequestMsg, 3, true),
            (Bytes{0x00, 0x01, 0x00, 0x0F, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x02,
                   0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x02, 0x01, 0x2D, 0x0F, 0x0F}));
  EXPECT_EQ(message(SDaemonMessage::kPrimeRequestMsg, 2, true),
            (Bytes{0x00, 0x01, 0x00, 0x0D, 0x00, 0x09, 0x00, 0x1C, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                   0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x02, 0x01, 0x2D, 0x0F, 0x0F}));
  EXPECT_EQ(message(SDaemonMessage::kAnnouncementRequestMsg, 1, true),
            (Bytes{0x00, 0x01, 0x00, 0x01, 0x00, 0x0B, 0x00, 0x20, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,
                   0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x02, 0x01, 0x2D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}));
  // Sizes the layouts give: join requests of 80, 176 and 180 bytes.
  const std::size_t joinSize[] = {80, 176, 180};
  for (int layout : {1, 2, 3})
    EXPECT_EQ(joinSize[layout - 1], message(SDaemonMessage::kJoinRequestMsg, layout, true).size());
}

TEST_F(OtherOrderTest, EveryTypeAtEveryLayoutConvertsToWhatThisOrderWouldHaveSent) {
  using M = SDaemonMessage;
  for (int type = M::kVeryFirstDaemonMessage; type <= M::kVeryLastDaemonMessage; ++type) {
    for (int layout : {1, 2, 3}) {
      SCOPED_TRACE("type " + std::to_string(type) + " layout " + std::to_string(layout));
      const Bytes big = message(type, layout, true);
      const Bytes little = message(type, layout, false);
      ASSERT_NE(big, little);
      const bool untouched = type == M::kMergeRequestMsg || type == M::kWeAreGroupLeaderMsg ||
                             type == M::kMetaGroupInsertMsg || type == M::kMetaGroupDeleteMsg;
      if (type == M::kChangeAttrRequestMsg && layout == 1) {
        // No level-1 form: refused (marked), never read as something else.
        Bytes b = converted(big);
        EXPECT_EQ(0xFFFF, b[msgwire::kType] | b[msgwire::kType + 1] << 8);
        continue;
      }
      EXPECT_EQ(untouched ? big : little, converted(big));
    }
  }
}

// A type no daemon knows is marked as unknown: left in the other order its
// type field would read as another type (0x0100 reads as a leave request
// here) and the rest in the wrong order. The reader drops it and counts it.
TEST_F(OtherOrderTest, ATypeNoDaemonKnowsIsMarkedUnknownNotReadAsAnother) {
  for (int layout : {1, 2, 3}) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    Bytes big = message(SDaemonMessage::kLeaveRequestMsg, layout, true);
    big[msgwire::kType] = 0x01;
    big[msgwire::kType + 1] = 0x00;
    Bytes b = converted(big);
    EXPECT_EQ(0xFFFF, b[msgwire::kType] | b[msgwire::kType + 1] << 8);
    LocalGroup gl("grp", gkTRUE);
    new SProvider(2, 4, 301, &gl, gkFALSE, gkFALSE, 15, 15);
    gl.Receive(b, 2);
    EXPECT_EQ(1, gl.numberSDaemonMsgDropped);
    EXPECT_EQ(0, gl.ProtocolManager()->unsent.entries);
    EXPECT_EQ(nullptr, gl.ProtocolManager()->transientProtocol);
  }
}

namespace {
// The converted fixture read by a leader of the group, node 1, whose group
// has node 2's provider 2:4 (the proposer of every fixture).
struct Leader {
  Leader() : gl("grp", gkTRUE) {
    gl.nodeTable->AddNode(2);
    gl.nodeTable->AddNode(3);
    new SProvider(2, 4, 301, &gl, gkFALSE, gkFALSE, 15, 15);
  }
  ~Leader() { gl.ClearSent(); }
  LocalGroup gl;
};
}  // namespace

TEST_F(OtherOrderTest, ConvertedRequestsAreReadWithTheFixturesValues) {
  using M = SDaemonMessage;
  for (int layout : {1, 2, 3}) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    {
      Leader l;
      l.gl.Receive(converted(message(M::kJoinRequestMsg, layout, true)), 2);
      ASSERT_EQ(1, l.gl.ProtocolManager()->join.entries) << log.ShortText();
      auto* join = static_cast<grptest::TestJoin*>(l.gl.ProtocolManager()->join.At(0));
      ASSERT_EQ(1u, join->joiners.size());
      SProviderId* joiner = join->joiners[0]->GetProviderId();
      EXPECT_EQ(4, joiner->GetInst());
      EXPECT_EQ(2, joiner->GetNode());
      EXPECT_EQ(301, joiner->GetSerial());
      // Level 1 has no level bytes: an odd serial is an expel-level client.
      EXPECT_EQ(layout == 1 ? 2 : 15, joiner->GetClientLevel());
      EXPECT_EQ(0, l.gl.numberSDaemonMsgDropped);
    }
    {
      Leader l;
      l.gl.Receive(converted(message(M::kStateRequestMsg, layout, true)), 2);
      SProtocolMgr* pm = l.gl.ProtocolManager();
      SVProtocol* p = pm->unsent.entries > 0 ? pm->unsent.At(0) : pm->transientProtocol;
      ASSERT_NE(nullptr, p) << "unsent " << pm->unsent.entries << " sent " << pm->sent.entries << " dropped "
                            << l.gl.numberSDaemonMsgDropped << " protocols dropped " << l.gl.numberDroppedProtocols
                            << " current " << (l.gl.GetCurrentProtocol() != nullptr);
      EXPECT_EQ(2, p->GetNumPhases());
      EXPECT_EQ(4, p->GetTimeLimit());
      ASSERT_NE(nullptr, p->GetStateValue());
      EXPECT_EQ("a value", std::string(p->GetStateValue()->Bytes(), p->GetStateValue()->GetSize()));
    }
    {
      Leader l;
      l.gl.Receive(converted(message(M::kFailingProviderMsg, layout, true)), 2);
      EXPECT_EQ(1, l.gl.ProtocolManager()->unsent.entries + l.gl.ProtocolManager()->failure.entries)
          << log.ShortText();
      EXPECT_EQ(0, l.gl.numberSDaemonMsgDropped);
    }
  }
}

TEST_F(OtherOrderTest, ConvertedPrimingIsReadWithTheFixturesValues) {
  for (int layout : {1, 2, 3}) {
    SCOPED_TRACE("layout " + std::to_string(layout));
    grptest::SetMyNode(2);
    {
      LocalGroup newcomer("grp", gkFALSE);
      newcomer.groupState |= SGroup::kGroupNeedsPriming;
      newcomer.Receive(converted(message(SDaemonMessage::kPrimeGroupInfoMsg, layout, true)), 1);
      EXPECT_FALSE(newcomer.groupState & SGroup::kGroupNeedsPriming) << log.ShortText();
      EXPECT_TRUE(newcomer.GetGroupProtocolToken() == SProtocolToken(1, 1));
      ASSERT_EQ(3, newcomer.NumProviders());
      EXPECT_EQ(103, newcomer.ProviderAt(0)->GetProviderId()->GetSerial());
      EXPECT_EQ(5, newcomer.ProviderAt(2)->GetInstance());
      EXPECT_EQ(3, newcomer.ProviderAt(2)->GetNodeNumber());
      EXPECT_EQ("primed", std::string(newcomer.stateValue->Bytes(), newcomer.stateValue->GetSize()));
      newcomer.DropAllProvidersForTest();
    }
    grptest::SetMyNode(1);
  }
}
