// Group and member records in one process: node table, member lists,
// identities and positions, attributes and state value, and what a record
// or a provider takes with it when it goes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "local_group.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/group/adapter_feed.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/group_registry.h"
#include "peergrpd/group/s_group_adapt_mbr.h"
#include "peergrpd/group/s_group_host_mbr.h"
#include "peergrpd/group/s_node_map.h"
#include "peergrpd/group/s_node_table.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/group/s_subscriber.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/member_name.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_rc.h"
#include "test_client.h"
#include "test_protocols.h"
#include "tests/peergrpd/runtime/runtime_test_support.h"

using grptest::LocalGroup;

namespace {

class GroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_test::EnsureDispatcher();
    grptest::RegisterTestProtocols();
    grptest::SetMyNode(1);
    gCodeLevel.SetCodeLevel(static_cast<CodeLevel::ECodeLevel>(15), 0, "test ");
  }
  rt_test::LogDir log;
};

SProvider* remote(LocalGroup& g, NodeNum node, ProviderInstance inst, Boolean conditional = gkFALSE) {
  return new SProvider(node, inst, static_cast<std::uint16_t>(inst * 2 + 1), &g, conditional, gkFALSE, 15, 15);
}

class TestSubscriber : public SSubscriber {
 public:
  TestSubscriber(SGroup* g, std::uint32_t bits)
      : SSubscriber(0, nullptr, gMyNodeId.nodeNum, nullptr, gkSubscriberMember, g, nullptr), bits_(bits) {}
  void SupplicantFailed(Boolean) override {}
  Boolean NodeFailed(Boolean, Boolean) override { return gkFALSE; }
  void SendMessage(SSuppNotice*) override { ++notices; }
  TraceStream& WriteId(TraceStream& ts) override { return ts << "[subscriber]"; }
  std::uint32_t GetSubscriptions() const override { return bits_; }
  int notices = 0;

 private:
  std::uint32_t bits_;
};

std::string instances(SGroup& g) {
  std::string s;
  for (SVSuppIndex i = 0; i < g.NumProviders(); ++i) {
    SProvider* p = g.ProviderAt(i);
    s += std::to_string(p ? p->GetInstance() : -1) + (p && p->GetGroupListPosition() == i ? "" : "!") + " ";
  }
  return s;
}

}  // namespace

// ------------------------------------------------------------------ nodes

TEST_F(GroupTest, TheNodeTableOwesOneVotePerNodeAndRefusesImpossibleNodes) {
  LocalGroup g("g", gkTRUE);
  g.nodeTable->AddNode(5);
  g.nodeTable->AddNode(5);
  EXPECT_EQ(2, g.NumValidNodesInGroup());
  EXPECT_EQ(2, g.nodeTable->StartVote());
  EXPECT_EQ(1, g.nodeTable->RegisterVote(5));
  EXPECT_EQ(1, g.nodeTable->RegisterVote(5));
  EXPECT_EQ(1, g.nodeTable->RegisterVote(9));
  EXPECT_EQ(0, g.nodeTable->RegisterVote(1));
  // A node number no daemon can have changes nothing.
  g.nodeTable->AddNode(60000);
  EXPECT_EQ(2, g.NumValidNodesInGroup());
  // A node that leaves owes no vote any more.
  EXPECT_EQ(2, g.nodeTable->StartVote());
  Boolean needVote = gkFALSE;
  g.nodeTable->NodeFailed(5, gkTRUE, &needVote);
  EXPECT_EQ(1, g.NumNodesNeedingToVote());
}

