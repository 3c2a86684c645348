// What other daemons' bytes can do to a group of the daemon with its own
// protocols behind it, delivered as the metagroup layer delivers them: real
// requests and broadcasts, as a leader's and a member's protocols make
// them, changed in one field to what no daemon of ours sends. Each is traced
// and dropped; the group goes on as before.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "daemon_group.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_attributes_format.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/msg_format.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocol/s_vote.h"
#include "peergrpd/protocols/value_protocols.h"
#include "peergrpd/values/member_name.h"
#include "peergrpd/values/state_value.h"
#include "peergrpd/values/st_supp_names.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "proto/peer_grp/peer_grp_rc.h"
#include "tests/peergrpd/runtime/runtime_test_support.h"

using grptest::DaemonGroup;
using grptest::LocalGroup;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Level-3 layout: the code level of the tests is 15.
constexpr std::size_t H = msgwire::RequestHeaderSize(3);

void wr16(Bytes& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }
void wr32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
std::uint32_t rd32(const Bytes& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// A request as node 2's daemon builds it for its provider 2:7 (for a join,
// the joiner 2:8).
Bytes fromNode2(SDaemonMessage::ESDaemonMsgType type, const std::function<int(SDaemonMessage&, LocalGroup&)>& build,
                std::uint16_t phases = 1, const SProtocolToken* token = nullptr, ProviderInstance joinerInst = 8) {
  NodeNum me = gMyNodeId.nodeNum;
  grptest::SetMyNode(2);
  Bytes out;
  {
    LocalGroup g("g", gkFALSE, 3, phases, 1);
    SProvider* p = new SProvider(2, 7, 301, &g, gkFALSE, gkFALSE, 15, 15);
    new SProvider(3, 5, 105, &g, gkFALSE, gkFALSE, 15, 15);
    SProvider* joiner = nullptr;
    if (type == SDaemonMessage::kJoinRequestMsg)
      p = joiner = new SProvider(2, joinerInst, 303, nullptr, gkFALSE, gkFALSE, 15, 15);
    SDaemonMessage m(type, &g, nullptr, token ? *token : g.GetGroupProtocolToken(), p);
    if (build(m, g) > 0) out = LocalGroup::Bytes(m.MessageContainer());
    if (out.empty() && !g.toGL.empty()) out = LocalGroup::Bytes(g.toGL.back().container);
    g.DropAllProvidersForTest();
    delete joiner;
  }
  grptest::SetMyNode(me);
  return out;
}

// The group's three providers: 1:4, 2:7 and 3:5.
void populate(DaemonGroup& w) {
  w.AddProvider(1, 4, 103);
  w.AddProvider(2, 7, 301);
  w.AddProvider(3, 5, 105);
}

// The first broadcast a leader (node 1) sends for node 2's request.
Bytes firstBroadcast(const Bytes& request, std::uint16_t phases = 1) {
  Bytes out;
  {
    DaemonGroup leader(1, true, 3, phases, 1);
    populate(leader);
    leader.Deliver(request, 2);
    if (!leader.group().broadcasts.empty()) out = LocalGroup::Bytes(leader.group().broadcasts.front().container);
  }
  grptest::DropQueuedJobs();
  return out;
}

Bytes joinRequest(ProviderInstance inst = 8) {
  return fromNode2(
      SDaemonMessage::kJoinRequestMsg,
      [](SDaemonMessage& m, LocalGroup& g) { return m.CreateJoinRequest(g.GetGroupAttributes()); }, 1, nullptr, inst);
}
Bytes failureRequest() {
  return fromNode2(SDaemonMessage::kFailingProviderMsg, [](SDaemonMessage& m, LocalGroup&) {
    int why[1] = {SVProtocol::kSuppFailureProcess};
    SProviderId ids[1] = {SProviderId(2, 7, 301)};
    return m.CreateFailureRequest(1, why, ids);
  });
}
Bytes expelRequest(std::uint16_t phases, std::uint16_t deactPhase) {
  return fromNode2(
      SDaemonMessage::kExpelRequestMsg,
      [&](SDaemonMessage& m, LocalGroup&) {
        SProviderId target(2, 7, 301);
        STSuppNames flag("flag", 4);
        return m.CreateExpelRequest(1, phases, 0, 0, &target, deactPhase, &flag);
      },
      phases);
}
Bytes leaveRequest() {
  return fromNode2(SDaemonMessage::kLeaveRequestMsg,
                   [](SDaemonMessage& m, LocalGroup&) { return m.CreateLeaveRequest(5, 1, 0); });
}
Bytes announcementRequest() {
  return fromNode2(SDaemonMessage::kAnnouncementRequestMsg,
                   [](SDaemonMessage& m, LocalGroup&) { return m.CreateAnnouncementRequest(1); });
}

class PeerBytesTest : public ::testing::Test {
 protected:
  void SetUp() override { rt_test::EnsureDispatcher(); }
  void TearDown() override { grptest::DropQueuedJobs(); }

  // A member (node 2, its provider 2:7 local) receives the bytes from the
  // leader: nothing runs and the message is counted dropped.
  void expectMemberDrops(const Bytes& b, const std::string& what) {
    DaemonGroup member(2, false);
    populate(member);
    member.Deliver(b, 1);
    EXPECT_EQ(nullptr, member.group().GetCurrentProtocol()) << what;
    EXPECT_EQ(1, member.group().numberSDaemonMsgDropped) << what;
    EXPECT_EQ(3, member.group().NumProviders()) << what;
  }
  // The same broadcast as the leader sent it runs at the member.
  void expectMemberRuns(const Bytes& b, const std::string& what) {
    DaemonGroup member(2, false);
    populate(member);
    member.Deliver(b, 1);
    EXPECT_EQ(0, member.group().numberSDaemonMsgDropped) << what;
    EXPECT_GT(member.group().ProtocolManager()->executedProtocols, 0) << what;
  }

  rt_test::LogDir log;
};

}  // namespace

