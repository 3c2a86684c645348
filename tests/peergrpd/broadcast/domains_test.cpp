// Guards the registry of domain ids and groups: growing a domain's table,
// joining a domain from its name-server broadcast, a take-over's second id
// and its clean-up, leaving the domain, and that a take-over message out of
// step with this daemon is refused without stopping it.
#include <gtest/gtest.h>

#include "layer_fixture.h"
#include "pb_test_groups.h"
#include "peergrpd/broadcast/pb_domain_info.h"
#include "peergrpd/broadcast/pb_static.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/metagroup/mg_group.h"

using namespace pbtest;

namespace {

// Fixture for tests that read the domain list directly. SetUp starts the layer first, so each test
// begins with a domain entry at the head of the list and the wildcard entry behind it.
class Domains : public LayerTest {
 public:
  void SetUp() override {
    LayerTest::SetUp();
    StartLayer(2);
  }
  // Keeps list order, head first, so comparing the result checks the position of the ids as well
  // as their presence.
  std::vector<NodeId> Ids() {
    std::vector<NodeId> out;
    for (PBDomainInfo* p = PBstatic.domainInfoList; p; p = p->next) out.push_back(p->domainID);
    return out;
  }
  // The caller owns the returned container's reference and must drop it with
  // DecrementReferenceCount. It has no payload and asks for an acknowledgement, so a test can tell
  // acceptance from refusal by whether a kAck was sent.
  PBContainer* NsBroadcast(NodeId domain, int seq) {
    auto* c = new PBContainer(0);
    PBMessageHeader h = Hdr(ns, kSupplicantBroadcast, seq, kAckRequired);
    h.domain = domain;
    c->SetHeader(h);
    return c;
  }
};

TEST_F(Domains, AGroupNumberBeyondTheTableGrowsItKeepingTheOthers) {
  MGGroup* low = Group({1, 2}, 3);
  ASSERT_EQ(PBstatic.domainInfoList->numGroupEntries, 16);
  MGGroup* high = Group({1, 2}, 40);
  // The table grows to just hold the number: index 40 needs 41 entries, not a doubling of 16 to 32
  // or 64.
  EXPECT_EQ(PBstatic.domainInfoList->numGroupEntries, 41);
  EXPECT_EQ(PBstatic.domainInfoList->groupAt(3), low);
  EXPECT_EQ(PBstatic.domainInfoList->groupAt(40), high);
  EXPECT_EQ(PBstatic.domainInfoList->groupAt(0), ns);
}

TEST_F(Domains, JoiningCountsTheNameServersBroadcastAsDelivered) {
  pbs_reinit();
  EXPECT_FALSE(PBstatic.weAreInADomain);
  EXPECT_EQ(Ids().size(), 1u) << "leaving must keep only the wildcard entry";
  PBContainer* c = NsBroadcast(NodeId(1, SequenceNum(4)), 0);
  pbs_join_domain(ns, c);
  EXPECT_TRUE(PBstatic.weAreInADomain);
  EXPECT_EQ(ns->highWaterMark.GetValue(), 0);
  // Two below the high water mark of 0, wrapped round in 16 bits: 0 - 2 = 0xFFFE.
  EXPECT_EQ(ns->lowWaterMark.GetValue(), 0xFFFE);
  RunJobs();
  auto acks = prm().Sent(kAck);
  ASSERT_EQ(acks.size(), 1u) << "the insert broadcast was not acknowledged";
  EXPECT_EQ(acks[0].header().domain, NodeId(1, SequenceNum(4)));
  c->DecrementReferenceCount();
}

TEST_F(Domains, TakeOverKeepsBothIdsUntilCleanedUp) {
  NodeId d = PBstatic.domainInfoList->domainID;
  NodeId e(3, SequenceNum(1));
  // Brings the high water mark to 5, so that the take-over message numbered 6 is the next in step.
  ReceiveBroadcast(ns, 1, 5, kNoAck);
  PBContainer* next = NsBroadcast(d, 6);
  pbs_new_domain_ID(d, e, next);
  // The new id goes to the head, ahead of the old one.
  EXPECT_EQ(Ids(), (std::vector<NodeId>{e, d, NodeId(kWildCardDomainId)}));
  EXPECT_EQ(ns->highWaterMark.GetValue(), 6);
  pbs_cleanup_domain_IDs(e);
  EXPECT_EQ(Ids(), (std::vector<NodeId>{e, NodeId(kWildCardDomainId)}));
  next->DecrementReferenceCount();
}

TEST_F(Domains, ATakeOverMessageOutOfStepIsRefusedNotFatal) {
  NodeId d = PBstatic.domainInfoList->domainID;
  ReceiveBroadcast(ns, 1, 5, kNoAck);
  // With the mark at 5 only 6 would be next; 9 leaves 6 to 8 missing.
  PBContainer* skipped = NsBroadcast(d, 9);
  pbs_new_domain_ID(d, NodeId(3, SequenceNum(1)), skipped);
  EXPECT_EQ(ns->highWaterMark.GetValue(), 5) << "a message out of step was counted";
  EXPECT_GE(LogCount("is not next after HWM 5; not cached or acknowledged"), 1);
  // Pending jobs run first, as an acknowledgement still queued would make the empty check pass
  // wrongly.
  RunJobs();
  EXPECT_TRUE(prm().Sent(kAck).empty());
  skipped->DecrementReferenceCount();
}

TEST_F(Domains, DeletingAGroupFreesItsSlotsUnderEveryId) {
  MGGroup* g = Group({1, 2}, 5);
  NodeId d = PBstatic.domainInfoList->domainID;
  // No broadcast accompanies this take-over; it only puts a second id in the list, so the deletion
  // has more than one table to clear.
  pbs_new_domain_ID(d, NodeId(3, SequenceNum(1)), nullptr);
  pbs_delete_group(g);
  for (PBDomainInfo* p = PBstatic.domainInfoList; p; p = p->next)
    EXPECT_NE(p->groupAt(5), g) << "domain " << p->domainID.ShowName().getText();
}

}  // namespace