// The node map's count is checked against its bits, word by word, at every
// size: nodes at word edges, the last partial word, growth and merging.
TEST_F(GroupTest, TheNodeMapCountsItsNodesAcrossWords) {
  SNodeMap map(70);
  for (NodeNum n : {0, 31, 32, 63, 64, 69}) map.AddNode(n);
  EXPECT_EQ(map.NumberNodes(), 6);
  map.RemoveNode(32);
  EXPECT_EQ(map.NumberNodes(), 5);
  map.AddNode(200);  // grows the map
  EXPECT_EQ(map.NumberNodes(), 6);
  EXPECT_TRUE(map.IsSet(200));
  SNodeMap other(300);
  for (NodeNum n : {1, 33, 255}) other.AddNode(n);
  map += &other;
  EXPECT_EQ(map.NumberNodes(), 9);
  for (NodeNum n : {0, 1, 31, 33, 63, 64, 69, 200, 255}) EXPECT_TRUE(map.IsSet(n)) << n;
  EXPECT_FALSE(map.IsSet(32));
}

// ------------------------------------------------------------------ member lists

TEST_F(GroupTest, TheProviderListGrowsOnceForABatchOfJoiners) {
  struct Case {
    int batch;
    SVSuppIndex slots;
  };
  for (const Case& k : {Case{70, 128}, Case{130, 204}}) {
    LocalGroup g("g", gkTRUE);
    for (int i = 0; i < 10; ++i) remote(g, 2, static_cast<ProviderInstance>(i));
    ASSERT_EQ(64, g.ProviderSlots());
    std::vector<SProvider*> joiners;
    for (int i = 0; i < k.batch; ++i) joiners.push_back(remote(g, 3, static_cast<ProviderInstance>(i), gkTRUE));
    g.AppendRealProvider(joiners[0], gkFALSE, gkTRUE, k.batch);
    EXPECT_EQ(k.slots, g.ProviderSlots()) << k.batch;
    for (int i = 1; i < k.batch; ++i) g.AppendRealProvider(joiners[static_cast<std::size_t>(i)], gkFALSE, gkTRUE, k.batch - i);
    EXPECT_EQ(k.slots, g.ProviderSlots()) << k.batch;
    EXPECT_EQ(10 + k.batch, g.NumProviders());
  }
}

TEST_F(GroupTest, RemovingABatchOfProvidersClosesTheHolesInOrder) {
  LocalGroup g("g", gkTRUE);
  std::vector<SProvider*> p;
  for (int i = 0; i < 5; ++i) p.push_back(remote(g, static_cast<NodeNum>(2 + i % 2), static_cast<ProviderInstance>(i)));
  g.RemoveRealProvider(p[1], gkFALSE);
  g.RemoveRealProvider(p[3], gkTRUE);
  EXPECT_EQ("0 2 4 ", instances(g));
  delete p[1];
  delete p[3];
  // The last provider takes the state value and the attributes with it.
  g.StoreNewStateValue(new SStateValue("a long state value"), gkFALSE);
  for (SProvider* q : {p[0], p[2]}) g.RemoveRealProvider(q, gkTRUE);
  EXPECT_NE(nullptr, g.GetGroupAttributes());
  g.RemoveRealProvider(p[4], gkTRUE);
  EXPECT_TRUE(g.stateValue->IsPrimordial());
  EXPECT_EQ(nullptr, g.GetGroupAttributes());
  for (SProvider* q : {p[0], p[2], p[4]}) delete q;
}

TEST_F(GroupTest, AFreedSubscriberSlotIsTakenByTheNextSubscriber) {
  LocalGroup g("g", gkTRUE);
  std::vector<std::unique_ptr<TestSubscriber>> s;
  for (int i = 0; i < 3; ++i) {
    s.push_back(std::make_unique<TestSubscriber>(&g, 0));
    g.InsertSubscriber(s.back().get());
  }
  g.UnsubscribeFromTheGroup(s[0]->GetGroupListPosition(), s[0]->GetNodeListPosition());
  auto late = std::make_unique<TestSubscriber>(&g, 0);
  g.InsertSubscriber(late.get());
  EXPECT_EQ(0, late->GetGroupListPosition());
  EXPECT_EQ(3, g.NumLocalSubscribers());
  EXPECT_EQ(8, g.LocalSubscriberSlots());
  EXPECT_EQ(3, g.SendSubscriberNotificationToNonMasters(nullptr));
  EXPECT_EQ(0, g.SendSubscriberNotificationToOnlyMaster(nullptr));
  for (auto* m : {s[1].get(), s[2].get(), late.get()}) g.UnsubscribeFromTheGroup(m->GetGroupListPosition(), m->GetNodeListPosition());
}