TEST_F(PeerBytesTest, AMembershipPartOnlyComesWithAJoin) {
  Bytes join = firstBroadcast(joinRequest());
  ASSERT_FALSE(join.empty());
  ASSERT_TRUE(rd32(join, H + msgwire::kBcastContents) & SDaemonMessage::kBcastHasMembership);
  expectMemberRuns(join, "the join");
  for (std::uint16_t request : {PEER_GRP_LEAVE, PEER_GRP_STATE_VALUE_CHANGE, PEER_GRP_PROVIDER_MESSAGE,
                                PEER_GRP_SOURCE_STATE_REFLECTION, PEER_GRP_GROUP_ATTRIBUTE_CHANGE}) {
    Bytes b = join;
    wr16(b, msgwire::kRequest3, request);
    expectMemberDrops(b, "membership with request " + std::to_string(request));
  }
}

TEST_F(PeerBytesTest, AnAnnouncementNeverContinues) {
  Bytes one = firstBroadcast(announcementRequest());
  ASSERT_FALSE(one.empty());
  ASSERT_EQ(SDaemonMessage::kOnePhaseBcastMsg, one[msgwire::kType]);
  Bytes continuing = one;
  wr16(continuing, msgwire::kType, SDaemonMessage::kFirstPhaseBcastMsg);
  wr32(continuing, H + msgwire::kBcastState,
       SVProtocol::kPrStatContinuing | SVProtocol::kPrStatExecutingPostBroadcast);
  expectMemberDrops(continuing, "a continuing announcement");
}

