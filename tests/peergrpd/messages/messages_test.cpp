// Daemon-to-daemon group messages in one process: built by one group record
// (as node 2) and read by another (as node 1, the leader), at every header
// layout, from the other byte order, and cut short or lying.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "local_group.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/msg_byte_order.h"
#include "peergrpd/messages/msg_format.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/common_records.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "test_protocols.h"
#include "tests/peergrpd/runtime/runtime_test_support.h"

using grptest::LocalGroup;
using Bytes = std::vector<std::uint8_t>;

namespace {

void setLevel(int level) {
  gCodeLevel.SetCodeLevel(static_cast<CodeLevel::ECodeLevel>(level), 0, "test ");
}

// Runs f with this daemon being node n.
template <typename F>
void asNode(NodeNum n, F f) {
  NodeNum old = gMyNodeId.nodeNum;
  grptest::SetMyNode(n);
  f();
  grptest::SetMyNode(old);
}

std::uint16_t rd16(const Bytes& b, std::size_t at) {
  std::uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
std::uint32_t rd32(const Bytes& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void wr32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void wr16(Bytes& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void swap16(Bytes& b, std::size_t at) { std::swap(b[at], b[at + 1]); }
void swap32(Bytes& b, std::size_t at) {
  std::swap(b[at], b[at + 3]);
  std::swap(b[at + 1], b[at + 2]);
}

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_test::EnsureDispatcher();
    grptest::RegisterTestProtocols();
    grptest::SetMyNode(1);
    setLevel(15);
  }
  void TearDown() override { setLevel(15); }

  // The member's group record and its local provider 7 (serial 301), made as node 2.
  struct Member {
    std::unique_ptr<LocalGroup> group;
    SProvider* provider = nullptr;
  };
  Member member(std::uint16_t defaultVote = 1) {
    Member m;
    asNode(2, [&] {
      m.group = std::make_unique<LocalGroup>("g", gkFALSE, 3, 1, defaultVote);
      m.provider = new SProvider(2, 7, 301, m.group.get(), gkFALSE, gkFALSE, 15, 15);
    });
    return m;
  }
  static void dropMember(Member& m) {
    asNode(2, [&] {
      m.group->DropAllProvidersForTest();
      m.group.reset();
    });
  }

  rt_test::LogDir log;
};

Bytes joinRequest(MessagesTest* t, LocalGroup* g, SProvider* p) {
  (void)t;
  Bytes out;
  asNode(2, [&] {
    SDaemonMessage m(SDaemonMessage::kJoinRequestMsg, g, nullptr, g->GetGroupProtocolToken(), p);
    EXPECT_GT(m.CreateJoinRequest(g->GetGroupAttributes()), 0);
    out = LocalGroup::Bytes(m.MessageContainer());
  });
  return out;
}

// A level-1 join request as a level-1 daemon writes it: 12-byte header,
// 6-byte provider id, the 52-byte short attributes.
Bytes levelOneJoinRequest(const SGroupAttributes& attrs) {
  Bytes b(28 + 52, 0);
  wr16(b, 0, SDaemonMessage::kSuppMsgGoingToGL);
  wr16(b, 2, 1);
  wr16(b, 4, SDaemonMessage::kJoinRequestMsg);
  wr16(b, 6, static_cast<std::uint16_t>(b.size()));
  wr16(b, 8, PEER_GRP_JOIN);
  wr16(b, 10, 2);
  wr32(b, 12, 1);  // token 1/1
  wr32(b, 16, 1);
  wr16(b, 20, 7);  // instance, node, serial
  wr16(b, 22, 2);
  wr16(b, 24, 301);
  attrs.Flatten1(b.data() + 28);
  return b;
}

}  // namespace

// ------------------------------------------------------------------ layouts

// The identity records' flat forms: a provider id instance first, split or
// whole, and a token whose absent sequence travels zero-extended.
TEST(IdentityRecords, FlatFormsPutInstanceFirstAndAnAbsentSequenceZeroExtended) {
  SProviderId id(3, 9, 7, 2, 15);
  Bytes whole(8), split(8, 0xEE);
  id.Flatten3(whole.data());
  id.Flatten(split.data(), split.data() + 2, split.data() + 4, split.data() + 6);
  EXPECT_EQ(whole, split);
  EXPECT_EQ(9, rd16(whole, 0));
  EXPECT_EQ(3, rd16(whole, 2));
  EXPECT_EQ(7, rd16(whole, 4));
  EXPECT_EQ(2, whole[6]);
  EXPECT_EQ(15, whole[7]);
  Bytes client(4);
  EXPECT_EQ(client.data() + 4, id.Flatten(client.data()));
  EXPECT_TRUE(std::equal(client.begin(), client.end(), whole.begin()));

  SProtocolToken none;
  Bytes token(8);
  EXPECT_EQ(token.data() + 8, none.Flatten(token.data(), token.data() + 4));
  EXPECT_EQ(0x0000FFFFu, rd32(token, 0));
  EXPECT_EQ(0xFFFFFFFFu, rd32(token, 4));
  cohort_protocol_token msg;
  SProtocolToken(0xFFFE, 4).FlattenToMsg(&msg);
  EXPECT_EQ(0xFFFEu, msg.sequence_number);
  EXPECT_EQ(4, msg.group_state_level);
}

TEST_F(MessagesTest, JoinRequestIsReadAtEveryLayout) {
  struct Case {
    const char* name;
    int level;
    bool fixture;
    std::uint8_t clientLevel;
    bool stampedZero = false;
  };
  for (const Case& k : {Case{"level 1", 15, true, 2}, Case{"level 2 layout", 2, false, 15},
                        Case{"level 3 layout", 14, false, 15}, Case{"stamped 0, read as level 1", 15, true, 2, true}}) {
    SCOPED_TRACE(k.name);
    setLevel(k.level);
    Member m = member();
    Bytes req = k.fixture ? levelOneJoinRequest(*m.group->GetGroupAttributes())
                          : joinRequest(this, m.group.get(), m.provider);
    if (k.stampedZero) wr16(req, msgwire::kVersion, 0);
    LocalGroup gl("g", gkTRUE);
    gl.Receive(req, 2);
    ASSERT_EQ(1, gl.ProtocolManager()->join.entries);
    auto* join = static_cast<grptest::TestJoin*>(gl.ProtocolManager()->join.At(0));
    ASSERT_EQ(1u, join->joiners.size());
    SProviderId* id = join->joiners[0]->GetProviderId();
    EXPECT_EQ(7, id->GetInst());
    EXPECT_EQ(2, id->GetNode());
    EXPECT_EQ(301, id->GetSerial());
    EXPECT_EQ(k.clientLevel, id->GetClientLevel());
    EXPECT_EQ(0, gl.numberSDaemonMsgDropped);
    if (k.stampedZero) {
      EXPECT_NE(std::string::npos, log.ShortText().find("Incoming SDaemonMessage has level zero!" +
                                                        CodeLevel(CodeLevel::kFirstLevel).StrValue()));
    }
    dropMember(m);
  }
}

TEST_F(MessagesTest, JoinWithOtherAttributesIsRefusedToItsNode) {
  Member m = member(3);
  Bytes req = joinRequest(this, m.group.get(), m.provider);
  LocalGroup gl("g", gkTRUE);
  gl.Receive(req, 2);
  EXPECT_EQ(0, gl.ProtocolManager()->join.entries);
  ASSERT_EQ(1u, gl.messages.size());
  EXPECT_EQ(2, gl.messages[0].target);
  Bytes refusal = LocalGroup::Bytes(gl.messages[0].container);
  EXPECT_EQ(SDaemonMessage::kJoinRefusalMsg, rd16(refusal, msgwire::kType));
  EXPECT_EQ(static_cast<std::uint32_t>(SVProtocol::kProtErrBadAttributes),
            rd32(refusal, msgwire::RequestHeaderSize(3) + msgwire::kPrimeWhyRefused));
  dropMember(m);
}

TEST_F(MessagesTest, BuildersAtLevelOneStampTheLayoutTheyWrite) {
  setLevel(1);
  Member m = member();
  Bytes req = joinRequest(this, m.group.get(), m.provider);
  // Stamped level 2, written in the level-2 layout: 28-byte request header
  // with the 8-byte id, then the 148-byte attributes.
  EXPECT_EQ(2, rd16(req, msgwire::kVersion));
  EXPECT_EQ(28u + 148u, req.size());
  EXPECT_EQ(req.size(), rd16(req, msgwire::kLength12));
  EXPECT_EQ(15, req[26]);  // client level byte of the 8-byte id
  dropMember(m);
}

// ------------------------------------------------------------------ priming

TEST_F(MessagesTest, PrimingGivesANewcomerTokenAttributesProvidersAndState) {
  LocalGroup gl("g", gkTRUE);
  new SProvider(1, 4, 103, &gl, gkFALSE, gkFALSE, 15, 15);
  new SProvider(3, 5, 105, &gl, gkFALSE, gkFALSE, 15, 15);
  gl.CommitProtocolToken(SProtocolToken(9, 12));
  gl.StoreNewStateValue(new SStateValue("primed-value"), gkFALSE);
  NodeNum two = 2;
  SDaemonMessage prime(&gl);
  ASSERT_GT(prime.PrimeGroupInfo(&two, 1, gkFALSE, 0), 0);
  ASSERT_EQ(1u, gl.messages.size());
  Bytes info = LocalGroup::Bytes(gl.messages[0].container);

  asNode(2, [&] {
    LocalGroup newcomer("g", gkFALSE);
    newcomer.groupState |= SGroup::kGroupNeedsPriming;
    newcomer.Receive(info, 1);
    EXPECT_FALSE(newcomer.groupState & SGroup::kGroupNeedsPriming);
    EXPECT_TRUE(newcomer.GetGroupProtocolToken() == SProtocolToken(9, 12));
    ASSERT_EQ(2, newcomer.NumProviders());
    EXPECT_EQ(4, newcomer.ProviderAt(0)->GetInstance());
    EXPECT_EQ(3, newcomer.ProviderAt(1)->GetNodeNumber());
    EXPECT_EQ(std::string("primed-value"), std::string(newcomer.stateValue->Bytes(), newcomer.stateValue->GetSize()));
    newcomer.DropAllProvidersForTest();
  });
  gl.DropAllProvidersForTest();
}

// Priming that does not fit one message sends nothing and keeps the
// requests counted; once it fits, one broadcast answers them all.
TEST_F(MessagesTest, PrimingThatCannotBeBuiltKeepsItsRequests) {
  LocalGroup gl("g", gkTRUE);
  for (int i = 0; i < 1900; ++i)
    new SProvider(3, static_cast<ProviderInstance>(10 + i), static_cast<std::uint16_t>(100 + i), &gl, gkFALSE,
                  gkFALSE, 15, 15);
  gl.NodeWantsToBePrimed(2);
  gl.NodeWantsToBePrimed(4);
  EXPECT_FALSE(gl.PrimeThoseWhoNeedIt());
  EXPECT_EQ(2u, gl.primingRequests) << "the waiting daemons were forgotten";
  EXPECT_TRUE(gl.broadcasts.empty());
  gl.DropAllProvidersForTest();
  new SProvider(1, 4, 103, &gl, gkFALSE, gkFALSE, 15, 15);
  EXPECT_TRUE(gl.PrimeThoseWhoNeedIt());
  EXPECT_EQ(0u, gl.primingRequests);
  EXPECT_EQ(1u, gl.broadcasts.size());
  gl.DropAllProvidersForTest();
}

// ------------------------------------------------------------------ byte order

namespace {
// The other byte order of a level-3-layout join request: every 16- and
// 32-bit field of header, request header and attributes swapped, the names
// and the id's level bytes left as they are.
Bytes otherOrderJoin(Bytes b) {
  for (std::size_t at : {0u, 2u, 4u, 12u, 14u}) swap16(b, at);
  swap32(b, 8);
  swap32(b, 16);
  swap32(b, 20);
  for (std::size_t at : {24u, 26u, 28u}) swap16(b, at);
  for (std::size_t i = 0; i < 10; ++i) swap16(b, 32 + 2 * i);
  return b;
}

// A level-3-layout vote submission with `failures` reports, other order.
Bytes otherOrderVote(Bytes b, int failures) {
  for (std::size_t at : {0u, 2u, 4u, 12u, 14u}) swap16(b, at);
  swap32(b, 8);
  swap32(b, 16);
  swap32(b, 20);
  for (std::size_t at : {24u, 26u, 28u}) swap16(b, at);
  for (std::size_t i = 0; i < 5; ++i) swap32(b, 32 + 4 * i);
  for (int f = 0; f < failures; ++f) {
    std::size_t r = 52 + 12 * static_cast<std::size_t>(f);
    swap32(b, r);
    for (std::size_t at : {r + 4, r + 6, r + 8}) swap16(b, at);
  }
  return b;
}
}  // namespace

TEST_F(MessagesTest, MessagesFromTheOtherByteOrderConvertToOurs) {
  Member m = member();
  Bytes join = joinRequest(this, m.group.get(), m.provider);
  Bytes fromOther = otherOrderJoin(join);
  ASSERT_NE(join, fromOther);
  ASSERT_TRUE(ConvertDaemonMessage(fromOther.data(), static_cast<unsigned>(fromOther.size())));
  EXPECT_EQ(join, fromOther);

  Bytes vote;
  asNode(2, [&] {
    SDaemonMessage v(SDaemonMessage::kVoteSubmissionMsg, m.group.get(), nullptr, SProtocolToken(3, 4), m.provider);
    SVote::ESuppVoteValue why[2] = {SVote::kSuppVoteProcessGone, SVote::kSuppVoteTimeLimit};
    SProviderId ids[2] = {SProviderId(2, 7, 301), SProviderId(2, 8, 303)};
    ASSERT_GT(v.CreateVoteSubmission(SVote::kSuppVoteContinue, SVote::kSuppVoteApprove, 2, nullptr, nullptr, 2, why,
                                     ids),
              0);
    vote = LocalGroup::Bytes(m.group->toGL.back().container);
  });
  Bytes voteOther = otherOrderVote(vote, 2);
  ASSERT_TRUE(ConvertDaemonMessage(voteOther.data(), static_cast<unsigned>(voteOther.size())));
  EXPECT_EQ(vote, voteOther);
  dropMember(m);
}

TEST_F(MessagesTest, AnOtherOrderCountPastTheEndIsMarkedAndNothingElseIsTouched) {
  Member m = member();
  Bytes vote;
  asNode(2, [&] {
    SDaemonMessage v(SDaemonMessage::kVoteSubmissionMsg, m.group.get(), nullptr, SProtocolToken(3, 4), m.provider);
    SVote::ESuppVoteValue why[1] = {SVote::kSuppVoteProcessGone};
    SProviderId ids[1] = {SProviderId(2, 7, 301)};
    v.CreateVoteSubmission(SVote::kSuppVoteContinue, SVote::kSuppVoteApprove, 1, nullptr, nullptr, 1, why, ids);
    vote = LocalGroup::Bytes(m.group->toGL.back().container);
  });
  Bytes other = otherOrderVote(vote, 1);
  // The failure count claims a million reports.
  wr32(other, 32 + 16, 1000000);
  swap32(other, 32 + 16);
  Bytes before = other;
  EXPECT_FALSE(ConvertDaemonMessage(other.data(), static_cast<unsigned>(other.size())));
  EXPECT_EQ(0xFFFF, rd16(other, msgwire::kType));
  other[msgwire::kType] = before[msgwire::kType];
  other[msgwire::kType + 1] = before[msgwire::kType + 1];
  EXPECT_EQ(before, other);
  dropMember(m);
}

// ------------------------------------------------------------------ lies

namespace {
// A leader with a running two-phase state change that waits for node 2's vote.
struct VotingLeader {
  VotingLeader() : gl("g", gkTRUE) {
    gl.nodeTable->AddNode(2);
    auto* p = new grptest::TestState(gl.GetGroupProtocolToken(), 2, 0, new SStateValue("v"));
    p->SetGroup(&gl);
    gl.ProtocolManager()->SaveTransientProtocol(p);
    gl.ExecutePendingProtocols();
  }
  ~VotingLeader() { gl.ClearSent(); }
  SVProtocol* running() { return gl.GetCurrentProtocol(); }
  LocalGroup gl;
};

Bytes voteFrom2(LocalGroup* g, SProvider* p, const SProtocolToken& token, SVote::ESuppVoteValue failure) {
  Bytes out;
  asNode(2, [&] {
    SDaemonMessage v(SDaemonMessage::kVoteSubmissionMsg, g, nullptr, token, p);
    SVote::ESuppVoteValue why[1] = {failure};
    SProviderId ids[1] = {SProviderId(2, 7, 301)};
    v.CreateVoteSubmission(SVote::kSuppVoteApprove, SVote::kSuppVoteNoneGiven, 1, nullptr, nullptr, 1, why, ids);
    out = LocalGroup::Bytes(g->toGL.back().container);
  });
  return out;
}
}  // namespace

TEST_F(MessagesTest, AVoteWithAnUnknownFailureValueIsDroppedAndTheNodeStillOwesIt) {
  VotingLeader leader;
  ASSERT_NE(nullptr, leader.running());
  ASSERT_EQ(2, leader.gl.NumNodesNeedingToVote());
  // The leader's own node votes at once (no local providers).
  leader.gl.ExecutePendingProtocols();
  Member m = member();
  const SProtocolToken& t = leader.running()->GetProtocolToken();
  Bytes bad = voteFrom2(m.group.get(), m.provider, t, SVote::kSuppVoteProcessGone);
  wr32(bad, 52, 99);  // the failure report's vote value
  int dropped = leader.gl.numberSDaemonMsgDropped;
  leader.gl.Receive(bad, 2);
  EXPECT_EQ(dropped + 1, leader.gl.numberSDaemonMsgDropped);
  EXPECT_NE(nullptr, leader.running());
  EXPECT_LE(1, leader.gl.NumNodesNeedingToVote());
  // The same vote with a known value is taken.
  leader.gl.Receive(voteFrom2(m.group.get(), m.provider, t, SVote::kSuppVoteProcessGone), 2);
  EXPECT_EQ(dropped + 1, leader.gl.numberSDaemonMsgDropped);
  dropMember(m);
}

TEST_F(MessagesTest, ARequestNamingAnotherNodeThanItsSenderIsDropped) {
  Member m = member();
  Bytes req = joinRequest(this, m.group.get(), m.provider);
  LocalGroup gl("g", gkTRUE);
  gl.Receive(req, 3);
  EXPECT_EQ(0, gl.ProtocolManager()->join.entries);
  EXPECT_EQ(1, gl.numberSDaemonMsgDropped);
  dropMember(m);
}

namespace {
// A failure broadcast from the leader naming the provider (node, inst); by
// default its first phase of two, as the leader sends it (continuing, its
// post-broadcast step marked).
Bytes failureBroadcast(NodeNum node, ProviderInstance inst,
                       int state = SVProtocol::kPrStatContinuing | SVProtocol::kPrStatExecutingPostBroadcast) {
  Bytes out;
  LocalGroup gl("g", gkTRUE);
  SProvider* p = new SProvider(node, inst, 301, &gl, gkFALSE, gkFALSE, 15, 15);
  auto* f = new grptest::TestFailure(SVProtocol::kSuppFailureProcess, p, &gl);
  f->SetNumPhases(2);
  f->OrState(state);
  f->BuildBroadcast();
  out = LocalGroup::Bytes(f->daemonMessage->MessageContainer());
  delete f;
  gl.DropAllProvidersForTest();
  return out;
}
}  // namespace

TEST_F(MessagesTest, ABroadcastNamingAnUnknownProviderIsDropped) {
  Bytes bcast = failureBroadcast(3, 9);
  asNode(2, [&] {
    LocalGroup g("g", gkFALSE);
    g.Receive(bcast, 1);
    EXPECT_EQ(nullptr, g.GetCurrentProtocol());
    EXPECT_EQ(1, g.numberSDaemonMsgDropped);
  });
}

// A daemon whose own failure proposal was rejected implicitly keeps a retry
// of it unsent and its group marked. The leader's failure broadcast that
// follows runs the failure there, takes the retry away and ends the mark.
TEST_F(MessagesTest, AFailureBroadcastAfterAnImplicitRejectionClearsTheRetryAndTheMark) {
  Bytes bcast = failureBroadcast(2, 7);
  asNode(2, [&] {
    LocalGroup g("g", gkFALSE);
    new SProvider(2, 7, 301, &g, gkFALSE, gkFALSE, 15, 15);
    auto* retry = new grptest::TestFailure(SVProtocol::kSuppFailureNodeGone, g.cohortProvider, &g);
    g.ProtocolManager()->SaveUnsentProtocol(retry);
    ASSERT_EQ(1, g.ProtocolManager()->unsent.entries);
    g.groupState |= SGroup::kImplicitFailureRejected;
    g.Receive(bcast, 1);
    ASSERT_NE(nullptr, g.GetCurrentProtocol()) << "the failure broadcast did not run";
    EXPECT_EQ(0, g.groupState & SGroup::kImplicitFailureRejected);
    EXPECT_EQ(0, g.ProtocolManager()->unsent.entries) << "the retry of the rejected proposal was kept";
    EXPECT_NE(std::string::npos, log.ShortText().find("Implicit failure handling, protocol not found on sent queue."));
    g.ProtocolManager()->ClearExecutingProtocol();
    g.DropAllProvidersForTest();
  });
}

// The broadcast layer can hand a member a protocol's first phase and its
// approval in one pass, so both are queued before either is read: the
// approval continues the copy the first phase made.
TEST_F(MessagesTest, AnApprovalQueuedBehindItsFirstPhaseContinuesThatProtocol) {
  Bytes first = failureBroadcast(2, 7);
  Bytes approved =
      failureBroadcast(2, 7, SVProtocol::kPrStatApproved | SVProtocol::kPrStatExecutingPostBroadcast);
  asNode(2, [&] {
    LocalGroup g("g", gkFALSE);
    new SProvider(2, 7, 301, &g, gkFALSE, gkFALSE, 15, 15);
    g.Queue(first, 1);
    g.Queue(approved, 1);
    g.ReadQueue();
    EXPECT_EQ(0, g.numberSDaemonMsgDropped) << log.ShortText();
    EXPECT_EQ(std::string::npos, log.ShortText().find("a later phase of a protocol that does not run here"));
    if (g.GetCurrentProtocol()) g.ProtocolManager()->ClearExecutingProtocol();
    g.DropAllProvidersForTest();
  });
}

TEST_F(MessagesTest, AFirstBroadcastWhileAProtocolRunsIsDropped) {
  Bytes bcast = failureBroadcast(2, 7);
  asNode(2, [&] {
    LocalGroup g("g", gkFALSE);
    new SProvider(2, 7, 301, &g, gkFALSE, gkFALSE, 15, 15);
    auto* running = new grptest::TestState(&g);
    ASSERT_EQ(running, g.GetCurrentProtocol());
    g.Receive(bcast, 1);
    EXPECT_EQ(running, g.GetCurrentProtocol());
    EXPECT_EQ(1, g.numberSDaemonMsgDropped);
    g.ProtocolManager()->ClearExecutingProtocol();
    g.DropAllProvidersForTest();
  });
}

// Each kind of request, whole, does what it asks at the leader; cut short
// at any length (its header telling the length that arrived), it does
// nothing of it.
TEST_F(MessagesTest, MessagesCutShortOrLyingAboutTheirLengthNeverReachPastTheirEnd) {
  Member m = member();
  struct Kind {
    const char* name;
    Bytes whole;
    // Receives the bytes at a fresh leader; whether the request took effect.
    std::function<bool(const Bytes&)> takes;
    // Trailing bytes the length counts and nothing reads.
    std::size_t spare = 0;
  };
  // A protocol queued anywhere at the leader, or running.
  auto anyProtocol = [](LocalGroup& gl) {
    SProtocolMgr* pm = gl.ProtocolManager();
    return gl.GetCurrentProtocol() != nullptr || pm->transientProtocol != nullptr || pm->unsent.entries > 0 ||
           pm->sent.entries > 0 || pm->failure.entries > 0 || pm->join.entries > 0;
  };
  // An idle leader whose group has node 2's provider 2:7.
  auto idleLeader = [](const Bytes& b, const std::function<bool(LocalGroup&)>& effect) {
    LocalGroup gl("g", gkTRUE);
    gl.nodeTable->AddNode(2);
    new SProvider(2, 7, 301, &gl, gkFALSE, gkFALSE, 15, 15);
    gl.Receive(b, 2);
    bool took = effect(gl);
    gl.ClearSent();
    return took;
  };
  std::vector<Kind> kinds;
  kinds.push_back({"join", joinRequest(this, m.group.get(), m.provider),
                   [&](const Bytes& b) { return idleLeader(b, anyProtocol); }});
  // The vote carries the running protocol's token (every leader made here
  // starts the same).
  SProtocolToken running = VotingLeader().running()->GetProtocolToken();
  kinds.push_back({"vote", voteFrom2(m.group.get(), m.provider, running, SVote::kSuppVoteNodeGone), [](const Bytes& b) {
                     VotingLeader leader;
                     int owed = leader.gl.NumNodesNeedingToVote();
                     leader.gl.Receive(b, 2);
                     return leader.gl.NumNodesNeedingToVote() < owed;
                   },
                   4});
  asNode(2, [&] {
    SDaemonMessage s(SDaemonMessage::kStateRequestMsg, m.group.get(), nullptr, m.group->GetGroupProtocolToken(),
                     m.provider);
    SStateValue v("some state");
    s.CreateStateRequest(&v, 2, 0);
    // Its fixed form is counted in full behind the value's bytes.
    Bytes state = LocalGroup::Bytes(s.MessageContainer());
    std::size_t used = msgwire::RequestHeaderSize(3) + msgwire::kValueBytes + v.GetSize();
    kinds.push_back({"state", state, [&](const Bytes& b) { return idleLeader(b, anyProtocol); }, state.size() - used});
    SDaemonMessage f(SDaemonMessage::kFailingProviderMsg, m.group.get(), nullptr, m.group->GetGroupProtocolToken(),
                     m.provider);
    int why[1] = {16};
    SProviderId ids[1] = {SProviderId(2, 7, 301)};
    f.CreateFailureRequest(1, why, ids);
    Bytes failure = LocalGroup::Bytes(f.MessageContainer());
    used = msgwire::RequestHeaderSize(3) + msgwire::kFailRecords + msgwire::kFailRecordSize;
    kinds.push_back(
        {"failure", failure, [&](const Bytes& b) { return idleLeader(b, anyProtocol); }, failure.size() - used});
  });
  for (Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const Bytes& full = k.whole;
    ASSERT_TRUE(k.takes(full)) << "the whole request did nothing";
    for (std::size_t len = 0; len + k.spare < full.size(); ++len) {
      Bytes cut(full.begin(), full.begin() + static_cast<long>(len));
      // The header (when there is one) agrees with what arrived.
      if (len >= msgwire::kLength3 + 4) wr32(cut, msgwire::kLength3, static_cast<std::uint32_t>(len));
      EXPECT_FALSE(k.takes(cut)) << len;
    }
  }
  // The broadcast's last four bytes are the fixed part's unused tail.
  Bytes bcast = failureBroadcast(2, 7);
  for (std::size_t len = 0; len + 4 < bcast.size(); ++len) {
    Bytes cut(bcast.begin(), bcast.begin() + static_cast<long>(len));
    if (len >= msgwire::kLength3 + 4) wr32(cut, msgwire::kLength3, static_cast<std::uint32_t>(len));
    asNode(2, [&] {
      LocalGroup g("g", gkFALSE);
      new SProvider(2, 7, 301, &g, gkFALSE, gkFALSE, 15, 15);
      g.Receive(cut, 1);
      // Only the whole broadcast starts the failure here.
      EXPECT_EQ(nullptr, g.GetCurrentProtocol()) << len;
      if (g.GetCurrentProtocol()) g.ProtocolManager()->ClearExecutingProtocol();
      g.DropAllProvidersForTest();
    });
  }
  dropMember(m);
}

TEST_F(MessagesTest, ABroadcastWhoseStateDoesNotFitItsTypeIsDropped) {
  const std::size_t stateAt = msgwire::RequestHeaderSize(3) + msgwire::kBcastState;
  const std::size_t contentsAt = msgwire::RequestHeaderSize(3) + msgwire::kBcastContents;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> lie;
  };
  const int continuing = SVProtocol::kPrStatContinuing | SVProtocol::kPrStatExecutingPostBroadcast;
  std::vector<Case> cases = {
      {"first phase without continuing", [&](Bytes& b) { wr32(b, stateAt, SVProtocol::kPrStatExecutingPostBroadcast); }},
      {"first phase already approved",
       [&](Bytes& b) { wr32(b, stateAt, continuing | SVProtocol::kPrStatApproved); }},
      {"without the post-broadcast step", [&](Bytes& b) { wr32(b, stateAt, SVProtocol::kPrStatContinuing); }},
      {"expel part in a failure",
       [&](Bytes& b) { wr32(b, contentsAt, rd32(b, contentsAt) | SDaemonMessage::kBcastHasExpelInfo); }},
  };
  Bytes good = failureBroadcast(2, 7);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes b = good;
    k.lie(b);
    asNode(2, [&] {
      LocalGroup g("g", gkFALSE);
      new SProvider(2, 7, 301, &g, gkFALSE, gkFALSE, 15, 15);
      g.Receive(b, 1);
      EXPECT_EQ(nullptr, g.GetCurrentProtocol());
      EXPECT_EQ(1, g.numberSDaemonMsgDropped);
    });
  }
  // The broadcast as the leader wrote it starts the failure here.
  asNode(2, [&] {
    LocalGroup g("g", gkFALSE);
    new SProvider(2, 7, 301, &g, gkFALSE, gkFALSE, 15, 15);
    g.Receive(good, 1);
    EXPECT_NE(nullptr, g.GetCurrentProtocol());
    EXPECT_EQ(0, g.numberSDaemonMsgDropped);
  });
}