TEST_F(GroupTest, ProvidersAreFoundByInstanceHereAndWithoutSerialElsewhere) {
  LocalGroup g("g", gkTRUE);
  SProvider* local = remote(g, 1, 4);
  SProvider* far = remote(g, 3, 4);
  SProviderId anySerialHere(1, 4, 999);
  EXPECT_EQ(local, g.FindProvider(&anySerialHere));
  SProviderId noSerial(3, 4, 0);
  EXPECT_EQ(far, g.FindProvider(&noSerial));
  SProviderId wrongSerial(3, 4, 999);
  EXPECT_EQ(nullptr, g.FindProvider(&wrongSerial));
  EXPECT_EQ(far, g.FindInstance(&wrongSerial));
  EXPECT_EQ(16, LocalGroup("h", gkTRUE).CheckProvidersClientLevel(0, gkTRUE));
}

// ------------------------------------------------------------------ members

TEST_F(GroupTest, ProviderSerialsWrapAndMarkClientsThatCanBeExpelled) {
  SeedProviderIdSerialCounter(0xFFFE);
  EXPECT_EQ(0xFFFE, GetNextProviderIdSerialNumber(1));
  EXPECT_EQ(1, ProviderIdSerialWraps());
  EXPECT_EQ(2 + 1, GetNextProviderIdSerialNumber(2));
  EXPECT_EQ(4, GetNextProviderIdSerialNumber(1));
  SeedProviderIdSerialCounter(7);
  EXPECT_EQ(9, GetNextProviderIdSerialNumber(3));
}

TEST_F(GroupTest, AMembersNodeAndPositionsFollowItsEntryAndExit) {
  LocalGroup g("g", gkTRUE);
  TestSubscriber s(nullptr, 0);
  s.RemoveFromNode();
  EXPECT_TRUE(s.AddToNode(5));
  EXPECT_FALSE(s.AddToNode(6));
  EXPECT_EQ(5, s.GetNodeNumber());
  EXPECT_TRUE(s.SetNodeListPosition(2));
  EXPECT_EQ(2, s.RemoveFromNode());
  EXPECT_EQ(-1, s.RemoveFromNode());
  EXPECT_FALSE(s.SetGroupListPosition(4));
  EXPECT_TRUE(s.AddToGroup(&g));
  EXPECT_FALSE(s.AddToGroup(&g, 3));
  EXPECT_TRUE(s.SetGroupListPosition(4));
  s.MarkAsFailed(0);
  EXPECT_EQ(4, s.RemoveFromGroup());
  EXPECT_TRUE(s.GroupStatus() & SVSuppMember::kMemberNotIn);
  EXPECT_TRUE(s.IsMemberFailed());

  SProvider* p = remote(g, 2, 1);
  p->MarkAsFailed(SVProtocol::kSuppFailureProviderGoodbye);
  EXPECT_TRUE(p->IsMemberFailed());
  SProvider* q = remote(g, 2, 2);
  q->ProviderLeaving();
  EXPECT_FALSE(q->IsMemberFailed());
}

namespace {
// A provider's announcement of a changed responsiveness result, as the
// group's queues hold one.
class PendingAnnouncement : public SVProtocol {
 public:
  PendingAnnouncement(SProvider* p, SGroup* g) : SVProtocol(kProtResponsiveness, g, p, nullptr) {}
  int ProtocolNotificationType() override { return SSuppNotice::kSReqTypeResponsiveness; }
};
}  // namespace