TEST_F(PeerBytesTest, ChangingMembersAreNamedAndKnown) {
  Bytes failure = firstBroadcast(failureRequest());
  Bytes expel = firstBroadcast(expelRequest(1, 0));
  Bytes leave = firstBroadcast(leaveRequest());
  for (const Bytes* b : {&failure, &expel, &leave}) ASSERT_FALSE(b->empty());
  expectMemberRuns(failure, "the failure");
  expectMemberRuns(expel, "the expel");
  expectMemberRuns(leave, "the leave");

  const std::size_t rest = H + msgwire::kBcastRest;
  Bytes noFailed = failure;
  wr32(noFailed, rest, 0);
  expectMemberDrops(noFailed, "a failure of nobody");
  // The expel part: deactivate phase, flag length, count.
  Bytes noExpellee = expel;
  wr32(noExpellee, rest + 8, 0);
  expectMemberDrops(noExpellee, "an expel of nobody");
  // A first broadcast without the part that names them.
  for (const Bytes* b : {&failure, &expel, &leave}) {
    Bytes without = *b;
    wr32(without, H + msgwire::kBcastContents, 0);
    expectMemberDrops(without, "a first broadcast without its members' part");
  }
  // A failure of only the daemon's own group-services member, whose failure
  // no protocol here runs.
  {
    const SProviderId& cohort = SProvider::gGroupServicesProviderId();
    Bytes b = failure;
    wr16(b, rest + 4 + 8, cohort.GetInst());
    wr16(b, rest + 4 + 10, cohort.GetNode());
    wr16(b, rest + 4 + 12, cohort.GetSerial());
    expectMemberDrops(b, "a failure of the group-services member");
  }
  // The leaver is the header's proposer.
  Bytes strangeLeaver = leave;
  wr16(strangeLeaver, msgwire::ProposerAt(3), 99);
  expectMemberDrops(strangeLeaver, "a leave of a provider the group does not have");
}

// A failure or expel names each of its members once, and a failure of a
// group that batches no failures names one member: the members' copies
// would remove (and delete) a provider twice, or stop at the second one.
TEST_F(PeerBytesTest, ChangingMembersAreNamedOnceAndBatchedOnlyWhereTheGroupBatches) {
  const SProviderId twoProviders[2] = {SProviderId(2, 7, 301), SProviderId(3, 5, 105)};
  Bytes failures = firstBroadcast(fromNode2(SDaemonMessage::kFailingProviderMsg, [&](SDaemonMessage& m, LocalGroup&) {
    int why[2] = {SVProtocol::kSuppFailureProcess, SVProtocol::kSuppFailureProcess};
    SProviderId ids[2] = {twoProviders[0], twoProviders[1]};
    return m.CreateFailureRequest(2, why, ids);
  }));
  Bytes expel = firstBroadcast(fromNode2(SDaemonMessage::kExpelRequestMsg, [&](SDaemonMessage& m, LocalGroup&) {
    SProviderId ids[2] = {twoProviders[0], twoProviders[1]};
    return m.CreateExpelRequest(2, 1, 0, 0, ids, 0, nullptr);
  }));
  for (const Bytes* b : {&failures, &expel}) ASSERT_FALSE(b->empty());
  const std::size_t rest = H + msgwire::kBcastRest;
  ASSERT_EQ(2u, rd32(failures, rest));
  ASSERT_EQ(2u, rd32(expel, rest + 8));
  expectMemberRuns(failures, "two failures");
  expectMemberRuns(expel, "an expel of two");

  // The second failure record (16 bytes each, the id 8 bytes in) and the
  // second expellee made the first's node and instance.
  const std::size_t secondFailed = rest + 4 + 16 + 8;
  const std::size_t secondExpellee = rest + 12 + 8;
  for (auto [bytes, at, what] : {std::tuple{&failures, secondFailed, "a failure naming one provider twice"},
                                 std::tuple{&expel, secondExpellee, "an expel naming one provider twice"}}) {
    Bytes twice = *bytes;
    wr16(twice, at, twoProviders[0].GetInst());
    wr16(twice, at + 2, twoProviders[0].GetNode());
    expectMemberDrops(twice, what);
  }

  DaemonGroup unbatched(2, false, 0);
  populate(unbatched);
  unbatched.Deliver(failures, 1);
  EXPECT_EQ(nullptr, unbatched.group().GetCurrentProtocol());
  EXPECT_EQ(1, unbatched.group().numberSDaemonMsgDropped);
  EXPECT_EQ(3, unbatched.group().NumProviders());
}

