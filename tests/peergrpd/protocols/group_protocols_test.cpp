// Group protocols across group daemons on loopback, driven by clients of the
// client library (each a grpclient process): providers on two nodes join one
// group and see each other; an n-phase state change is continued, then
// approved, on every node; one provider's rejection rejects it for all; a
// killed client's provider is failed out; a subscriber on a third node sees
// every change; provider messages, leaves and expels reach every provider;
// a persistent subscription granted while its group is still being set up
// is granted once.
#include <gtest/gtest.h>

#include <chrono>

#include "group_domain.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "raw_client.h"

namespace {

using grp_test::GroupDomain;

class Protocols : public GroupDomain {
 protected:
  // An n-phase group "beta" with a provider on node 1 (1:1) and one on node
  // 2 (2:2); both vote by hand.
  void TwoVotingProviders() {
    Form({1, 2});
    a = Client(1, {"-i", "1", "-N", "-v", "none", "join", "beta"});
    ASSERT_FALSE(Expect(*a, {"n-phase", "PEER_GRP_JOIN"}).empty()) << a->seen() << W(1).logText();
    a->say("vote approve");
    ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1]"}).empty()) << a->seen();
    b = Client(2, {"-i", "2", "-N", "-v", "none", "join", "beta"});
    ASSERT_FALSE(Expect(*a, {"n-phase", "PEER_GRP_JOIN", "changing=[2:2]"}).empty()) << a->seen();
    ASSERT_FALSE(Expect(*b, {"n-phase", "PEER_GRP_JOIN", "changing=[2:2]"}).empty()) << b->seen() << W(2).logText();
    a->say("vote approve");
    b->say("vote approve");
    for (auto* c : {a.get(), b.get()})
      ASSERT_FALSE(Expect(*c, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"}).empty()) << c->seen();
  }
  std::unique_ptr<ToolProcess> a, b;
};

TEST_F(GroupDomain, ProvidersOnTwoNodesJoinAndSeeEachOther) {
  Form({1, 2});
  auto a = Client(1, {"-i", "1", "join", "alpha"});
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1]"}).empty())
      << a->seen() << a->errors() << W(1).logText();
  auto b = Client(2, {"-i", "2", "join", "alpha"});
  EXPECT_FALSE(Expect(*b, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]", "changing=[2:2]"}).empty())
      << b->seen() << b->errors() << W(2).logText();
  EXPECT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"}).empty()) << a->seen();
}

TEST_F(Protocols, NPhaseStateChangeIsContinuedThenApprovedOnEveryNode) {
  TwoVotingProviders();
  a->say("state -n hello");
  for (auto* c : {a.get(), b.get()})
    ASSERT_FALSE(Expect(*c, {"n-phase", "PEER_GRP_STATE_VALUE_CHANGE", "phase=1/2", "proposed=\"hello\""}).empty())
        << c->seen();
  a->say("vote continue");
  b->say("vote continue");
  for (auto* c : {a.get(), b.get()})
    ASSERT_FALSE(Expect(*c, {"n-phase", "PEER_GRP_STATE_VALUE_CHANGE", "phase=2/2"}).empty()) << c->seen();
  a->say("vote approve");
  b->say("vote approve");
  for (auto* c : {a.get(), b.get()})
    EXPECT_FALSE(Expect(*c, {"approved", "PEER_GRP_STATE_VALUE_CHANGE", "state=\"hello\""}).empty()) << c->seen();
}

TEST_F(Protocols, OneRejectingProviderRejectsForAll) {
  TwoVotingProviders();
  b->say("state -n nope");
  for (auto* c : {a.get(), b.get()})
    ASSERT_FALSE(Expect(*c, {"n-phase", "PEER_GRP_STATE_VALUE_CHANGE", "proposed=\"nope\""}).empty()) << c->seen();
  a->say("vote reject");
  b->say("vote approve");
  for (auto* c : {a.get(), b.get()})
    EXPECT_FALSE(Expect(*c, {"rejected", "PEER_GRP_STATE_VALUE_CHANGE"}).empty()) << c->seen();
  // The group's value did not change: the next change shows none.
  a->say("message -n ping");
  EXPECT_FALSE(Expect(*b, {"n-phase", "PEER_GRP_PROVIDER_MESSAGE", "message=\"ping\""}).empty()) << b->seen();
}

TEST_F(Protocols, RejectedNPhaseLeaveStillReportsTheLeaverGone) {
  TwoVotingProviders();
  b->say("leave -n 9");
  for (auto* c : {a.get(), b.get()})
    ASSERT_FALSE(Expect(*c, {"n-phase", "PEER_GRP_LEAVE", "changing=[2:2]"}).empty()) << c->seen();
  // The leaver is out after the first phase and owes no vote; the other
  // provider rejects the rest.
  a->say("vote continue");
  ASSERT_FALSE(Expect(*a, {"n-phase", "PEER_GRP_LEAVE", "phase=2/2"}).empty()) << a->seen();
  a->say("vote reject");
  std::string line = Expect(*a, {"rejected", "PEER_GRP_LEAVE"});
  ASSERT_FALSE(line.empty()) << a->seen();
  EXPECT_NE(line.find("PEER_GRP_UPDATED_MEMBERSHIP"), std::string::npos) << line;
  EXPECT_NE(line.find("current=[1:1]"), std::string::npos) << line;
  EXPECT_EQ(line.find("PEER_GRP_REJECTED_MEMBERSHIP"), std::string::npos) << line;
}

TEST_F(Protocols, KilledClientsProviderIsFailedOut) {
  TwoVotingProviders();
  b.reset();  // kills the client on node 2
  ASSERT_FALSE(Expect(*a, {"n-phase", "PEER_GRP_FAILURE_LEAVE", "changing=[2:2]"}).empty()) << a->seen();
  a->say("vote approve");
  EXPECT_FALSE(Expect(*a, {"approved", "PEER_GRP_FAILURE_LEAVE", "current=[1:1]"}).empty()) << a->seen();
}

TEST_F(GroupDomain, SubscriberOnAThirdNodeSeesEveryChange) {
  Form({1, 2, 3});
  auto a = Client(1, {"-i", "1", "join", "gamma"});
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN"}).empty()) << a->seen();
  auto s = Client(3, {"-C", "15", "subscribe", "gamma"});
  ASSERT_FALSE(Expect(*s, {"subscription", "current=[1:1]"}).empty()) << s->seen();
  auto b = Client(2, {"-i", "2", "join", "gamma"});
  EXPECT_FALSE(Expect(*s, {"subscription", "current=[1:1,2:2]", "changing=[2:2]"}).empty()) << s->seen();
  // Each proposer must have seen the group's last change: a proposal made
  // with an older token collides.
  ASSERT_FALSE(Expect(*b, {"approved", "PEER_GRP_JOIN"}).empty()) << b->seen();
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"}).empty()) << a->seen();
  a->say("state shared");
  EXPECT_FALSE(Expect(*s, {"subscription", "state=\"shared\""}).empty()) << s->seen();
  ASSERT_FALSE(Expect(*b, {"approved", "PEER_GRP_STATE_VALUE_CHANGE"}).empty()) << b->seen();
  b->say("leave 7");
  EXPECT_FALSE(Expect(*s, {"subscription", "current=[1:1]", "changing=[2:2]"}).empty()) << s->seen();
}

// A subscriber of joins alone is given the changing providers of a leave
// too, without the joins' type bit; a subscriber of leaves alone, those of a
// join without the leaves' bit.
TEST_F(GroupDomain, DeltaSubscribersAreGivenEveryChangeTypedByTheirKind) {
  Form({1, 2});
  auto a = Client(1, {"-i", "1", "join", "zeta"});
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN"}).empty()) << a->seen();
  auto joins = Client(2, {"-C", "2", "subscribe", "zeta"});
  auto leaves = Client(1, {"-C", "4", "subscribe", "zeta"});
  ASSERT_FALSE(Expect(*joins, {"subscription", "current=[1:1]"}).empty()) << joins->seen();
  ASSERT_FALSE(Expect(*leaves, {"subscription", "current=[1:1]"}).empty()) << leaves->seen();
  auto b = Client(2, {"-i", "2", "join", "zeta"});
  ASSERT_FALSE(Expect(*b, {"approved", "PEER_GRP_JOIN"}).empty()) << b->seen();
  std::string j = Expect(*joins, {"subscription", "PEER_GRP_SUBSCRIPTION_DELTA_JOIN", "changing=[2:2]"});
  EXPECT_FALSE(j.empty()) << joins->seen();
  std::string l = Expect(*leaves, {"subscription", "changing=[2:2]"});
  ASSERT_FALSE(l.empty()) << leaves->seen();
  EXPECT_EQ(l.find("DELTA_"), std::string::npos) << l;
  b->say("leave 7");
  l = Expect(*leaves, {"subscription", "PEER_GRP_SUBSCRIPTION_DELTA_LEAVE", "changing=[2:2]"});
  EXPECT_FALSE(l.empty()) << leaves->seen();
  j = Expect(*joins, {"subscription", "changing=[2:2]"});
  ASSERT_FALSE(j.empty()) << joins->seen();
  EXPECT_EQ(j.find("DELTA_"), std::string::npos) << j;
}

TEST_F(GroupDomain, MessagesLeavesAndExpelsReachEveryProvider) {
  Form({1, 2});
  auto a = Client(1, {"-i", "1", "join", "delta"});
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN"}).empty()) << a->seen();
  auto b = Client(2, {"-i", "2", "join", "delta"});
  auto c = Client(2, {"-i", "3", "join", "delta"});
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN", "2:3"}).empty()) << a->seen();
  for (auto* p : {b.get(), c.get()}) ASSERT_FALSE(Expect(*p, {"approved", "PEER_GRP_JOIN", "2:3"}).empty()) << p->seen();
  b->say("message hello all");
  for (auto* p : {a.get(), b.get(), c.get()})
    EXPECT_FALSE(Expect(*p, {"approved", "PEER_GRP_PROVIDER_MESSAGE", "message=\"hello all\""}).empty()) << p->seen();
  c->say("leave 42");
  for (auto* p : {a.get(), b.get()})
    EXPECT_FALSE(Expect(*p, {"approved", "PEER_GRP_LEAVE", "changing=[2:3]", "leaves="}).empty()) << p->seen();
  a->say("expel 2:2");
  EXPECT_FALSE(Expect(*a, {"approved", "PEER_GRP_EXPEL", "current=[1:1]"}).empty()) << a->seen();
  EXPECT_FALSE(Expect(*b, {"approved", "PEER_GRP_EXPEL"}).empty()) << b->seen();
}

// A failure whose protocol keeps being rejected by default (here the only
// other provider never votes within the time limit) is proposed again only
// so often: the sixth rejection in a row removes the failed provider on
// every node, and nothing is proposed after it.
TEST_F(GroupDomain, AFailureRejectedByDefaultAgainAndAgainEndsAfterSixRejections) {
  Form({1, 2});
  const std::vector<std::string> attrs = {"-N", "-b", "2", "-D", "reject", "-l", "1"};
  auto with = [&](std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.begin(), attrs.begin(), attrs.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  auto a = Client(1, with({"-i", "1", "-v", "none"}, {"join", "eps"}));
  ASSERT_FALSE(Expect(*a, {"n-phase", "PEER_GRP_JOIN"}).empty()) << a->seen() << W(1).logText();
  a->say("vote approve");
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1]"}).empty()) << a->seen();
  auto b = Client(2, with({"-i", "2"}, {"join", "eps"}));
  ASSERT_FALSE(Expect(*a, {"n-phase", "PEER_GRP_JOIN", "changing=[2:2]"}).empty()) << a->seen();
  a->say("vote approve");
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"}).empty()) << a->seen();
  auto s = Client(2, {"subscribe", "eps"});
  ASSERT_FALSE(Expect(*s, {"subscription", "current=[1:1,2:2]"}).empty()) << s->seen();

  b.reset();  // its failure protocol needs a's vote, which never comes
  int rejections = 0;
  std::string last;
  while (rejections < 10) {
    last = Expect(*a, {"rejected", "PEER_GRP_FAILURE_LEAVE", "changing=[2:2]"}, 15000);
    if (last.empty()) break;
    ++rejections;
    if (last.find("current=[1:1]") != std::string::npos) break;
  }
  EXPECT_EQ(rejections, 6) << a->seen() << W(1).logText();
  EXPECT_NE(last.find("current=[1:1]"), std::string::npos) << last;
  // Node 2 removed it as well, and nobody proposes the failure again.
  EXPECT_FALSE(Expect(*s, {"subscription", "current=[1:1]", "changing=[2:2]"}).empty()) << s->seen() << W(2).logText();
  EXPECT_TRUE(Expect(*a, {"PEER_GRP_FAILURE_LEAVE"}, 4000).empty()) << a->seen();
}

// A target group's attributes change only with the source-reflection values
// marked as meant, wherever the proposer is: on the group leader's node and
// on another one (whose request reaches the leader without the mark). A
// group without a source group needs no mark.
TEST_F(GroupDomain, TargetGroupAttributeChangesNeedTheSourceReflectionMarkOnEveryNode) {
  Form({1, 2});
  // A target's provider may join only where its source group has one.
  auto src = Client(1, {"-i", "1", "join", "src"});
  ASSERT_FALSE(Expect(*src, {"approved", "PEER_GRP_JOIN"}).empty()) << src->seen() << W(1).logText();
  auto src2 = Client(2, {"-i", "4", "join", "src"});
  ASSERT_FALSE(Expect(*src2, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:4]"}).empty()) << src2->seen();
  auto t1 = Client(1, {"-i", "2", "-G", "src", "join", "tgt"});
  ASSERT_FALSE(Expect(*t1, {"approved", "PEER_GRP_JOIN", "current=[1:2]"}).empty()) << t1->seen() << W(1).logText();
  auto t2 = Client(2, {"-i", "3", "-G", "src", "join", "tgt"});
  ASSERT_FALSE(Expect(*t2, {"approved", "PEER_GRP_JOIN", "current=[1:2,2:3]"}).empty()) << t2->seen() << W(2).logText();
  ASSERT_FALSE(Expect(*t1, {"approved", "PEER_GRP_JOIN", "current=[1:2,2:3]"}).empty()) << t1->seen();

  for (auto* c : {t2.get(), t1.get()}) {
    c->say("attributes 7");
    EXPECT_FALSE(Expect(*c, {"delayed-error", "PEER_GRP_GROUP_ATTRIBUTE_CHANGE", "rc=PEER_GRP_BAD_GROUP_ATTRIBUTES"})
                     .empty())
        << c->seen();
  }
  t2->say("attributes -r 7");
  for (auto* c : {t1.get(), t2.get()})
    EXPECT_FALSE(Expect(*c, {"approved", "PEER_GRP_GROUP_ATTRIBUTE_CHANGE", "limit:7"}).empty()) << c->seen();
  src->say("attributes 5");
  EXPECT_FALSE(Expect(*src, {"approved", "PEER_GRP_GROUP_ATTRIBUTE_CHANGE", "limit:5"}).empty()) << src->seen();
}

// The daemon pings a client that asked for it and the client library
// answers; a client that stops answering is announced as not responding to
// the group's providers, and as responding again once it answers.
TEST_F(GroupDomain, PingsAreAnsweredAndAClientThatStopsAnsweringIsAnnounced) {
  Form({1, 2});
  auto a = Client(1, {"-i", "1", "join", "rsp"});
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN"}).empty()) << a->seen() << W(1).logText();
  auto b = Client(2, {"-i", "2", "-R", "1,1", "join", "rsp"});
  ASSERT_FALSE(Expect(*b, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"}).empty()) << b->seen();
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(Expect(*b, {"ping sequence="}, 5000).empty()) << b->seen();
  EXPECT_TRUE(Expect(*a, {"announcement"}, 1500).empty()) << "an answering client was announced:\n" << a->seen();

  b->say("stall 4");
  EXPECT_FALSE(Expect(*a, {"announcement", "PEER_GRP_RESPONSIVENESS_NO_RESPONSE", "providers=[2:2]"}, 10000).empty())
      << a->seen() << W(2).logText();
  EXPECT_FALSE(Expect(*a, {"announcement", "PEER_GRP_RESPONSIVENESS_RESPONSE", "providers=[2:2]"}, 10000).empty())
      << a->seen() << W(2).logText();
  EXPECT_FALSE(Expect(*b, {"ok stall"}).empty()) << b->seen();
}

// A persistent subscription read right behind the join that creates its
// group, on a daemon that is not the name server, finds the group still
// being inserted: it is granted at once and also waits in the group's queue.
// When the insertion serves the queue it must not be granted again.
TEST_F(GroupDomain, PersistentSubscriptionGrantedWhileItsGroupIsInsertedIsGrantedOnce) {
  Form({1, 2});
  RawClient c(Socket(2));
  ASSERT_TRUE(c.init());
  PeerGrpNotification n;
  ASSERT_TRUE(c.next_of(PEER_GRP_NOTIFICATION_RESERVED_2, n));
  cohort_join_msg join;
  join.provider_token = 1;
  join.grp_attr.num_phases = PEER_GRP_1_PHASE;
  join.grp_attr.src_refl_num_phases = PEER_GRP_1_PHASE;
  join.grp_attr.group_name = "settle";
  join.provider_instance = 1;
  join.provider_name = "settle";
  cohort_subscribe_msg sub;
  sub.subscriber_token = 2;
  sub.subscription_ctrl = PEER_GRP_SUBSCRIBE_PERSISTENCE | PEER_GRP_SUBSCRIBE_STATE_AND_MEMBERSHIP;
  sub.group_name = "settle";
  // One write: the daemon reads both before it runs either.
  auto bytes = encode_request(CohortRequest{join}, pgwire::kHostOrder);
  auto more = encode_request(CohortRequest{sub}, pgwire::kHostOrder);
  bytes.insert(bytes.end(), more.begin(), more.end());
  ASSERT_TRUE(c.send(bytes));

  int grants = 0, deltas = 0;
  bool joined = false;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    if (!c.next(n, 300)) continue;
    if (auto* p = std::get_if<ProtocolNotification>(&n)) {
      joined = joined || (p->notification_type == PEER_GRP_APPROVED_NOTIFICATION && p->provider_token == 1);
    } else if (auto* s = std::get_if<SubscriptionNotification>(&n)) {
      ASSERT_EQ(s->subscriber_token, 2);
      if (s->changing_providers)
        ++deltas;
      else
        ++grants;
    }
  }
  EXPECT_TRUE(joined) << W(2).logText();
  EXPECT_EQ(grants, 1) << "the subscription's first notification came " << grants << " times";
  EXPECT_EQ(deltas, 1) << "the join reached the subscriber " << deltas << " times";
  // The group counts the subscription approved once.
  std::string log = W(2).logText();
  EXPECT_NE(log.find("Subscriber approved, have approved[1] subscriptions."), std::string::npos) << log;
  EXPECT_EQ(log.find("Subscriber approved, have approved[2] subscriptions."), std::string::npos)
      << "the queued subscription ran a second time";
}

}  // namespace