// A provider that leaves takes along the failure and responsiveness protocols
// still pending for it on a daemon that is not the leader, sent or unsent:
// kept, they would name a provider the leave deletes, and this daemon would
// run them for it on becoming the leader.
TEST_F(GroupTest, ALeavingProviderTakesItsPendingFailureAndAnnouncementAlong) {
  int protocols = SVProtocol::numberOfSVProtocolsConstructed - SVProtocol::numberOfSVProtocolsDestructed;
  LocalGroup g("g", gkFALSE);
  SProvider* sentOnes = remote(g, 1, 1);
  SProvider* unsentOnes = remote(g, 1, 2);
  SProvider* stays = remote(g, 1, 3);
  SProtocolMgr* m = g.ProtocolManager();
  m->SaveSentProtocol(new grptest::TestFailure(SVProtocol::kSuppFailureProcess, sentOnes, &g));
  m->SaveSentProtocol(new PendingAnnouncement(sentOnes, &g));
  m->SaveUnsentProtocol(new grptest::TestFailure(SVProtocol::kSuppFailureProcess, unsentOnes, &g));
  m->SaveUnsentProtocol(new PendingAnnouncement(unsentOnes, &g));
  m->SaveSentProtocol(new grptest::TestFailure(SVProtocol::kSuppFailureProcess, stays, &g));
  ASSERT_EQ(3, m->sent.entries);
  ASSERT_EQ(2, m->unsent.entries);
  sentOnes->ProviderLeaving();
  unsentOnes->ProviderLeaving();
  EXPECT_EQ(1, m->sent.entries) << "a leaver's sent protocols stayed";
  EXPECT_EQ(0, m->unsent.entries) << "a leaver's unsent protocols stayed";
  EXPECT_EQ(protocols + 1, SVProtocol::numberOfSVProtocolsConstructed - SVProtocol::numberOfSVProtocolsDestructed);
  SVProtocol* left = m->sent.Take();
  EXPECT_EQ(stays, left->GetProposer()) << "another provider's failure went too";
  delete left;
}

TEST_F(GroupTest, AMemberStillInBothListsStopsTheDaemonWhenDeleted) {
  EXPECT_DEATH(
      {
        LocalGroup g("g", gkTRUE);
        SProvider* p = remote(g, 2, 1);
        delete p;
      },
      "groupListPosition == -1");
}

// ------------------------------------------------------------------ attributes and state

// Attributes are compared field by field in one order and the first field
// that differs is the reason; the source group and the reflection values
// count only when a source is named.
TEST_F(GroupTest, AttributesDifferFirstByTheFieldEarliestInTheComparison) {
  using A = SGroupAttributes;
  const A mine(3, 1, 1, 1, 0, 0, 0, "g", "src", 1, 0, 0);
  struct Case {
    A other;
    const char* reason;
  };
  const Case cases[] = {
      {A(3, 1, 1, 1, 0, 0, 0, "g", "src", 1, 0, 0), "same"},
      {A(3, 1, 1, 1, 0, 0, 0, "g", "src", 1, 0, 7), "suppVersion"},
      {A(1, 1, 1, 1, 0, 0, 0, "h", "src", 1, 0, 0), "batchability"},
      {A(3, 2, 1, 1, 0, 0, 0, "g", "src", 1, 0, 0), "joinNumPhases"},
      {A(3, 1, 1, 3, 0, 0, 0, "g", "src", 1, 0, 0), "defaultVote"},
      {A(3, 1, 1, 1, 1, 0, 0, "g", "src", 1, 0, 0), "mergeControl"},
      {A(3, 1, 1, 1, 0, 9, 0, "h", "src", 1, 0, 0), "joinTimeLimit"},
      {A(3, 1, 1, 1, 0, 0, 0, "h", "src", 1, 0, 0), "groupName"},
      {A(3, 1, 1, 1, 0, 0, 0, "g", nullptr, 1, 0, 0), "sourceNameGiven"},
      {A(3, 1, 2, 1, 0, 0, 9, "g", "other", 1, 0, 0), "sourceGroupName"},
      {A(3, 1, 2, 1, 0, 0, 9, "g", "src", 1, 0, 0), "reflectionNumPhases"},
      {A(3, 1, 1, 1, 0, 0, 9, "g", "src", 1, 0, 0), "reflectionTimeLimit"},
  };
  for (const Case& c : cases) {
    String reason;
    EXPECT_EQ(std::string(c.reason) == "same", mine.CompareAttributes(c.other, reason) != gkFALSE) << c.reason;
    EXPECT_STREQ(c.reason, reason.getText());
  }
  // Without a source the reflection values are not compared.
  const A plain(3, 1, 1, 1, 0, 0, 0, "g", nullptr, 1, 0, 0);
  String reason;
  EXPECT_TRUE(plain.CompareAttributes(A(3, 1, 2, 1, 0, 0, 9, "g", nullptr, 1, 0, 0), reason));
  EXPECT_STREQ("same", reason.getText());
}