TEST_F(PeerBytesTest, AVoteCountsOnlyFromANodeThatOwesOne) {
  DaemonGroup leader(1, true);
  populate(leader);
  LocalGroup& g = leader.group();
  auto* change = new SStateProtocol(g.GetGroupProtocolToken(), 2, 0, new SStateValue("v"), nullptr);
  change->SetGroup(&g);
  g.ProtocolManager()->SaveTransientProtocol(change);
  g.ExecutePendingProtocols();
  grptest::RunDueJobs();
  ASSERT_EQ(change, g.GetCurrentProtocol());
  ASSERT_TRUE(leader.BroadcastReachedGroup());
  Bytes vote = fromNode2(
      SDaemonMessage::kVoteSubmissionMsg,
      [](SDaemonMessage& m, LocalGroup&) {
        return m.CreateVoteSubmission(SVote::kSuppVoteApprove, SVote::kSuppVoteNoneGiven, 1, nullptr, nullptr, 0,
                                      nullptr, nullptr);
      },
      1, &change->GetProtocolToken());
  ASSERT_FALSE(vote.empty());
  // Nodes 1, 2 and 3 owe their votes; node 4 is no node of the group, and
  // node 300 lies beyond the vote map.
  ASSERT_EQ(3, g.nodeTable->NumNodesNeedingToVote());
  for (NodeNum node : {NodeNum(300), NodeNum(4)}) {
    Bytes from = vote;
    wr16(from, msgwire::kNode3, node);
    leader.Deliver(from, node);
    EXPECT_EQ(3, g.nodeTable->NumNodesNeedingToVote()) << "a vote from node " << node << " was counted";
  }
  EXPECT_EQ(2, g.numberSDaemonMsgDropped);
  // Node 2's vote is taken once.
  leader.Deliver(vote, 2);
  EXPECT_EQ(2, g.nodeTable->NumNodesNeedingToVote());
  leader.Deliver(vote, 2);
  EXPECT_EQ(3, g.numberSDaemonMsgDropped);
  EXPECT_EQ(change, g.GetCurrentProtocol());
  g.ClearSent();
}

// A one-phase expel can deactivate its expellees only in its one phase: a
// request or broadcast that names a later phase is dropped by the leader
// and by the expellee's daemon.
TEST_F(PeerBytesTest, AnExpelsDeactivatePhaseFitsItsPhases) {
  {
    DaemonGroup leader(1, true);
    populate(leader);
    leader.Deliver(expelRequest(1, 3), 2);
    EXPECT_TRUE(leader.group().broadcasts.empty());
    EXPECT_EQ(nullptr, leader.group().GetCurrentProtocol());
    EXPECT_EQ(1, leader.group().numberSDaemonMsgDropped);
    // Deactivation in the one phase is let through.
    leader.Deliver(expelRequest(1, 1), 2);
    EXPECT_EQ(1u, leader.group().broadcasts.size());
  }
  Bytes expel = firstBroadcast(expelRequest(1, 1));
  ASSERT_FALSE(expel.empty());
  expectMemberRuns(expel, "the expel");
  Bytes late = expel;
  wr32(late, H + msgwire::kBcastRest, 3);
  expectMemberDrops(late, "a one-phase expel deactivating in phase 3");
}

