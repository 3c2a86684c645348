// Group protocols on loopback daemons, the paths beside the usual ones:
// joins the group leader refuses (for a joiner on its own node and on
// another), an expel naming nobody in the group, joins that wait at the
// leader behind a running protocol and run as one (or lose a joiner whose
// client goes), a source group's new state reflected into its target group,
// a provider that lets its vote time out, a one-phase leave told to the
// leaver, and a subscription dissolved with its group's last provider.
#include <gtest/gtest.h>
#include <unistd.h>

#include "group_domain.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "proto/peer_grp/peer_grp_rc.h"
#include "raw_client.h"

namespace {

using grp_test::GroupDomain;

// The leader (node 1) refuses a join whatever node the joiner is on; the
// joiner's client gets the code and the group stays as it was.
TEST_F(GroupDomain, JoinsTheLeaderRefusesReachTheJoinerOnEveryNode) {
  Form({1, 2});
  auto a = Client(1, {"-i", "1", "-l", "5", "join", "refs"});
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1]"}).empty()) << a->seen() << W(1).logText();
  struct Case {
    int node;
    std::vector<std::string> args;
    const char* rc;
    const char* what;
  };
  const Case cases[] = {
      {1, {"-i", "7", "-l", "9", "join", "refs"}, "PEER_GRP_BAD_GROUP_ATTRIBUTES", "other attributes, leader's node"},
      {2, {"-i", "7", "-l", "9", "join", "refs"}, "PEER_GRP_BAD_GROUP_ATTRIBUTES", "other attributes, other node"},
      {1, {"-i", "1", "-l", "5", "join", "refs"}, "PEER_GRP_DUPLICATE_INSTANCE_NUMBER", "instance taken"},
      {2, {"-i", "8", "-b", "8", "join", "colv"}, "PEER_GRP_NOT_SUPPORTED", "collect votes, other node"},
      {1, {"-i", "8", "-b", "8", "join", "colw"}, "PEER_GRP_NOT_SUPPORTED", "collect votes, leader's node"},
  };
  for (const Case& c : cases) {
    auto j = Client(c.node, c.args);
    EXPECT_FALSE(Expect(*j, {"delayed-error", "PEER_GRP_JOIN", c.rc}).empty())
        << c.what << ":\n" << j->seen() << W(c.node).logText();
  }
  // Nobody was let in: the next joiner sees only the first provider.
  auto b = Client(2, {"-i", "2", "-l", "5", "join", "refs"});
  EXPECT_FALSE(Expect(*b, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"}).empty()) << b->seen();
  // A group whose only join was refused keeps no attributes: a join with
  // others is let in.
  auto c = Client(2, {"-i", "3", "join", "colv"});
  EXPECT_FALSE(Expect(*c, {"approved", "PEER_GRP_JOIN", "current=[2:3]"}).empty()) << c->seen() << W(1).logText();
}

// An expel naming a provider the group does not have is refused whole,
// with the provider it names that the group has still in it.
TEST_F(GroupDomain, ExpelNamingAnUnknownProviderIsRefusedWhole) {
  Form({1, 2});
  auto a = Client(1, {"-i", "1", "join", "exu"});
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN"}).empty()) << a->seen();
  auto b = Client(2, {"-i", "2", "join", "exu"});
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"}).empty()) << a->seen();
  ASSERT_FALSE(Expect(*b, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"}).empty()) << b->seen();
  for (auto* p : {b.get(), a.get()}) {
    p->say("expel 1:1 2:9");
    EXPECT_FALSE(Expect(*p, {"delayed-error", "PEER_GRP_EXPEL", "PEER_GRP_UNKNOWN_PROVIDER"}).empty()) << p->seen();
  }
  b->say("message still here");
  for (auto* p : {a.get(), b.get()})
    EXPECT_FALSE(Expect(*p, {"approved", "PEER_GRP_PROVIDER_MESSAGE", "still here"}).empty()) << p->seen();
}

// Joins that reach the leader while another protocol of the group waits for
// votes are queued; in a group that batches joins they run as one protocol.
TEST_F(GroupDomain, JoinsQueuedBehindARunningProtocolRunAsOne) {
  Form({1, 2});
  auto a = Client(1, {"-i", "1", "-b", "1", "-N", "-v", "none", "join", "bat"});
  ASSERT_FALSE(Expect(*a, {"n-phase", "PEER_GRP_JOIN"}).empty()) << a->seen() << W(1).logText();
  a->say("vote approve");
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1]"}).empty()) << a->seen();
  a->say("state -n hold");
  ASSERT_FALSE(Expect(*a, {"n-phase", "PEER_GRP_STATE_VALUE_CHANGE", "proposed=\"hold\""}).empty()) << a->seen();
  auto b = Client(2, {"-i", "2", "-b", "1", "-N", "join", "bat"});
  auto c = Client(2, {"-i", "3", "-b", "1", "-N", "join", "bat"});
  ASSERT_FALSE(Expect(*b, {"join bat token="}).empty()) << b->seen();
  ASSERT_FALSE(Expect(*c, {"join bat token="}).empty()) << c->seen();
  ::sleep(1);  // both requests reach the leader while the change runs
  a->say("vote approve");
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_STATE_VALUE_CHANGE"}).empty()) << a->seen();
  std::string line = Expect(*a, {"n-phase", "PEER_GRP_JOIN"});
  ASSERT_FALSE(line.empty()) << a->seen() << W(1).logText();
  EXPECT_TRUE(line.find("changing=[2:2,2:3]") != std::string::npos ||
              line.find("changing=[2:3,2:2]") != std::string::npos)
      << "the queued joins did not run as one:\n" << line;
  a->say("vote approve");
  for (auto* p : {a.get(), b.get(), c.get()})
    EXPECT_FALSE(Expect(*p, {"approved", "PEER_GRP_JOIN", "1:1,2:"}).empty()) << p->seen();
}

// Joiners that fail while their batched join waits at the leader are taken
// out of it, the join kept for the others: a client that dies, then a node
// that fails with two joiners. The leader writes the join after each change.
TEST_F(GroupDomain, FailedJoinersLeaveABatchedJoinThatWaitsAtTheLeader) {
  traceMask = std::to_string(0x4000 | 0x10);
  Form({1, 2, 3});
  auto a = Client(1, {"-i", "1", "-b", "1", "-N", "-v", "none", "join", "batf"});
  ASSERT_FALSE(Expect(*a, {"n-phase", "PEER_GRP_JOIN"}).empty()) << a->seen() << W(1).logText();
  a->say("vote approve");
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1]"}).empty()) << a->seen();
  a->say("state -n hold");
  ASSERT_FALSE(Expect(*a, {"n-phase", "PEER_GRP_STATE_VALUE_CHANGE", "proposed=\"hold\""}).empty()) << a->seen();
  // Node 2 has two joiners, node 3 two; all four wait behind the change.
  auto b = Client(2, {"-i", "2", "-b", "1", "-N", "join", "batf"});
  auto c = Client(2, {"-i", "3", "-b", "1", "-N", "join", "batf"});
  auto d = Client(3, {"-i", "4", "-b", "1", "-N", "join", "batf"});
  auto e = Client(3, {"-i", "5", "-b", "1", "-N", "join", "batf"});
  for (auto* p : {b.get(), c.get(), d.get(), e.get()}) ASSERT_FALSE(Expect(*p, {"join batf token="}).empty()) << p->seen();
  ::sleep(1);  // the requests reach the leader while the change runs
  e.reset();   // the client of 3:5 dies
  bool removed = false;
  for (int i = 0; i < 100 && !removed; ++i) {
    removed = W(1).logText().find("Removing provider, but keeping join protocol, process failure[") != std::string::npos;
    if (!removed) ::usleep(100000);
  }
  ASSERT_TRUE(removed) << "the leader did not take the dead client's joiner out of the batch:\n" << W(1).logText();
  Kill(2);
  NodesDown({1, 3}, {2});
  bool deleted = false;
  for (int i = 0; i < 100 && !deleted; ++i) {
    deleted = W(1).logText().find("Deleting provider, but keeping join protocol, due to failure of node[2]") !=
              std::string::npos;
    if (!deleted) ::usleep(100000);
  }
  ASSERT_TRUE(deleted) << "the leader did not take node 2's joiners out of the batch:\n" << W(1).logText();
  // The join is written after each change of its joiners.
  std::string log = W(1).logText();
  for (const char* after : {"Removing provider, but keeping join protocol, process failure[",
                            "Deleting provider, but keeping join protocol, due to failure of node[2]"}) {
    std::size_t at = log.find(after);
    std::size_t dump = log.find("SJoinProtocol: requested by: ", at);
    EXPECT_LT(dump - at, 400u) << "no protocol written after \"" << after << "\":\n" << log.substr(at, 2000);
  }
  a->say("vote approve");
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_STATE_VALUE_CHANGE"}).empty()) << a->seen();
  std::string line = Expect(*a, {"n-phase", "PEER_GRP_JOIN"});
  ASSERT_FALSE(line.empty()) << a->seen() << W(1).logText();
  EXPECT_NE(line.find("changing=[3:4]"), std::string::npos) << "the batch did not run with the joiner left:\n" << line;
  a->say("vote approve");
  EXPECT_FALSE(Expect(*d, {"approved", "PEER_GRP_JOIN", "current=[1:1,3:4]"}).empty()) << d->seen();
}

// A client on the leader's node whose join waits at the leader (batched with
// another node's) goes before the join runs: the leader takes its joiner
// out and goes on; the other joiner gets in.
TEST_F(GroupDomain, AJoinerOnTheLeadersNodeWhoseClientGoesWhileItsJoinWaitsLeavesTheLeaderRunning) {
  Form({1, 2});
  auto a = Client(1, {"-i", "1", "-b", "1", "-N", "-v", "none", "join", "batl"});
  ASSERT_FALSE(Expect(*a, {"n-phase", "PEER_GRP_JOIN"}).empty()) << a->seen() << W(1).logText();
  a->say("vote approve");
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1]"}).empty()) << a->seen();
  a->say("state -n hold");
  ASSERT_FALSE(Expect(*a, {"n-phase", "PEER_GRP_STATE_VALUE_CHANGE", "proposed=\"hold\""}).empty()) << a->seen();
  auto b = Client(1, {"-i", "2", "-b", "1", "-N", "join", "batl"});
  ASSERT_FALSE(Expect(*b, {"join batl token="}).empty()) << b->seen();
  auto c = Client(2, {"-i", "3", "-b", "1", "-N", "join", "batl"});
  ASSERT_FALSE(Expect(*c, {"join batl token="}).empty()) << c->seen();
  ::sleep(1);  // the other node's request reaches the leader and queues both joins
  b.reset();   // the client of 1:2 dies
  ::sleep(1);
  a->say("vote approve");
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_STATE_VALUE_CHANGE"}).empty()) << a->seen() << W(1).logText();
  std::string line = Expect(*a, {"n-phase", "PEER_GRP_JOIN"});
  ASSERT_FALSE(line.empty()) << a->seen() << W(1).logText();
  EXPECT_NE(line.find("changing=[2:3]"), std::string::npos) << "the dead client's joiner is still in the join:\n"
                                                             << line;
  a->say("vote approve");
  EXPECT_FALSE(Expect(*c, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:3]"}).empty()) << c->seen();
}

// A state value approved in a source group is reflected into its target
// group on every node: the target's providers are told the source's value.
TEST_F(GroupDomain, SourceStateIsReflectedIntoTheTargetGroupOnEveryNode) {
  Form({1, 2});
  auto s1 = Client(1, {"-i", "1", "join", "rsrc"});
  ASSERT_FALSE(Expect(*s1, {"approved", "PEER_GRP_JOIN"}).empty()) << s1->seen() << W(1).logText();
  auto s2 = Client(2, {"-i", "4", "join", "rsrc"});
  ASSERT_FALSE(Expect(*s2, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:4]"}).empty()) << s2->seen();
  ASSERT_FALSE(Expect(*s1, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:4]"}).empty()) << s1->seen();
  auto t1 = Client(1, {"-i", "2", "-G", "rsrc", "join", "rtgt"});
  ASSERT_FALSE(Expect(*t1, {"approved", "PEER_GRP_JOIN", "current=[1:2]"}).empty()) << t1->seen() << W(1).logText();
  auto t2 = Client(2, {"-i", "3", "-G", "rsrc", "join", "rtgt"});
  ASSERT_FALSE(Expect(*t2, {"approved", "PEER_GRP_JOIN", "current=[1:2,2:3]"}).empty()) << t2->seen();
  ASSERT_FALSE(Expect(*t1, {"approved", "PEER_GRP_JOIN", "current=[1:2,2:3]"}).empty()) << t1->seen();
  s2->say("state mirrored");
  for (auto* p : {s1.get(), s2.get()})
    ASSERT_FALSE(Expect(*p, {"approved", "PEER_GRP_STATE_VALUE_CHANGE", "state=\"mirrored\""}).empty()) << p->seen();
  for (auto* p : {t1.get(), t2.get()})
    EXPECT_FALSE(Expect(*p, {"approved", "PEER_GRP_SOURCE_STATE_REFLECTION", "source=\"mirrored\""}).empty())
        << p->seen() << W(1).logText();
  // The target's own value is not the source's.
  t1->say("message after");
  EXPECT_TRUE(Expect(*t2, {"approved", "PEER_GRP_PROVIDER_MESSAGE", "state=\"mirrored\""}, 5000).empty()) << t2->seen();
}

// A source group with more target groups than its first table holds (eight):
// the table grows and every target is told the source's new state.
TEST_F(GroupDomain, ASourceWithManyTargetGroupsReflectsIntoEveryOne) {
  Form({1});
  auto s = Client(1, {"-i", "1", "join", "msrc"});
  ASSERT_FALSE(Expect(*s, {"approved", "PEER_GRP_JOIN"}).empty()) << s->seen() << W(1).logText();
  std::vector<std::unique_ptr<ToolProcess>> targets;
  for (int k = 0; k < 12; ++k) {
    targets.push_back(Client(1, {"-i", std::to_string(10 + k), "-G", "msrc", "join", "mtgt" + std::to_string(k)}));
    ASSERT_FALSE(Expect(*targets.back(), {"approved", "PEER_GRP_JOIN"}).empty())
        << "target " << k << ":\n" << targets.back()->seen() << W(1).logText();
  }
  s->say("state fanned");
  ASSERT_FALSE(Expect(*s, {"approved", "PEER_GRP_STATE_VALUE_CHANGE", "state=\"fanned\""}).empty()) << s->seen();
  for (std::size_t k = 0; k < targets.size(); ++k)
    EXPECT_FALSE(Expect(*targets[k], {"approved", "PEER_GRP_SOURCE_STATE_REFLECTION", "source=\"fanned\""}).empty())
        << "target " << k << ":\n" << targets[k]->seen() << W(1).logText();
}

// A provider that does not vote within the time limit is voted for: the
// protocol ends with the time limit in its summary and without the value.
TEST_F(GroupDomain, AVoteNotCastInTimeEndsTheProtocolWithTheTimeLimitExceeded) {
  Form({1, 2});
  auto a = Client(1, {"-i", "1", "-N", "-l", "2", "join", "tlim"});
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1]"}).empty()) << a->seen() << W(1).logText();
  auto b = Client(2, {"-i", "2", "-N", "-l", "2", "-v", "none", "join", "tlim"});
  ASSERT_FALSE(Expect(*b, {"n-phase", "PEER_GRP_JOIN"}).empty()) << b->seen();
  b->say("vote approve");
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"}).empty()) << a->seen();
  a->say("state -n late");
  ASSERT_FALSE(Expect(*b, {"n-phase", "PEER_GRP_STATE_VALUE_CHANGE"}).empty()) << b->seen();
  // b never votes.
  for (auto* p : {a.get(), b.get()}) {
    std::string line = Expect(*p, {"rejected", "PEER_GRP_STATE_VALUE_CHANGE", "PEER_GRP_TIME_LIMIT_EXCEEDED"}, 10000);
    EXPECT_FALSE(line.empty()) << p->seen() << W(1).logText();
  }
  // b is still a provider and can vote in time on the next one.
  a->say("state -n early");
  ASSERT_FALSE(Expect(*b, {"n-phase", "PEER_GRP_STATE_VALUE_CHANGE", "early"}).empty()) << b->seen();
  b->say("vote approve");
  EXPECT_FALSE(Expect(*a, {"approved", "PEER_GRP_STATE_VALUE_CHANGE", "state=\"early\""}).empty()) << a->seen();
}

// The leaver of a one-phase leave is told the leave was approved, like the
// providers that stay; a subscription whose group loses its last provider
// is dissolved and hears nothing of the group's next life.
TEST_F(GroupDomain, OnePhaseLeaveIsToldToTheLeaverAndTheLastOneDissolvesTheSubscription) {
  Form({1, 2});
  auto a = Client(1, {"-i", "1", "join", "lv"});
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN"}).empty()) << a->seen();
  auto b = Client(2, {"-i", "2", "join", "lv"});
  ASSERT_FALSE(Expect(*b, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"}).empty()) << b->seen();
  ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"}).empty()) << a->seen();
  auto s = Client(2, {"subscribe", "lv"});
  ASSERT_FALSE(Expect(*s, {"subscription", "current=[1:1,2:2]"}).empty()) << s->seen();
  b->say("leave 5");
  for (auto* p : {a.get(), b.get()})
    EXPECT_FALSE(Expect(*p, {"approved", "PEER_GRP_LEAVE", "current=[1:1]", "changing=[2:2]"}).empty()) << p->seen();
  a->say("leave 6");
  EXPECT_FALSE(Expect(*a, {"approved", "PEER_GRP_LEAVE", "changing=[1:1]"}).empty()) << a->seen();
  EXPECT_FALSE(Expect(*s, {"subscription", "PEER_GRP_SUBSCRIPTION_DISSOLVED"}).empty()) << s->seen() << W(2).logText();
  auto c = Client(2, {"-i", "3", "join", "lv"});
  ASSERT_FALSE(Expect(*c, {"approved", "PEER_GRP_JOIN", "current=[2:3]"}).empty()) << c->seen() << W(1).logText();
  EXPECT_TRUE(Expect(*s, {"subscription"}, 2000).empty()) << s->seen();
}

}  // namespace

namespace {

// A target group's provider whose node has no provider of the source group
// left is cast out: the target's providers, the cast-out one included, are
// told in a cast-out notification, and the cast-out one is out afterwards.
TEST_F(GroupDomain, TargetProviderIsCastOutWhenItsNodeLosesTheSourceGroup) {
  Form({1, 2});
  auto s1 = Client(1, {"-i", "1", "join", "csrc"});
  ASSERT_FALSE(Expect(*s1, {"approved", "PEER_GRP_JOIN"}).empty()) << s1->seen() << W(1).logText();
  auto s2 = Client(2, {"-i", "4", "join", "csrc"});
  ASSERT_FALSE(Expect(*s2, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:4]"}).empty()) << s2->seen();
  auto t1 = Client(1, {"-i", "2", "-G", "csrc", "join", "ctgt"});
  ASSERT_FALSE(Expect(*t1, {"approved", "PEER_GRP_JOIN", "current=[1:2]"}).empty()) << t1->seen();
  auto t2 = Client(2, {"-i", "3", "-G", "csrc", "join", "ctgt"});
  ASSERT_FALSE(Expect(*t2, {"approved", "PEER_GRP_JOIN", "current=[1:2,2:3]"}).empty()) << t2->seen();
  ASSERT_FALSE(Expect(*t1, {"approved", "PEER_GRP_JOIN", "current=[1:2,2:3]"}).empty()) << t1->seen();
  s2->say("leave 1");
  ASSERT_FALSE(Expect(*s1, {"approved", "PEER_GRP_LEAVE", "current=[1:1]"}).empty()) << s1->seen();
  for (auto* p : {t1.get(), t2.get()})
    EXPECT_FALSE(Expect(*p, {"approved", "PEER_GRP_CAST_OUT", "current=[1:2]", "changing=[2:3]",
                             "PEER_GRP_SOURCE_PROVIDER_LEAVE"})
                     .empty())
        << p->seen() << W(2).logText();
  t1->say("message alone");
  EXPECT_FALSE(Expect(*t1, {"approved", "PEER_GRP_PROVIDER_MESSAGE", "alone"}).empty()) << t1->seen();
  EXPECT_TRUE(Expect(*t2, {"PEER_GRP_PROVIDER_MESSAGE"}, 2000).empty()) << t2->seen();
}

}  // namespace

namespace {

// A subscription to a group nobody provides is refused with the unknown
// group code, on the name server's node and on another; the daemon keeps no
// subscriber for it, so a provider's group later shows none.
TEST_F(GroupDomain, SubscriptionToAGroupWithoutProvidersIsRefused) {
  Form({1, 2});
  for (int node : {2, 1}) {
    auto s = Client(node, {"subscribe", "nobody" + std::to_string(node)});
    EXPECT_FALSE(Expect(*s, {"delayed-error", "PEER_GRP_SUBSCRIPTION", "PEER_GRP_UNKNOWN_GROUP"}).empty())
        << "node " << node << ":\n" << s->seen() << W(node).logText();
    auto a = Client(node, {"-i", "1", "join", "nobody" + std::to_string(node)});
    ASSERT_FALSE(Expect(*a, {"approved", "PEER_GRP_JOIN"}).empty()) << a->seen();
    EXPECT_TRUE(Expect(*s, {"subscription"}, 1500).empty()) << s->seen();
  }
}

}  // namespace

namespace {

// Joins and subscriptions no group could take are refused with their codes
// and leave no group record behind: a group with no name or with the
// no-name text, and a group that is its own source, which has no source
// provider for its join (a record kept for it would never be freed).
TEST_F(GroupDomain, JoinsAndSubscriptionsNoGroupCouldTakeAreRefusedWithTheirCodes) {
  Form({1});
  struct Case {
    std::vector<std::string> args;
    const char* request;
    const char* rc;
  };
  const Case cases[] = {
      {{"join", "NoTgIvEn$"}, "PEER_GRP_JOIN", "PEER_GRP_BAD_PARAMETER"},
      {{"subscribe", "NoTgIvEn$"}, "PEER_GRP_SUBSCRIPTION", "PEER_GRP_BAD_PARAMETER"},
      {{"-G", "itself", "join", "itself"}, "PEER_GRP_JOIN", "PEER_GRP_NO_SOURCE_GROUP_PROVIDER"},
  };
  for (const Case& c : cases) {
    auto p = Client(1, c.args);
    EXPECT_FALSE(Expect(*p, {"delayed-error", c.request, c.rc}).empty())
        << c.args.back() << ":\n" << p->seen() << W(1).logText();
  }
  // An empty name never leaves the client library; a client of its own
  // sends one all the same.
  RawClient raw(Socket(1));
  ASSERT_TRUE(raw.init());
  PeerGrpNotification n;
  ASSERT_TRUE(raw.next_of(PEER_GRP_NOTIFICATION_RESERVED_2, n));
  cohort_join_msg join;
  join.provider_token = 0;
  join.grp_attr.num_phases = PEER_GRP_1_PHASE;
  join.grp_attr.src_refl_num_phases = PEER_GRP_1_PHASE;
  cohort_subscribe_msg sub;
  sub.subscriber_token = 1;
  sub.subscription_ctrl = PEER_GRP_SUBSCRIBE_STATE_AND_MEMBERSHIP;
  for (const CohortRequest& req : {CohortRequest{join}, CohortRequest{sub}}) {
    ASSERT_TRUE(raw.send(req));
    ASSERT_TRUE(raw.next_of(PEER_GRP_DELAYED_ERROR_NOTIFICATION, n)) << W(1).logText();
    EXPECT_EQ(PEER_GRP_BAD_PARAMETER, std::get<DelayedErrorNotification>(n).delayed_error_rc);
  }
  // The daemon is still there and keeps no record of the refused groups.
  std::string groups = Request(1, 780);
  for (const char* name : {"itself", "NoTgIvEn"})
    EXPECT_EQ(std::string::npos, groups.find(name)) << name << " left a record:\n" << groups;
  // The refused names are free for groups that can be: a group that takes
  // another as its source.
  auto s = Client(1, {"-i", "1", "join", "itself"});
  ASSERT_FALSE(Expect(*s, {"approved", "PEER_GRP_JOIN", "current=[1:1]"}).empty()) << s->seen() << W(1).logText();
  auto t = Client(1, {"-i", "2", "-G", "itself", "join", "tgt_self"});
  EXPECT_FALSE(Expect(*t, {"approved", "PEER_GRP_JOIN", "current=[1:2]"}).empty()) << t->seen() << W(1).logText();
  // The listing names the records there are.
  groups = Request(1, 780);
  EXPECT_NE(std::string::npos, groups.find("tgt_self")) << groups;
}

// A group may take one of the daemon's own membership groups as its source:
// the host-membership group, set up for it and holding every node, takes
// the join; an adapter group of loopback, which hears of no adapter, has no
// source provider for it, whether it is made for the join or was there
// already, and the join is refused with that code, not left unanswered.
TEST_F(GroupDomain, AHostOrAdapterGroupAsSourceAdmitsJoinsWhereItHasMembers) {
  Form({1});
  auto host = Client(1, {"-i", "1", "-G", "HostMembership", "join", "tgt_host"});
  EXPECT_FALSE(Expect(*host, {"approved", "PEER_GRP_JOIN", "current=[1:1]"}).empty()) << host->seen() << W(1).logText();
  auto en = Client(1, {"subscribe", "enMembership"});
  ASSERT_FALSE(Expect(*en, {"subscribe enMembership token="}).empty()) << en->seen() << W(1).logText();
  for (const char* source : {"enMembership", "allAdapterMembership"}) {
    auto p = Client(1, {"-i", "2", "-G", source, "join", std::string("tgt_") + source});
    EXPECT_FALSE(Expect(*p, {"delayed-error", "PEER_GRP_JOIN", "PEER_GRP_NO_SOURCE_GROUP_PROVIDER"}).empty())
        << source << ":\n" << p->seen() << W(1).logText();
  }
  std::string groups = Request(1, 780);
  EXPECT_NE(std::string::npos, groups.find("[HostMembership]  source[yes]")) << groups;
  EXPECT_NE(std::string::npos, groups.find("[tgt_host]  source[no] target[yes]")) << groups;
}

}  // namespace