TEST_F(GroupTest, AttributesLatchOnceAndAreComparedAfterwards) {
  LocalGroup g("g", gkTRUE);
  g.DiscardOldAttributes(gkFALSE);
  ASSERT_EQ(nullptr, g.GetGroupAttributes());
  SGroupAttributes offered(3, 1, 1, 1, 0, 0, 0, "g", nullptr, 1, 0, 0);
  String reason;
  EXPECT_TRUE(g.CompareAttributes(&offered, reason));
  SGroupAttributes otherVote(3, 1, 1, 3, 0, 0, 0, "g", nullptr, 1, 0, 0);
  EXPECT_FALSE(g.CompareAttributes(&otherVote, reason));
  EXPECT_NE(nullptr, reason.getText());
  // Without providers the next priming's attributes replace them; with one they stay.
  std::vector<std::uint8_t> flat(148);
  otherVote.Flatten(flat.data());
  EXPECT_TRUE(g.AssignAttributesIfNeeded(flat.data(), 148, 2));
  EXPECT_EQ(3, g.GetGroupAttributes()->GetDefaultVote());
  remote(g, 2, 1);
  offered.Flatten(flat.data());
  EXPECT_FALSE(g.AssignAttributesIfNeeded(flat.data(), 148, 2));
  EXPECT_FALSE(g.AssignAttributesIfNeeded(flat.data(), 100, 2));
  EXPECT_EQ(3, g.GetGroupAttributes()->GetDefaultVote());
}

// A group without providers that takes the next broadcast's attributes
// leaves the source its old ones named: only the new source has it as a
// target, and its deletion leaves no source pointing at it.
TEST_F(GroupTest, NewAttributesNamingAnotherSourceLeaveTheOldSource) {
  LocalGroup s1("s1", gkTRUE), s2("s2", gkTRUE);
  {
    LocalGroup t("t", gkFALSE);
    t.DiscardOldAttributes(gkFALSE);
    std::vector<std::uint8_t> flat(148);
    SGroupAttributes(3, 1, 1, 1, 0, 0, 0, "t", "s1", 1, 0, 0).Flatten(flat.data());
    ASSERT_TRUE(t.AssignAttributesIfNeeded(flat.data(), 148, 2));
    ASSERT_TRUE(s1.MeBeSourceGroup());
    SGroupAttributes(3, 1, 1, 1, 0, 0, 0, "t", "s2", 1, 0, 0).Flatten(flat.data());
    ASSERT_TRUE(t.AssignAttributesIfNeeded(flat.data(), 148, 2));
    EXPECT_FALSE(s1.MeBeSourceGroup());
    EXPECT_TRUE(s2.MeBeSourceGroup());
    EXPECT_TRUE(t.SourceGroupOK());
  }
  EXPECT_FALSE(s2.MeBeSourceGroup());
}