// The leader looks at a request's protocol token before its body: a request
// for an earlier protocol is dropped as such (both counts), one for a later
// protocol waits for it, whatever their bodies hold.
TEST_F(PeerBytesTest, ARequestsTokenDecidesBeforeItsBody) {
  auto badExpel = [](const SProtocolToken& token) {
    return fromNode2(
        SDaemonMessage::kExpelRequestMsg,
        [&](SDaemonMessage& m, LocalGroup&) {
          SProviderId target(2, 7, 301);
          STSuppNames flag("flag", 4);
          return m.CreateExpelRequest(1, 1, 0, 0, &target, 3, &flag);  // phase 3 of a one-phase expel
        },
        1, &token);
  };
  DaemonGroup leader(1, true);
  populate(leader);
  leader.group().CommitProtocolToken(SProtocolToken(9, 12));
  leader.Deliver(badExpel(SProtocolToken(3, 12)), 2);
  EXPECT_EQ(1, leader.group().numberDroppedProtocols) << "an earlier protocol's request was dropped for its body";
  EXPECT_EQ(1, leader.group().numberSDaemonMsgDropped);
  EXPECT_TRUE(leader.group().broadcasts.empty());
}

// The leader's copy of an attribute change names the group as the group
// does, and keeps no copy of that name beyond itself.
TEST_F(PeerBytesTest, AnAttributeChangeKeepsNoCopyOfTheGroupsName) {
  Bytes change = fromNode2(SDaemonMessage::kChangeAttrRequestMsg, [](SDaemonMessage& m, LocalGroup&) {
    SGroupAttributes changed(3, 1, 1, 1, 0, 9, 0, "g", nullptr, 1, 0, 0);
    return m.CreateChangeAttrRequest(&changed, 1, 0);
  });
  ASSERT_FALSE(change.empty());
  auto names = [] { return SGroupName::numberOfGroupNamesConstructed - SGroupName::numberOfGroupNamesDestructed; };
  int before = names();
  {
    DaemonGroup leader(1, true);
    populate(leader);
    leader.Deliver(change, 2);
    EXPECT_EQ(1u, leader.group().broadcasts.size());
    leader.BroadcastReachedGroup();
  }
  grptest::DropQueuedJobs();
  EXPECT_EQ(before, names()) << "an attribute change kept copies of the group's name";
}

// A group has at most as many providers as its broadcasts can name, with
// its state value at its longest: the joins that would take it beyond are
// refused to the joiner's daemon with the group-full error (the leader could
// not build their broadcasts); up to that many are let in.
TEST_F(PeerBytesTest, AGroupTakesNoMoreProvidersThanItsBroadcastsCanName) {
  const int most = SDaemonMessage::MaxGroupProviders();
  ASSERT_GT(most, 1700);
  DaemonGroup leader(1, true);
  populate(leader);
  LocalGroup& g = leader.group();
  for (int i = g.NumProviders(); i < most - 1; ++i)
    leader.AddProvider(3, static_cast<ProviderInstance>(100 + i), static_cast<std::uint16_t>(1000 + 2 * i));
  g.StoreNewStateValue(new SStateValue(std::string(256, 's').c_str()), gkFALSE);
  ASSERT_EQ(most - 1, g.NumProviders());
  leader.Deliver(joinRequest(8), 2);
  ASSERT_EQ(1u, g.broadcasts.size()) << "the last join that fits was not run";
  ASSERT_TRUE(leader.BroadcastReachedGroup());
  EXPECT_EQ(most, g.NumProviders());
  g.ClearSent();
  for (ProviderInstance inst = 9; inst < 60; ++inst) {
    leader.Deliver(joinRequest(inst), 2);
    leader.BroadcastReachedGroup();
    EXPECT_TRUE(g.broadcasts.empty()) << "joiner " << inst;
    ASSERT_EQ(1u, g.messages.size()) << "joiner " << inst;
    EXPECT_EQ(2, g.messages[0].target);
    Bytes refusal = LocalGroup::Bytes(g.messages[0].container);
    EXPECT_EQ(SDaemonMessage::kJoinRefusalMsg, refusal[msgwire::kType]);
    EXPECT_EQ(static_cast<std::uint32_t>(SVProtocol::kProtErrGroupFull),
              rd32(refusal, H + msgwire::kPrimeWhyRefused));
    g.ClearSent();
  }
  EXPECT_EQ(most, g.NumProviders());
  // The joiner's client is told the group has no room.
  EXPECT_EQ(PEER_GRP_NO_MEMORY, SVProtocol::SetDelayedError(SVProtocol::kProtErrGroupFull));
}

