// Group protocols over real topology: every node of a test cluster runs
// pulsard, ipnetmon and peergrpd under its own controller; clients of the
// client library (grpclient processes) join, vote and subscribe on the
// nodes' client sockets. Providers on two nodes see each other; an n-phase
// state change is continued, then approved, everywhere; a rejection rejects
// for all; a killed provider is failed out with its deactivate script run,
// on the leader's node too; the group leader's node fails mid-protocol and
// the new leader completes it; a subscriber on a third node sees every change; the host-membership
// group follows a cut node; a hostile request gets its return code and the
// daemon goes on, as does a member's node refusing an expel too large for
// the message to the leader; a state change whose votes bring no value is told alike
// on every node; provider messages write no line each at the default level.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "tests/peergrpd/client/raw_client.h"
#include "tests/peergrpd/cluster/group_cluster.h"
#include "tests/support/tool_process.h"
#include "proto/peer_grp/peer_grp_rc.h"

namespace {

using namespace std::chrono_literals;

class GroupsOverTopology : public ::testing::Test {
 protected:
  // Topology and group daemons on `n` nodes; the domain established under node 1.
  void Up(int n) {
    gc = std::make_unique<group_test::GroupCluster>(group_test::GroupOptions{.nodes = n});
    std::vector<int> all = gc->all();
    ASSERT_TRUE(gc->StartTopology(all));
    for (int k : all) gc->StartGroupDaemon(k);
    ASSERT_TRUE(gc->WaitState(1, "kBecomeNS", 1, 60s)) << gc->LastAnswer();
    for (int k : all) {
      if (k != 1) {
        ASSERT_TRUE(gc->WaitState(k, "kCertain", 1, 60s)) << gc->node_name(k) << ": " << gc->LastAnswer();
      }
    }
    for (int k : all) {
      bool open = topo_test::TopologyCluster::wait_until([&] { return ::access(Socket(k).c_str(), F_OK) == 0; }, 20s);
      ASSERT_TRUE(open) << gc->node_name(k) << " opened no client socket";
    }
  }
  std::string Socket(int node) { return (gc->harness().dir(node, cluster::Dir::Socket) / "peergrp").string(); }
  std::unique_ptr<ToolProcess> Client(int node, std::vector<std::string> args) {
    args.insert(args.begin(), {"-s", Socket(node)});
    return std::make_unique<ToolProcess>("grpclient", args);
  }
  static bool Sees(ToolProcess& p, const std::vector<std::string>& texts, int ms = 30000) {
    std::string line;
    return p.line_with_all(texts, line, ms);
  }
  // An n-phase group with manual votes and one provider on each listed node
  // (instance = node); every provider saw the last join approved.
  std::vector<std::unique_ptr<ToolProcess>> VotingProviders(const std::string& group, const std::vector<int>& nodes,
                                                            const std::vector<std::string>& extra = {}) {
    std::vector<std::unique_ptr<ToolProcess>> ps;
    std::string members;
    for (int n : nodes) {
      std::vector<std::string> args = {"-i", std::to_string(n), "-N", "-v", "none"};
      args.insert(args.end(), extra.begin(), extra.end());
      args.insert(args.end(), {"join", group});
      ps.push_back(Client(n, args));
      members += (members.empty() ? "" : ",") + std::to_string(n) + ":" + std::to_string(n);
      for (auto& p : ps) {
        EXPECT_TRUE(Sees(*p, {"n-phase", "PEER_GRP_JOIN"})) << p->seen() << p->errors();
        p->say("vote approve");
      }
      for (auto& p : ps) EXPECT_TRUE(Sees(*p, {"approved", "PEER_GRP_JOIN", "current=[" + members + "]"})) << p->seen();
    }
    return ps;
  }
  std::unique_ptr<group_test::GroupCluster> gc;
};

TEST_F(GroupsOverTopology, TwoProvidersOnTwoNodesSeeEachOther) {
  HA_CLUSTER_REQUIRE();
  Up(2);
  auto a = Client(1, {"-i", "1", "join", "alpha"});
  ASSERT_TRUE(Sees(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1]"})) << a->seen() << a->errors();
  auto b = Client(2, {"-i", "2", "join", "alpha"});
  EXPECT_TRUE(Sees(*b, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"})) << b->seen();
  EXPECT_TRUE(Sees(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"})) << a->seen();
}

TEST_F(GroupsOverTopology, NPhaseStateChangeContinuedThenApprovedAndARejectionForAll) {
  HA_CLUSTER_REQUIRE();
  Up(2);
  auto ps = VotingProviders("beta", {1, 2});
  ps[0]->say("state -n one");
  for (auto& p : ps) ASSERT_TRUE(Sees(*p, {"n-phase", "PEER_GRP_STATE_VALUE_CHANGE", "phase=1/2", "proposed=\"one\""})) << p->seen();
  for (auto& p : ps) p->say("vote continue");
  for (auto& p : ps) ASSERT_TRUE(Sees(*p, {"n-phase", "PEER_GRP_STATE_VALUE_CHANGE", "phase=2/2"})) << p->seen();
  for (auto& p : ps) p->say("vote approve");
  for (auto& p : ps) ASSERT_TRUE(Sees(*p, {"approved", "PEER_GRP_STATE_VALUE_CHANGE", "state=\"one\""})) << p->seen();
  ps[1]->say("state -n two");
  for (auto& p : ps) ASSERT_TRUE(Sees(*p, {"n-phase", "PEER_GRP_STATE_VALUE_CHANGE", "proposed=\"two\""})) << p->seen();
  ps[0]->say("vote reject");
  ps[1]->say("vote approve");
  for (auto& p : ps) EXPECT_TRUE(Sees(*p, {"rejected", "PEER_GRP_STATE_VALUE_CHANGE"})) << p->seen();
}

// The line of a protocol notice without its token, which is each client's own.
std::string WithoutToken(const std::string& line) {
  std::size_t at = line.find(" token=");
  if (at == std::string::npos) return line;
  std::size_t end = line.find(' ', at + 1);
  return line.substr(0, at) + (end == std::string::npos ? "" : line.substr(end));
}

// Votes that bring no new value leave the proposal as it was; the notices of
// the later phase and of the outcome then say so in the same words on the
// leader's node and on the others, and a value brought by a vote reaches all.
TEST_F(GroupsOverTopology, StateChangeNoticesAreTheSameOnEveryNode) {
  HA_CLUSTER_REQUIRE();
  Up(3);
  auto ps = VotingProviders("theta", {1, 2, 3});
  // Every provider's next notice of that kind must hold `has`, lack `lacks`,
  // and read the same as the others'.
  auto same = [&](const std::vector<std::string>& kind, const std::vector<std::string>& has,
                  const std::vector<std::string>& lacks) {
    std::vector<std::string> lines;
    for (auto& p : ps) {
      std::string line;
      if (!p->line_with_all(kind, line, 30000)) {
        ADD_FAILURE() << "no " << kind.front() << " notice\n" << p->seen();
        return;
      }
      for (const auto& t : has) EXPECT_NE(line.find(t), std::string::npos) << "lacks " << t << ": " << line;
      for (const auto& t : lacks) EXPECT_EQ(line.find(t), std::string::npos) << "holds " << t << ": " << line;
      lines.push_back(WithoutToken(line));
    }
    for (std::size_t i = 1; i < lines.size(); ++i)
      EXPECT_EQ(lines[i], lines[0]) << "node " << i + 1 << "'s client was told otherwise than node 1's";
  };
  // Each case: the votes of phase 1 and of phase 2 ("continue VALUE" brings a
  // value), then what the phase-2 and the outcome notices hold and lack. A
  // notice that does not carry the proposal shows the one the client library
  // kept from the notice before.
  struct Case {
    const char* value;
    std::vector<std::string> phase1, phase2;
    std::vector<std::string> second, secondLacks;
    std::vector<std::string> outcome, outcomeLacks;
  };
  const std::vector<Case> cases = {
      // No vote brings a value: phase 2 goes on with the proposal, the outcome stores it.
      {"one",
       {"continue", "continue", "continue"},
       {"approve", "approve", "approve"},
       {"changed=PEER_GRP_ONGOING_STATE_VALUE proposed=\"one\""},
       {},
       {"approved", "changed=PEER_GRP_UPDATED_STATE_VALUE state=\"one\""},
       {"proposed="}},
      // A provider on a node that does not lead brings another value in phase 1.
      {"two",
       {"continue", "continue two-b", "continue"},
       {"approve", "approve", "approve"},
       {"changed=PEER_GRP_PROPOSED_STATE_VALUE", "proposed=\"two-b\""},
       {},
       {"approved", "changed=PEER_GRP_UPDATED_STATE_VALUE state=\"two-b\""},
       {"proposed="}},
      // The approving votes bring a value: the outcome proposes and stores it.
      {"three",
       {"continue", "continue", "continue"},
       {"approve", "approve", "approve three-c"},
       {"changed=PEER_GRP_ONGOING_STATE_VALUE proposed=\"three\""},
       {},
       {"approved", "changed=PEER_GRP_PROPOSED_STATE_VALUE|PEER_GRP_UPDATED_STATE_VALUE state=\"three-c\"",
        "proposed=\"three-c\""},
       {}},
      // A rejection the votes bring no value to.
      {"four",
       {"continue", "continue", "continue"},
       {"approve", "approve", "reject"},
       {"changed=PEER_GRP_ONGOING_STATE_VALUE proposed=\"four\""},
       {},
       {"rejected", "changed=PEER_GRP_ONGOING_STATE_VALUE"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ps[1]->say(std::string("state -n ") + c.value);
    same({"n-phase", "PEER_GRP_STATE_VALUE_CHANGE", "phase=1/2"},
         {"changed=PEER_GRP_PROPOSED_STATE_VALUE", std::string("proposed=\"") + c.value + "\""}, {});
    for (std::size_t i = 0; i < ps.size(); ++i) ps[i]->say("vote " + c.phase1[i]);
    same({"n-phase", "PEER_GRP_STATE_VALUE_CHANGE", "phase=2/2"}, c.second, c.secondLacks);
    for (std::size_t i = 0; i < ps.size(); ++i) ps[i]->say("vote " + c.phase2[i]);
    std::vector<std::string> kind = {c.outcome.front(), "PEER_GRP_STATE_VALUE_CHANGE"};
    same(kind, std::vector<std::string>(c.outcome.begin() + 1, c.outcome.end()), c.outcomeLacks);
  }
}

TEST_F(GroupsOverTopology, KilledProviderIsFailedOutWithItsDeactivateScriptRun) {
  HA_CLUSTER_REQUIRE();
  Up(2);
  std::string script = (gc->harness().dir(2, cluster::Dir::Config) / "deactivate.sh").string();
  std::string mark = (gc->harness().dir(2, cluster::Dir::Run) / "deactivated").string();
  {
    std::ofstream f(script);
    f << "#!/bin/sh\necho \"$@\" > " << mark << "\nexit 0\n";
  }
  ::chmod(script.c_str(), 0755);
  // Deactivate-on-failure (batch control 4) on an n-phase group.
  auto ps = VotingProviders("gamma", {1, 2}, {"-b", "4", "-d", script});
  ps[0]->say("state -n pending");
  for (auto& p : ps) ASSERT_TRUE(Sees(*p, {"n-phase", "PEER_GRP_STATE_VALUE_CHANGE"})) << p->seen();
  ps[1].reset();  // node 2's client dies in the middle of the protocol
  ps[0]->say("vote approve");
  // The failure runs once the change is settled; the survivor votes it through.
  for (int phase = 0; phase < 4; ++phase) {
    std::string line;
    if (!ps[0]->line_with_all({"PEER_GRP_FAILURE_LEAVE"}, line, 30000)) break;
    if (line.rfind("approved", 0) == 0) {
      EXPECT_NE(line.find("current=[1:1]"), std::string::npos) << line;
      break;
    }
    ps[0]->say("vote approve");
  }
  EXPECT_NE(ps[0]->seen().find("approved token"), std::string::npos) << ps[0]->seen();
  EXPECT_TRUE(topo_test::TopologyCluster::wait_until([&] { return ::access(mark.c_str(), F_OK) == 0; }, 30s))
      << "the deactivate script of the failed provider never ran\n" << ps[0]->seen();
}

// The same with the client on the leader's node: its daemon votes for the
// dead client and that vote's failure takes it out on every node.
TEST_F(GroupsOverTopology, KilledProviderOnTheLeadersNodeIsFailedOut) {
  HA_CLUSTER_REQUIRE();
  Up(2);
  // The first joiner's node (1) leads the group.
  auto ps = VotingProviders("zeta", {1, 2});
  ps[1]->say("state -n pending");
  for (auto& p : ps) ASSERT_TRUE(Sees(*p, {"n-phase", "PEER_GRP_STATE_VALUE_CHANGE"})) << p->seen();
  ps[0].reset();
  ps[1]->say("vote approve");
  bool failed = false;
  for (int phase = 0; phase < 4 && !failed; ++phase) {
    std::string line;
    if (!ps[1]->line_with_all({"PEER_GRP_FAILURE_LEAVE"}, line, 30000)) break;
    if (line.rfind("approved", 0) == 0)
      failed = line.find("current=[2:2]") != std::string::npos;
    else
      ps[1]->say("vote approve");
  }
  EXPECT_TRUE(failed) << "the killed provider on the leader's node was never failed out\n" << ps[1]->seen();
  // The group goes on without it.
  ps[1]->say("state after");
  EXPECT_TRUE(Sees(*ps[1], {"approved", "PEER_GRP_STATE_VALUE_CHANGE", "state=\"after\""})) << ps[1]->seen();
}

TEST_F(GroupsOverTopology, LeadersNodeFailsMidProtocolAndTheNewLeaderCompletesIt) {
  HA_CLUSTER_REQUIRE();
  Up(3);
  // The first joiner's node (1) leads the group.
  auto ps = VotingProviders("delta", {1, 2, 3});
  ps[1]->say("state -n survives");
  for (auto& p : ps) ASSERT_TRUE(Sees(*p, {"n-phase", "PEER_GRP_STATE_VALUE_CHANGE", "proposed=\"survives\""})) << p->seen();
  gc->FailNode(1);
  ps[0].reset();
  // The survivors vote on the change they were asked about.
  for (int i : {1, 2}) ps[i]->say("vote approve");
  // Nodes 2 and 3 vote on whatever the new leader asks until the node
  // failure is approved and the group holds the proposed value or refused it.
  bool failed = false;
  for (int round = 0; round < 8 && !failed; ++round) {
    for (int i : {1, 2}) {
      std::string line;
      if (!ps[i]->line_with_all({"token="}, line, 8000)) continue;
      if (line.rfind("n-phase", 0) == 0) ps[i]->say("vote approve");
      if (line.rfind("approved", 0) == 0 && line.find("PEER_GRP_FAILURE_LEAVE") != std::string::npos &&
          line.find("current=[2:2,3:3]") != std::string::npos)
        failed = true;
    }
  }
  EXPECT_TRUE(failed) << "the leader's provider was never failed out\n" << ps[1]->seen() << "\n" << ps[2]->seen();
  // The change in flight is settled by the new leader: the lost provider's
  // vote is the group's default (reject), so it ends rejected as failed.
  for (int i : {1, 2})
    EXPECT_NE(ps[i]->seen().find("rejected token=0 protocol=PEER_GRP_STATE_VALUE_CHANGE summary=PEER_GRP_DEFAULT_REJECT|"
                                 "PEER_GRP_PROVIDER_FAILED"),
              std::string::npos)
        << "the change in flight when the leader failed never completed\n" << ps[i]->seen();
  // The group goes on under its new leader.
  ps[2]->say("state after");
  for (int i : {1, 2})
    EXPECT_TRUE(Sees(*ps[i], {"approved", "PEER_GRP_STATE_VALUE_CHANGE", "state=\"after\""})) << ps[i]->seen();
}

TEST_F(GroupsOverTopology, SubscriberOnAThirdNodeAndTheHostGroupFollowTheCluster) {
  HA_CLUSTER_REQUIRE();
  Up(3);
  auto hosts = Client(1, {"-C", "15", "subscribe", "HostMembership"});
  ASSERT_TRUE(Sees(*hosts, {"subscription", "current=[1:0,2:0,3:0]"})) << hosts->seen() << hosts->errors();
  auto a = Client(1, {"-i", "1", "join", "eps"});
  ASSERT_TRUE(Sees(*a, {"approved", "PEER_GRP_JOIN"})) << a->seen();
  auto s = Client(3, {"-C", "15", "subscribe", "eps"});
  ASSERT_TRUE(Sees(*s, {"subscription", "current=[1:1]"})) << s->seen();
  auto b = Client(2, {"-i", "2", "join", "eps"});
  ASSERT_TRUE(Sees(*b, {"approved", "PEER_GRP_JOIN"})) << b->seen();
  EXPECT_TRUE(Sees(*s, {"subscription", "current=[1:1,2:2]", "changing=[2:2]"})) << s->seen();
  ASSERT_TRUE(Sees(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"})) << a->seen();
  a->say("state shared");
  EXPECT_TRUE(Sees(*s, {"subscription", "state=\"shared\""})) << s->seen();
  // Node 2 is cut off: its provider and its daemon leave.
  gc->topology().cut(2);
  EXPECT_TRUE(Sees(*s, {"subscription", "current=[1:1]", "changing=[2:2]"}, 60000)) << s->seen();
  EXPECT_TRUE(Sees(*hosts, {"subscription", "current=[1:0,3:0]"}, 60000)) << hosts->seen();
}

TEST_F(GroupsOverTopology, AdapterGroupFollowsAnAdapterBeingCut) {
  HA_CLUSTER_REQUIRE();
  Up(3);
  auto ether = Client(1, {"-C", "15", "subscribe", "allAdapterMembership"});
  std::string line;
  ASSERT_TRUE(ether->line_with_all({"subscription", "current=[", "3:"}, line, 60000)) << ether->seen() << ether->errors();
  gc->topology().cut(3);
  EXPECT_TRUE(ether->line_with_all({"subscription", "changing=[3:"}, line, 60000))
      << "the adapter of the cut node never left the adapter group\n" << ether->seen();
  EXPECT_EQ(line.find("current=[1:0,2:0,3:"), std::string::npos) << line;
  gc->topology().heal();
  EXPECT_TRUE(ether->line_with_all({"subscription", "PEER_GRP_SUBSCRIPTION_DELTA_JOIN", "changing=[3:"}, line, 60000))
      << "the healed adapter never joined again\n" << ether->seen();
}

TEST_F(GroupsOverTopology, HostileRequestGetsItsCodeAndTheDaemonGoesOn) {
  HA_CLUSTER_REQUIRE();
  Up(2);
  RawClient r(Socket(2));
  ASSERT_TRUE(r.init());
  PeerGrpNotification n;
  ASSERT_TRUE(r.next_of(PEER_GRP_NOTIFICATION_RESERVED_2, n));
  ASSERT_TRUE(r.send(RawFrame(COHORT_JOIN_MSG, 0xFFFFFFF0u, {})));
  EXPECT_TRUE(r.closed_by_peer());
  RawClient e(Socket(2));
  ASSERT_TRUE(e.init());
  ASSERT_TRUE(e.next_of(PEER_GRP_NOTIFICATION_RESERVED_2, n));
  cohort_expel_msg empty;
  empty.num_phases = PEER_GRP_1_PHASE;
  ASSERT_TRUE(e.send(CohortRequest{empty}));
  ASSERT_TRUE(e.next_of(PEER_GRP_DELAYED_ERROR_NOTIFICATION, n));
  EXPECT_EQ(std::get<DelayedErrorNotification>(n).delayed_error_rc, PEER_GRP_BAD_PARAMETER);
  auto a = Client(2, {"-i", "2", "join", "zeta"});
  EXPECT_TRUE(Sees(*a, {"approved", "PEER_GRP_JOIN", "current=[2:2]"})) << a->seen();
}

// A provider on a node that is not the group's leader proposes an expel too
// large for the one message that carries it to the leader: it is refused to
// the client with its code, and that node's daemon goes on serving.
TEST_F(GroupsOverTopology, ExpelTooLargeForTheLeaderIsRefusedOnAMembersNode) {
  HA_CLUSTER_REQUIRE();
  Up(2);
  PeerGrpNotification n;
  // A provider of group "eta" joined on its own connection to that node.
  auto joinEta = [&](RawClient& r, int node) {
    ASSERT_TRUE(r.init());
    ASSERT_TRUE(r.next_of(PEER_GRP_NOTIFICATION_RESERVED_2, n));
    cohort_join_msg join;
    join.provider_token = 0;
    join.provider_instance = static_cast<std::int16_t>(node);
    join.grp_attr.num_phases = PEER_GRP_1_PHASE;
    join.grp_attr.src_refl_num_phases = PEER_GRP_1_PHASE;
    join.grp_attr.group_name = "eta";
    ASSERT_TRUE(r.send(join));
    ASSERT_TRUE(r.next_of(PEER_GRP_APPROVED_NOTIFICATION, n, 30000)) << gc->node_name(node);
  };
  RawClient leader(Socket(1));
  joinEta(leader, 1);
  RawClient c(Socket(2));
  joinEta(c, 2);
  auto* joined = std::get_if<ProtocolNotification>(&n);
  ASSERT_TRUE(joined && joined->protocol_token);
  const cohort_protocol_token seen = *joined->protocol_token;
  struct Case {
    const char* what;
    std::size_t flagBytes;
    int targets;
  };
  for (const Case& k : {Case{"a 15000-byte deactivate flag", 15000, 1}, Case{"1900 expellees", 0, 1900}}) {
    cohort_expel_msg expel;
    expel.hdr.provider_token = 0;
    expel.hdr.provider = {2, 2};
    expel.hdr.protocol_token = seen;
    expel.num_phases = PEER_GRP_1_PHASE;
    expel.deactivate_phase = 1;
    expel.flag.assign(k.flagBytes, 'f');
    expel.providers.push_back({1, 1});
    for (int i = 1; i < k.targets; ++i)
      expel.providers.push_back({static_cast<std::int16_t>(100 + i), 1});
    ASSERT_TRUE(c.send(CohortRequest{expel}));
    ASSERT_TRUE(c.next_of(PEER_GRP_DELAYED_ERROR_NOTIFICATION, n, 10000)) << k.what;
    EXPECT_EQ(std::get<DelayedErrorNotification>(n).delayed_error_rc, PEER_GRP_BAD_PARAMETER) << k.what;
  }
  auto after = Client(2, {"-i", "3", "join", "theta"});
  EXPECT_TRUE(Sees(*after, {"approved", "PEER_GRP_JOIN", "current=[2:3]"})) << after->seen();
  EXPECT_FALSE(c.closed_by_peer(200));
}

// A busy group at the daemons' default trace level: provider messages leave
// no line each in either node's log (a line per message would have a busy
// daemon spend its time on its log and wrap it within seconds).
TEST_F(GroupsOverTopology, ProviderMessagesLeaveTheLogsAtTheDefaultLevelQuiet) {
  HA_CLUSTER_REQUIRE();
  Up(2);
  auto a = Client(1, {"-i", "1", "join", "quiet"});
  ASSERT_TRUE(Sees(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1]"})) << a->seen();
  auto b = Client(2, {"-i", "2", "join", "quiet"});
  ASSERT_TRUE(Sees(*b, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"})) << b->seen();
  ASSERT_TRUE(Sees(*a, {"approved", "PEER_GRP_JOIN", "current=[1:1,2:2]"})) << a->seen();
  auto lines = [&](int node) {
    std::ifstream in(gc->harness().dir(node, cluster::Dir::Log) / "peergrpd.log");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  };
  const std::size_t before1 = lines(1), before2 = lines(2);
  constexpr int kMessages = 200;
  for (int i = 0; i < kMessages; ++i) {
    (i % 2 ? b : a)->say("message m" + std::to_string(i));
    ASSERT_TRUE(Sees(*a, {"approved", "PEER_GRP_PROVIDER_MESSAGE", "m" + std::to_string(i)})) << a->seen();
    ASSERT_TRUE(Sees(*b, {"approved", "PEER_GRP_PROVIDER_MESSAGE", "m" + std::to_string(i)})) << b->seen();
  }
  EXPECT_LT(lines(1) - before1, static_cast<std::size_t>(kMessages / 4)) << "node 1 (the group leader's)";
  EXPECT_LT(lines(2) - before2, static_cast<std::size_t>(kMessages / 4)) << "node 2";
}

}  // namespace