// A source's target table grows when the target counted first would fill
// it: the eighth target of eight slots goes into the ninth slot, the ninth
// target into the slot left free; the same target twice is one entry.
TEST_F(GroupTest, TheTargetTableGrowsBeforeItsLastSlotIsTaken) {
  LocalGroup source("src", gkTRUE);
  std::vector<std::unique_ptr<LocalGroup>> targets;
  for (int i = 0; i < 9; ++i) targets.push_back(std::make_unique<LocalGroup>("tgt" + std::to_string(i), gkTRUE));
  for (int i = 0; i < 7; ++i) source.InsertTargetGroup(targets[static_cast<std::size_t>(i)].get());
  EXPECT_EQ(8, source.numTargetSlots);
  source.InsertTargetGroup(targets[7].get());
  EXPECT_EQ(16, source.numTargetSlots);
  EXPECT_EQ(8, source.FindTargetGroupSlot(targets[7].get()));
  source.InsertTargetGroup(targets[8].get());
  EXPECT_EQ(7, source.FindTargetGroupSlot(targets[8].get()));
  source.InsertTargetGroup(targets[8].get());
  EXPECT_EQ(9, source.numberTargetGroups);
  for (auto& t : targets) source.RemoveTargetGroup(t.get());
  EXPECT_EQ(0, source.numberTargetGroups);
}

TEST_F(GroupTest, AStateValueOfferedToAGroupWithoutProvidersIsNotKept) {
  LocalGroup g("g", gkTRUE);
  g.StoreNewStateValue(new SStateValue("lost"), gkFALSE);
  EXPECT_TRUE(g.stateValue->IsPrimordial());
  remote(g, 2, 1);
  g.StoreNewStateValue(new SStateValue("kept"), gkFALSE);
  EXPECT_EQ(std::string("kept"), std::string(g.stateValue->Bytes(), g.stateValue->GetSize()));
}

// ------------------------------------------------------------------ the registry

// A record keeps its slot while others come and go: a removed record leaves
// a hole that the next record takes, the highest slot used never falls, and
// the array grows by 64 only when every slot is taken.
TEST_F(GroupTest, GroupSlotsAreKeptReusedLowestFirstAndGrowOnlyWhenFull) {
  std::vector<std::unique_ptr<LocalGroup>> mine;
  auto add = [&] {
    mine.push_back(std::make_unique<LocalGroup>("slot" + std::to_string(mine.size()), gkTRUE));
    return SGroupRegistry::SlotOf(mine.back().get());
  };
  const int slots = SGroupRegistry::GroupArraySlots();
  while (SGroupRegistry::NumberOfGroups() < slots) add();
  EXPECT_EQ(slots, SGroupRegistry::GroupArraySlots());
  EXPECT_EQ(slots - 1, SGroupRegistry::HighestGroupSlot());
  // The next one takes the first slot of a grown array.
  EXPECT_EQ(slots, add());
  EXPECT_EQ(slots + 64, SGroupRegistry::GroupArraySlots());
  // Removing one in the middle moves no other record.
  const std::size_t middle = mine.size() / 2;
  const int freed = SGroupRegistry::SlotOf(mine[middle].get());
  const int after = SGroupRegistry::SlotOf(mine[middle + 1].get());
  const int highest = SGroupRegistry::HighestGroupSlot();
  mine.erase(mine.begin() + static_cast<std::ptrdiff_t>(middle));
  EXPECT_EQ(nullptr, SGroupRegistry::GroupAt(freed));
  EXPECT_EQ(after, SGroupRegistry::SlotOf(mine[middle].get()));
  EXPECT_EQ(highest, SGroupRegistry::HighestGroupSlot());
  // The hole is filled before any slot above it.
  EXPECT_EQ(freed, add());
  EXPECT_EQ(slots + 1, add());
  EXPECT_EQ(mine.back().get(), SGroupRegistry::FindGroup(SGroupName(mine.back()->GetNameStr().getText())));
  // An empty slot gives nothing back and changes no count.
  const int count = SGroupRegistry::NumberOfGroups();
  EXPECT_EQ(nullptr, SGroupRegistry::ReclaimGroupSlot(slots + 30));
  EXPECT_EQ(nullptr, SGroupRegistry::ReclaimGroupSlot(-1));
  EXPECT_EQ(count, SGroupRegistry::NumberOfGroups());
  mine.clear();
  EXPECT_EQ(slots + 1, SGroupRegistry::HighestGroupSlot());
}