// Failures are batched only as far as one broadcast can name them: a
// thousand providers failing at once leave in two protocols, each of
// whose broadcasts the leader builds.
TEST_F(PeerBytesTest, FailuresAreBatchedNoFurtherThanABroadcastCanName) {
  const int most = SDaemonMessage::MaxFailuresPerBroadcast();
  const int failing = 1000;
  ASSERT_LT(most, failing);
  Bytes request = fromNode2(SDaemonMessage::kFailingProviderMsg, [&](SDaemonMessage& m, LocalGroup&) {
    std::vector<int> why(failing, SVProtocol::kSuppFailureProcess);
    std::vector<SProviderId> ids;
    for (int i = 0; i < failing; ++i)
      ids.emplace_back(2, static_cast<ProviderInstance>(100 + i), static_cast<std::uint16_t>(2000 + 2 * i));
    return m.CreateFailureRequest(failing, why.data(), ids.data());
  });
  ASSERT_FALSE(request.empty());
  DaemonGroup leader(1, true);
  populate(leader);
  LocalGroup& g = leader.group();
  for (int i = 0; i < failing; ++i)
    leader.AddProvider(2, static_cast<ProviderInstance>(100 + i), static_cast<std::uint16_t>(2000 + 2 * i));
  leader.Deliver(request, 2);
  std::vector<std::uint32_t> named;
  for (int round = 0; round < 4 && !g.broadcasts.empty(); ++round) {
    Bytes b = LocalGroup::Bytes(g.broadcasts.front().container);
    ASSERT_TRUE(rd32(b, H + msgwire::kBcastContents) & SDaemonMessage::kBcastHasFailureInfo);
    named.push_back(rd32(b, H + msgwire::kBcastRest));
    g.ClearSent();
    leader.BroadcastReachedGroup();
  }
  EXPECT_EQ((std::vector<std::uint32_t>{static_cast<std::uint32_t>(most), static_cast<std::uint32_t>(failing - most)}),
            named);
  EXPECT_EQ(3, g.NumProviders());
}

// The same when the failures are the providers of a node the metagroup
// lost, each one's failure batched with the others at the leader.
TEST_F(PeerBytesTest, ANodesFailuresAreBatchedNoFurtherThanABroadcastCanName) {
  const int most = SDaemonMessage::MaxFailuresPerBroadcast();
  const int failing = 1000;
  DaemonGroup leader(1, true);
  populate(leader);
  LocalGroup& g = leader.group();
  for (int i = 0; i < failing - 1; ++i)
    leader.AddProvider(2, static_cast<ProviderInstance>(100 + i), static_cast<std::uint16_t>(2000 + 2 * i));
  g.MetaGroupDeleteDone(2);
  grptest::RunDueJobs();
  std::uint32_t named = 0;
  for (int round = 0; round < 4 && !g.broadcasts.empty(); ++round) {
    Bytes b = LocalGroup::Bytes(g.broadcasts.front().container);
    std::uint32_t n = rd32(b, H + msgwire::kBcastRest);
    EXPECT_LE(n, static_cast<std::uint32_t>(most));
    named += n;
    g.ClearSent();
    leader.BroadcastReachedGroup();
  }
  EXPECT_EQ(static_cast<std::uint32_t>(failing), named);
  EXPECT_EQ(2, g.NumProviders());
}

namespace {
void writeName(Bytes& b, std::size_t at, const std::string& name) {
  std::memset(b.data() + at, 0, 64);
  std::memcpy(b.data() + at, name.data(), name.size());
}
}  // namespace

// Attributes from another daemon keep the group's own names: an attribute
// change naming another group or source group is dropped.
TEST_F(PeerBytesTest, AnAttributeChangeKeepsTheGroupsNames) {
  Bytes change = firstBroadcast(fromNode2(SDaemonMessage::kChangeAttrRequestMsg, [](SDaemonMessage& m, LocalGroup&) {
    SGroupAttributes changed(3, 1, 1, 1, 0, 9, 0, "g", nullptr, 1, 0, 0);
    return m.CreateChangeAttrRequest(&changed, 1, 0);
  }));
  ASSERT_FALSE(change.empty());
  ASSERT_TRUE(rd32(change, H + msgwire::kBcastContents) & SDaemonMessage::kBcastHasChangeAttrInfo);
  expectMemberRuns(change, "the change");
  const std::size_t attrs = H + msgwire::kBcastRest;
  Bytes renamed = change;
  writeName(renamed, attrs + attrwire::kGroupName, "other");
  expectMemberDrops(renamed, "a change naming another group");
  Bytes sourced = change;
  writeName(sourced, attrs + attrwire::kSourceName2, "src");
  expectMemberDrops(sourced, "a change giving the group a source group");

  // The leader's copy of a request that names a source group takes the
  // group's (none) in its place.
  Bytes request = fromNode2(SDaemonMessage::kChangeAttrRequestMsg, [](SDaemonMessage& m, LocalGroup&) {
    SGroupAttributes changed(3, 1, 1, 1, 0, 9, 0, "g", "src", 1, 0, 0);
    return m.CreateChangeAttrRequest(&changed, 1, 0);
  });
  DaemonGroup leader(1, true);
  populate(leader);
  leader.Deliver(request, 2);
  ASSERT_EQ(1u, leader.group().broadcasts.size());
  leader.BroadcastReachedGroup();
  EXPECT_EQ(9, leader.group().GetGroupAttributes()->GetJoinTimeLimit()) << "the change was not approved";
  EXPECT_FALSE(leader.group().GetGroupAttributes()->IsSourceGroupGiven());
}

// A member that takes the attributes a broadcast offers does not take them
// from another group, nor with itself as its source group.
TEST_F(PeerBytesTest, AMemberTakesNoAttributesOfAnotherGroupOrWithItselfAsSource) {
  const std::size_t attrs = H + msgwire::kBcastRest;
  Bytes join = firstBroadcast(joinRequest());
  ASSERT_FALSE(join.empty());
  // A member without providers yet takes the attributes a broadcast offers,
  // but not the group itself as its source; one of the daemon's own
  // membership groups it may take.
  for (const char* source : {"g", "HostMembership"}) {
    Bytes b = join;
    writeName(b, attrs + attrwire::kSourceName2, source);
    DaemonGroup member(2, false);
    member.Deliver(b, 1);
    const bool usable = std::string(source) != "g";
    EXPECT_EQ(usable, member.group().MeBeTargetGroup() != 0) << source;
    EXPECT_EQ(usable, member.group().GetGroupAttributes()->IsSourceGroupGiven() != 0) << source;
  }
  Bytes other = join;
  writeName(other, attrs + attrwire::kGroupName, "other");
  DaemonGroup member(2, false);
  member.Deliver(other, 1);
  EXPECT_TRUE(member.group().GetGroupAttributes()->MatchGroupName("g"));
}

// A provider reported failed again while its failure runs (by another
// daemon, or by the same one twice) leaves once: the second report makes no
// second failure protocol for the record the first one deletes.
TEST_F(PeerBytesTest, AProviderReportedFailedAgainLeavesOnce) {
  DaemonGroup leader(1, true);
  populate(leader);
  LocalGroup& g = leader.group();
  leader.Deliver(failureRequest(), 2);
  ASSERT_EQ(1u, g.broadcasts.size());
  g.ClearSent();
  leader.Deliver(failureRequest(), 2);
  for (int round = 0; round < 3; ++round) {
    leader.BroadcastReachedGroup();
    g.ClearSent();
  }
  EXPECT_EQ(2, g.NumProviders());
  EXPECT_EQ(nullptr, g.GetCurrentProtocol());
  EXPECT_EQ(1, g.ProtocolManager()->approvedFailures);
}