// ------------------------------------------------------------------ what goes with a record

TEST_F(GroupTest, ADeletedRecordTakesItsProtocolsNodeTableAndQueuedMessages) {
  int messages = SDaemonMessage::numberOfSDaemonMessagesConstructed - SDaemonMessage::numberOfSDaemonMessagesDestructed;
  int protocols = SVProtocol::numberOfSVProtocolsConstructed - SVProtocol::numberOfSVProtocolsDestructed;
  {
    LocalGroup g("g", gkFALSE);
    SProvider* p = remote(g, 2, 1);
    g.ProtocolManager()->SaveUnsentProtocol(new grptest::TestFailure(SVProtocol::kSuppFailureProcess, p, &g));
    g.ProtocolManager()->SaveSentProtocol(new grptest::TestFailure(SVProtocol::kSuppFailureNodeGone, p, &g));
    g.MetaGroupInsertDone(4);
    g.MetaGroupDeleteDone(4);
    g.WeAreGroupLeader();
    EXPECT_EQ(3, g.queuedMessageCount);
  }
  EXPECT_EQ(messages,
            SDaemonMessage::numberOfSDaemonMessagesConstructed - SDaemonMessage::numberOfSDaemonMessagesDestructed);
  EXPECT_EQ(protocols, SVProtocol::numberOfSVProtocolsConstructed - SVProtocol::numberOfSVProtocolsDestructed);
  // Nothing it armed runs after it.
  DelayedJob::dispatchAll();
}

TEST_F(GroupTest, AProvidersTimerJobsNeverOutliveIt) {
  LocalGroup g("g", gkTRUE);
  grptest::TestClient client(100, 0, 0, "c");
  auto* p = new SProvider(3, new SMemberName("m"), 1, &client, 3, 15, 15, nullptr, g.GetGroupAttributes(), &g, gkFALSE);
  SVProtocol* ownJoin = p->GetProtocol();
  ownJoin->DisownProtocol();
  delete ownJoin;
  g.AppendRealProvider(p, gkTRUE, gkFALSE, 0);
  auto* voting = new grptest::TestState(nullptr, &g, "v", 2, 30);
  g.ProtocolManager()->SetExecutingProtocol(voting);
  p->SetVotingProtocol(voting);
  std::uint16_t queued = DelayedJob::LowQueue().size();
  SRecordedNotice nPhase(SSuppNotice::kSNoTypeNPhase, SSuppNotice::kSReqTypeStateChange);
  p->SendMessage(&nPhase);
  STimeLimitVote* first = p->TimeLimitJob();
  ASSERT_NE(nullptr, first);
  // A second n-phase notice arms a new time limit in place of the first.
  p->SendMessage(&nPhase);
  EXPECT_NE(nullptr, p->TimeLimitJob());
  EXPECT_EQ(queued + 1, DelayedJob::LowQueue().size());
  // A vote cast for it and not yet run dies with the provider.
  p->VoteForTheProvider(SVote::kSuppVoteApprove, voting, gkFALSE, 0);
  EXPECT_EQ(queued + 2, DelayedJob::LowQueue().size());
  g.RemoveRealProvider(p, gkTRUE);
  delete p;
  EXPECT_EQ(queued + 1, DelayedJob::LowQueue().size());
  DelayedJob::dispatchAll();
  EXPECT_EQ(0, voting->votingResults.NumberOfVoters());
  g.ProtocolManager()->ClearExecutingProtocol();
}

// ------------------------------------------------------------------ special groups