// A joiner whose client goes (fails or says goodbye) before its join has
// run. Its record is the client's until then: the join ended for it must
// not take the record along, or the failure path goes on in a freed one.

// At the leader, the join waits behind a protocol that waits for votes: the
// client's end takes the join back and deletes it, and the record goes once,
// by its own delayed deletion after the failure path has finished with it.
TEST_F(PeerBytesTest, AJoinerWhoseClientGoesWhileItsJoinWaitsAtTheLeaderIsDeletedOnce) {
  for (Boolean goodbye : {gkFALSE, gkTRUE}) {
    SCOPED_TRACE(goodbye ? "goodbye" : "failure");
    DaemonGroup leader(1, true, 3, 2);
    populate(leader);
    LocalGroup& g = leader.group();
    leader.Deliver(fromNode2(
                       SDaemonMessage::kJoinRequestMsg,
                       [](SDaemonMessage& m, LocalGroup& lg) { return m.CreateJoinRequest(lg.GetGroupAttributes()); },
                       2),
                   2);
    ASSERT_TRUE(leader.BroadcastReachedGroup());
    ASSERT_NE(nullptr, g.GetCurrentProtocol()) << "the n-phase join does not wait for votes";
    auto client = std::make_unique<grptest::TestClient>(2009, 0, 0, "c9");
    auto* joiner = new SProvider(9, new SMemberName("m"), 1, client.get(), 9, 15, 15, nullptr,
                                 new SGroupAttributes(*g.GetGroupAttributes()), &g, gkTRUE);
    grptest::RunDueJobs();
    g.ExecutePendingProtocols();  // as the next message for the group re-drives it
    ASSERT_EQ(1, g.ProtocolManager()->join.entries) << "the local join does not wait at the leader";
    client->RemoveMember(9);
    joiner->SupplicantFailed(goodbye);
    EXPECT_EQ(0, g.ProtocolManager()->join.entries) << "the join was not taken back";
    ASSERT_TRUE(joiner->IsAlive()) << "the joiner's record went with its join, under its own failure";
    grptest::RunDueJobs();
    EXPECT_EQ(3, g.NumProviders());
  }
}

// At the joiner's own daemon, the join is sent to the leader: when the
// leader's first broadcast of it arrives, the sent join is dropped and its
// joiner taken into the receiving join, alive.
TEST_F(PeerBytesTest, AJoinerWhoseClientWentIsTakenIntoTheLeadersJoinAlive) {
  DaemonGroup member(2, false);
  populate(member);
  LocalGroup& g = member.group();
  auto client = std::make_unique<grptest::TestClient>(2009, 0, 0, "c9");
  auto* joiner = new SProvider(9, new SMemberName("m"), 2, client.get(), 9, 15, 15, nullptr,
                               new SGroupAttributes(*g.GetGroupAttributes()), &g, gkTRUE);
  grptest::RunDueJobs();
  ASSERT_EQ(1, g.ProtocolManager()->sent.entries) << "the join was not sent to the leader";
  SProviderId id = *joiner->GetProviderId();
  client->RemoveMember(9);
  joiner->SupplicantFailed(gkFALSE);
  grptest::RunDueJobs();
  ASSERT_TRUE(joiner->IsAlive());
  // What the first broadcast of the join does with a joiner of this node.
  SVSuppMember* back = g.ProtocolManager()->FindLocalProtocol(&id, SVProtocol::kProtJoin, gkFALSE, 0);
  EXPECT_EQ(joiner, back);
  ASSERT_TRUE(joiner->IsAlive()) << "the sent join took its joiner along and handed back a freed record";
  EXPECT_EQ(id, *joiner->GetProviderId());
  g.AppendRealProvider(joiner, gkTRUE, gkTRUE, 1);  // as the receiving join's approval does
}