namespace {
int gFeeds = 0;
struct FakeFeed : SAdapterFeed {
  FakeFeed() { ++gFeeds; }
  ~FakeFeed() override { --gFeeds; }
  TraceStream& WriteData(TraceStream& ts) override { return ts; }
};
}  // namespace

TEST_F(GroupTest, AnAdapterGroupOwnsItsFeedAndItsDelayedInsert) {
  SetAdapterFeedMaker([](SGroupAdaptMbr* g, int, const SGroupName&) -> SAdapterFeed* {
    g->EstablishDelayedInsertCB(gkTRUE);
    return new FakeFeed();
  });
  SGroupName name("enMembership");
  std::unique_ptr<SGroupAttributes> attrs(SGroupAdaptMbr::ConstructAttributes(&name));
  auto* g = new SGroupAdaptMbr(nullptr, nullptr, &name, attrs.get());
  EXPECT_EQ(1, gFeeds);
  EXPECT_EQ(0, g->NetworkNumber());
  ASSERT_NE(nullptr, g->DelayedInsertCB());
  // The first adapter is a member at once; a repeated report is counted.
  g->MetaGroupInsertDone(2, 1, nullptr);
  g->MetaGroupInsertDone(2, 1, nullptr);
  EXPECT_EQ(1, g->NumProviders());
  EXPECT_EQ(1, g->IgnoredDuplicates());
  delete g;
  EXPECT_EQ(0, gFeeds);
  DelayedJob::dispatchAll();
  SetAdapterFeedMaker(nullptr);

  SGroupName none("noSuchMembership");
  std::unique_ptr<SGroupAttributes> a2(SGroupAdaptMbr::ConstructAttributes(&none));
  SGroupAdaptMbr unknown(nullptr, nullptr, &none, a2.get());
  EXPECT_EQ(SGroup::kGroupNotInserted, unknown.groupState);
  EXPECT_FALSE(SGroupAdaptMbr::AdapterGroup(&none));
  EXPECT_TRUE(SGroupAdaptMbr::AdapterGroup(&name));
}

TEST_F(GroupTest, SpecialGroupsStopOnCallsTheyMustNeverGet) {
  SGroupName name("enMembership");
  std::unique_ptr<SGroupAttributes> attrs(SGroupAdaptMbr::ConstructAttributes(&name));
  EXPECT_DEATH(
      {
        SGroupAdaptMbr g(nullptr, nullptr, &name, attrs.get());
        g.SourceProvidersGone(1, 0);
      },
      "Routine SGroupAdaptMbr::SourceProvidersGone should never be called.");
  EXPECT_DEATH(
      {
        SGroupHostMbr h;
        h.CancelStickyContainer(nullptr);
      },
      "Routine SGroupHostMbr::CancelStickyContainer should never be called.");
}

TEST_F(GroupTest, AFailedProviderInsertionAnswersItsWaitingJoiner) {
  LocalGroup g("g", gkFALSE);
  g.groupState = SGroup::kGroupInsertPending;
  grptest::TestClient client(100, 0, 0, "c");
  auto* p = new SProvider(3, new SMemberName("m"), 1, &client, 3, 15, 15, nullptr, g.GetGroupAttributes(), &g, gkTRUE);
  g.ProtocolManager()->SaveUnsentProtocol(p->GetProtocol());
  ASSERT_EQ(1u, client.members.size());
  g.SelfInsertedCallback(gkFALSE, gkFALSE);
  EXPECT_TRUE(g.groupState & SGroup::kGroupNotInserted);
  EXPECT_EQ(0, g.ProtocolManager()->unsent.entries);
  EXPECT_NE(std::string::npos, client.lastNotice.find("type=2 req=1")) << client.lastNotice;
  EXPECT_NE(std::string::npos, client.lastNotice.find("err=" + std::to_string(PEER_GRP_INVALID_GROUP)));
  // The refused joiner is gone from its client's table.
  EXPECT_TRUE(client.members.empty());
}
