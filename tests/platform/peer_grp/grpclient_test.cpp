// Guards grpclient, the command that joins or subscribes to a group and
// prints the group daemon's notifications: run as its own process against a
// scripted daemon in this test, it prints each notification on one line,
// votes as told, carries out the commands it reads, and exits with a status
// that says what ended it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/peer_grp/peer_grp_names.h"
#include "proto/peer_grp/peer_grp_rc.h"
#include "tests/platform/kz_cu/temp_dir.h"
#include "tests/platform/peer_grp/fake_group_daemon.h"
#include "tests/support/tool_process.h"

namespace {

// grpclient against the daemon at socket.
class Client : public ToolProcess {
 public:
  // The socket path travels in the environment, so args holds just the command line under test.
  Client(const std::string& socket, const std::vector<std::string>& args)
      : ToolProcess("grpclient", args, {{"COHORTD_SUPP_SOCK", socket}, {"PEER_GRP_CLIENT_TIMEOUT", "2"}}) {}
};

// Gives each test a fresh daemon with an empty request queue. The member order matters: sock_ is
// built from dir_, and daemon_, declared last, is destroyed first, while the directory that holds
// its socket still exists.
class GrpClient : public ::testing::Test {
 protected:
  void SetUp() override { daemon_ = std::make_unique<FakeGroupDaemon>(sock_); }
  kz::test::TempDir dir_;
  std::string sock_ = dir_.file("grp.sock");
  std::unique_ptr<FakeGroupDaemon> daemon_;
};

// Follows one provider from its join through an n-phase vote and the approval to its goodbye. The
// fake daemon answers nothing but the init request, so each notification is sent by hand, and each
// "ok" or "refused" line comes from the client's own side.
TEST_F(GrpClient, JoinPrintsNotificationsVotesAndCarriesOutCommands) {
  daemon_->init_reply().node_number = 3;
  Client c(sock_, {"-N", "-i", "5", "-S", "first", "join", "tav_peers"});
  std::string line;
  ASSERT_TRUE(c.line_with("connected", line)) << c.errors();
  EXPECT_NE(line.find("node=3"), std::string::npos) << line;
  // The init request is queued ahead of the join; next drops it while looking for the wanted type.
  auto join = daemon_->next<cohort_join_msg>();
  ASSERT_TRUE(join);
  EXPECT_EQ(join->grp_attr.group_name, "tav_peers");
  EXPECT_EQ(join->grp_attr.num_phases, PEER_GRP_N_PHASE);
  EXPECT_EQ(join->provider_instance, 5);
  ASSERT_TRUE(c.line_with("join tav_peers token=" + std::to_string(join->provider_token)));

  // Instance 5 comes from -i and node 3 from the init reply. The client prints the node first, so
  // {5, 3} appears as 3:5.
  peer_grp_provider_t me{5, 3};
  ProtocolNotification n;
  n.notification_type = PEER_GRP_N_PHASE_NOTIFICATION;
  n.provider_token = join->provider_token;
  n.protocol_type = PEER_GRP_JOIN;
  n.protocol_token = cohort_protocol_token{1, 1};
  // Two phases, of which this is the first: {2, 1} is printed as phase=1/2.
  n.phase_info = peer_grp_phase_info_t{2, 1};
  n.proposing_provider = me;
  n.whats_changed = PEER_GRP_PROPOSED_MEMBERSHIP | PEER_GRP_ONGOING_MEMBERSHIP;
  n.changing_providers = std::vector<peer_grp_provider_t>{me};
  // Bytes that are not printable text are shown in hex, here 0x0102, whereas the state "first"
  // further down is shown in quotes.
  n.current_state = std::string("\x01\x02", 2);
  daemon_->send(n);
  ASSERT_TRUE(c.line_with("n-phase", line));
  EXPECT_NE(line.find("protocol=PEER_GRP_JOIN"), std::string::npos) << line;
  EXPECT_NE(line.find("phase=1/2"), std::string::npos) << line;
  EXPECT_NE(line.find("changing=[3:5]"), std::string::npos) << line;
  EXPECT_NE(line.find("changed=PEER_GRP_PROPOSED_MEMBERSHIP|PEER_GRP_ONGOING_MEMBERSHIP"), std::string::npos) << line;
  EXPECT_NE(line.find("state=0x0102"), std::string::npos) << line;
  // No vote command has been given at this point, so the approval is the client's automatic vote,
  // and the state value that goes with it is the one from -S.
  auto vote = daemon_->next<cohort_vote_msg>();
  ASSERT_TRUE(vote) << "grpclient votes on its own";
  EXPECT_EQ(vote->vote_value, PEER_GRP_VOTE_APPROVE);
  EXPECT_EQ(vote->state, "first");

  ProtocolNotification ok;
  ok.notification_type = PEER_GRP_APPROVED_NOTIFICATION;
  ok.provider_token = join->provider_token;
  ok.protocol_type = PEER_GRP_JOIN;
  // Differs from the token {1, 1} of the n-phase notification, so that the state request below can
  // show that the client uses the latest one.
  ok.protocol_token = cohort_protocol_token{1, 2};
  ok.current_providers = std::vector<peer_grp_provider_t>{me};
  ok.current_state = std::string("first");
  // changing_providers stays unset and is marked as cached instead, so the client has to fill in
  // the list it kept from the n-phase notification.
  ok.use_cached_fields = COHORT_CHANGING_PROVIDERS_FIELD;
  daemon_->send(ok);
  ASSERT_TRUE(c.line_with("approved", line));
  EXPECT_NE(line.find("current=[3:5]"), std::string::npos) << line;
  EXPECT_NE(line.find("changing=[3:5]"), std::string::npos) << "taken from the n-phase notification: " << line;
  EXPECT_NE(line.find("state=\"first\""), std::string::npos) << line;

  // The protocol was approved, so no vote is due any more and the command is refused by name of
  // the return code.
  ASSERT_TRUE(c.say("vote approve"));
  ASSERT_TRUE(c.line_with("vote", line));
  EXPECT_EQ(line, "refused vote: PEER_GRP_VOTE_NOT_EXPECTED");
  ASSERT_TRUE(c.say("state -n second"));
  ASSERT_TRUE(c.line_with("state", line));
  EXPECT_EQ(line, "ok state");
  auto st = daemon_->next<cohort_state_msg>();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->value, "second");
  EXPECT_EQ(st->num_phases, static_cast<std::uint32_t>(PEER_GRP_N_PHASE));
  EXPECT_EQ(st->hdr.protocol_token, (cohort_protocol_token{1, 2}));
  ASSERT_TRUE(c.say("expel 2:7 bogus"));
  ASSERT_TRUE(c.line_with("expel", line));
  EXPECT_EQ(line, "refused expel: PEER_GRP_BAD_PARAMETER");
  // No approval of the goodbye is sent: the client must count its membership as ended as soon as
  // the request has gone out.
  ASSERT_TRUE(c.say("goodbye"));
  ASSERT_TRUE(c.line_with("goodbye", line));
  EXPECT_EQ(line, "ok goodbye");
  EXPECT_TRUE(daemon_->next<cohort_goodbye_msg>().has_value());
  // Nothing is left to act on: it says so and ends by itself.
  EXPECT_TRUE(c.line_with("membership ended"));
  EXPECT_EQ(c.exit_status(), 0);
}

// Checks the help text against a list of its options and commands, so one that disappears from the
// text is reported by name.
TEST_F(GrpClient, HelpNamesEveryOptionAndCommand) {
  for (const char* h : {"-h", "--help"}) {
    Client c(sock_, {h});
    std::string line;
    ASSERT_TRUE(c.line_with("Usage: grpclient", line)) << h << ": " << c.errors();
    EXPECT_EQ(c.exit_status(), 0) << h;
    // An empty pattern matches any line, so this reads on until no more output comes and seen
    // holds the whole text.
    while (c.line_with("", line, 500)) {
    }
    std::string text = c.seen();
    for (const char* word : {"-i instance", "-m name", "-N ", "-l seconds", "-b bits", "-D vote", "-G group",
                             "-v vote", "-S value", "-C bits", "-c count", "-t seconds", "-k ", "-s path",
                             "-d script", "-R secs,limit", "vote approve|continue|reject", "state [-n] VALUE",
                             "message [-n] TEXT", "leave [-n] [CODE]", "expel NODE:INSTANCE", "attributes [-n] [-r]",
                             "goodbye", "unsubscribe", "stall SECONDS", "quit", "Exit status"})
      EXPECT_NE(text.find(word), std::string::npos) << h << " does not tell of [" << word << "]";
    // Requested help belongs on standard output; nothing may appear among the errors.
    EXPECT_EQ(c.errors(), "") << h;
  }
}

// Each case must exit with 1, name the offending argument and point to the help.
TEST_F(GrpClient, AUsageErrorSaysWhatIsWrong) {
  // Numeric cases lie just or far outside the range, such as 40000 for an instance that ends at
  // 32767, or 0 for a count that starts at 1. Some expected texts stop before the upper limit, so
  // that limit is not pinned here. "continue" is a valid vote but not a valid default vote, and
  // "leave" is a command for the input, not a way to start.
  struct Case {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"-i", "40000", "join", "g"}, "-i 40000: the instance must be a number from -32768 to 32767"},
      {{"-l", "-1", "join", "g"}, "-l -1: the time limit must be a number from 0 to 65535"},
      {{"-c", "0", "subscribe", "g"}, "-c 0: the count must be a number from 1 to"},
      {{"-t", "x", "info"}, "-t x: the time must be a number from 0 to"},
      {{"-D", "continue", "join", "g"}, "-D continue: the default vote is approve or reject"},
      {{"-v", "maybe", "join", "g"}, "-v maybe: the vote is approve, continue, reject or none"},
      {{"-R", "5", "join", "g"}, "-R 5: give the interval"},
      {{"-x", "info"}, "-x is not an option"},
      {{"join", "g", "h"}, "join takes one group name"},
      {{"-i"}, "-i needs a value"},
      {{"leave", "g"}, "leave: say join GROUP, subscribe GROUP or info"},
      {{"subscribe"}, "subscribe needs a group name"},
      {{}, "say join GROUP, subscribe GROUP or info"},
  };
  for (const Case& k : cases) {
    Client c(sock_, k.args);
    EXPECT_EQ(c.exit_status(), 1) << k.said;
    std::string err = c.errors();
    EXPECT_NE(err.find(k.said), std::string::npos) << "said:\n" << err;
    EXPECT_NE(err.find("Try 'grpclient -h'"), std::string::npos) << err;
  }
}

// It ends when its own membership ends or its input does, saying why.
TEST_F(GrpClient, EndsWithItsMembershipOrItsInput) {
  // Sets the node for all clients of this test. Each case has its own block, so one Client object
  // is gone before the next connects; the daemon serves a single connection and a new one replaces
  // the old.
  daemon_->init_reply().node_number = 3;
  {
    Client c(sock_, {"join", "g"});
    auto join = daemon_->next<cohort_join_msg>();
    ASSERT_TRUE(join) << c.errors();
    ASSERT_TRUE(c.line_with("token="));
    // Run without -i, the client is named here as instance 1, on the node that the init reply
    // gave.
    peer_grp_provider_t me{1, 3};
    ProtocolNotification ok;
    ok.notification_type = PEER_GRP_APPROVED_NOTIFICATION;
    ok.provider_token = join->provider_token;
    ok.protocol_type = PEER_GRP_JOIN;
    ok.protocol_token = cohort_protocol_token{1, 1};
    ok.changing_providers = std::vector<peer_grp_provider_t>{me};
    ok.current_providers = std::vector<peer_grp_provider_t>{me};
    daemon_->send(ok);
    ASSERT_TRUE(c.line_with("approved"));
    // The copy keeps the provider token and the changing list, so the client is now the provider
    // being expelled, and the empty current list shows that it is no longer a member.
    ProtocolNotification out = ok;
    out.protocol_type = PEER_GRP_EXPEL;
    out.protocol_token = cohort_protocol_token{2, 2};
    out.current_providers = std::vector<peer_grp_provider_t>{};
    daemon_->send(out);
    ASSERT_TRUE(c.line_with("approved"));
    EXPECT_TRUE(c.line_with("membership ended")) << c.seen();
    EXPECT_EQ(c.exit_status(), 0) << "an expelled provider is done";
  }
  {
    Client c(sock_, {"subscribe", "s"});
    auto sub = daemon_->next<cohort_subscribe_msg>();
    ASSERT_TRUE(sub) << c.errors();
    ASSERT_TRUE(c.line_with("token="));
    // The daemon sends nothing in return; the client ends its subscription and itself on its own.
    ASSERT_TRUE(c.say("unsubscribe"));
    EXPECT_TRUE(c.line_with("ok unsubscribe"));
    EXPECT_TRUE(c.line_with("membership ended"));
    EXPECT_EQ(c.exit_status(), 0);
  }
  {
    Client c(sock_, {"subscribe", "s"});
    auto sub = daemon_->next<cohort_subscribe_msg>();
    ASSERT_TRUE(sub) << c.errors();
    ASSERT_TRUE(c.line_with("token="));
    // Here the subscription still stands, and the end of the input alone makes the client finish,
    // with status 0.
    c.close_input();
    EXPECT_TRUE(c.line_with("end of input")) << c.seen();
    EXPECT_EQ(c.exit_status(), 0);
  }
  {
    Client c(sock_, {"-k", "subscribe", "s"});
    auto sub = daemon_->next<cohort_subscribe_msg>();
    ASSERT_TRUE(sub) << c.errors();
    ASSERT_TRUE(c.line_with("token="));
    c.close_input();
    // A result of -1 means that the process was still running when the wait ran out, which is what
    // -k asks for.
    EXPECT_EQ(c.exit_status(1500), -1) << "-k keeps it running after its input:\n" << c.seen();
  }
}

// The control bits from -C must reach the daemon unchanged, and with -c 1 the client must leave
// after one notification, without a command and while the daemon is still connected.
TEST_F(GrpClient, SubscribePrintsMembershipAndStopsAfterTheCount) {
  Client c(sock_, {"-C", "526", "-c", "1", "subscribe", "allAdapterMembership"});
  auto sub = daemon_->next<cohort_subscribe_msg>();
  ASSERT_TRUE(sub) << c.errors();
  EXPECT_EQ(sub->subscription_ctrl, 526u);
  EXPECT_EQ(sub->group_name, "allAdapterMembership");
  SubscriptionNotification n;
  n.subscriber_token = sub->subscriber_token;
  n.subscription_type = PEER_GRP_SUBSCRIPTION_MEMBERSHIP | PEER_GRP_SUBSCRIPTION_PERSISTENT;
  // Instance 0 on nodes 1 and 2, printed node first as 1:0 and 2:0.
  n.current_providers = std::vector<peer_grp_provider_t>{{0, 1}, {0, 2}};
  // Each alias is a 4-byte address: 0a 00 00 01 is printed as 10.0.0.1. The strings are given
  // their length because a zero byte would otherwise end them after the first byte.
  n.current_aliases = AliasBlock{PEER_GRP_CURRENT_ADAPTER_ALIAS_ARRAY, 4,
                                 {std::string("\x0a\x00\x00\x01", 4), std::string("\x0a\x00\x00\x02", 4)}};
  daemon_->send(n);
  std::string line;
  ASSERT_TRUE(c.line_with("subscription", line));
  EXPECT_NE(line.find("type=PEER_GRP_SUBSCRIPTION_MEMBERSHIP|PEER_GRP_SUBSCRIPTION_PERSISTENT"), std::string::npos)
      << line;
  EXPECT_NE(line.find("current=[1:0,2:0]"), std::string::npos) << line;
  EXPECT_NE(line.find("addresses=[10.0.0.1,10.0.0.2]"), std::string::npos) << line;
  EXPECT_EQ(c.exit_status(), 0);
}

// Goes through the statuses: 0 for a normal end, 1 for a usage error, 2 when connecting fails or
// the join or subscribe is refused, and 3 when the connection is lost later.
TEST_F(GrpClient, ExitStatusTellsWhatEndedIt) {
  {
    // Nothing listens at this path, and the message must name both the return code and the socket.
    Client c(dir_.file("nobody.sock"), {"info"});
    EXPECT_EQ(c.exit_status(), 2);
    std::string err = c.errors();
    EXPECT_NE(err.find("PEER_GRP_CONNECT_FAILED"), std::string::npos) << err;
    EXPECT_NE(err.find("nobody.sock"), std::string::npos) << err;
  }
  {
    Client c(sock_, {"join"});
    EXPECT_EQ(c.exit_status(), 1) << "a join without a group is a usage error";
  }
  {
    // The fake daemon does not check group names, so the refusal of this 33-character name comes
    // from the client's side.
    Client c(sock_, {"join", std::string(33, 'g')});
    EXPECT_EQ(c.exit_status(), 2);
    EXPECT_NE(c.errors().find("PEER_GRP_NAME_TOO_LONG"), std::string::npos);
  }
  {
    Client c(sock_, {"info"});
    EXPECT_TRUE(c.line_with("connected"));
    EXPECT_EQ(c.exit_status(), 0);
  }
  // The daemon's later refusal of the join or subscribe ends the client too;
  // a refused proposal of a joined provider does not.
  struct Refusal {
    std::vector<std::string> args;
    std::int32_t protocol;
    std::int32_t rc;
    // The expected exit status; with 2, the name of rc must also appear among the errors.
    int status;
  };
  // In the last row the client has joined and just a state change is refused, so it keeps running
  // until -t 1 ends it with status 0.
  const Refusal refusals[] = {
      {{"join", "HostMembership"}, PEER_GRP_JOIN, PEER_GRP_INVALID_GROUP, 2},
      {{"join", "g"}, PEER_GRP_JOIN, PEER_GRP_DUPLICATE_INSTANCE_NUMBER, 2},
      {{"subscribe", "nogroup"}, PEER_GRP_SUBSCRIPTION, PEER_GRP_UNKNOWN_GROUP, 2},
      {{"-t", "1", "join", "g"}, PEER_GRP_STATE_VALUE_CHANGE, PEER_GRP_COLLIDE, 0},
  };
  for (const auto& r : refusals) {
    Client c(sock_, r.args);
    // A delayed error is matched to its membership by token, so the token is taken from the
    // request the client really sent, a subscribe or a join.
    std::int32_t token = -1;
    if (r.protocol == PEER_GRP_SUBSCRIPTION) {
      auto sub = daemon_->next<cohort_subscribe_msg>();
      ASSERT_TRUE(sub) << c.errors();
      token = sub->subscriber_token;
    } else {
      auto join = daemon_->next<cohort_join_msg>();
      ASSERT_TRUE(join) << c.errors();
      token = join->provider_token;
    }
    ASSERT_TRUE(c.line_with("token="));
    daemon_->send(DelayedErrorNotification{token, r.protocol, r.rc, "", std::nullopt});
    ASSERT_TRUE(c.line_with("delayed-error"));
    EXPECT_EQ(c.exit_status(), r.status) << r.args.back() << " " << peer_grp_rc_name(r.rc);
    if (r.status == 2) {
      EXPECT_NE(c.errors().find(peer_grp_rc_name(r.rc)), std::string::npos) << c.errors();
    }
  }
  {
    Client c(sock_, {"subscribe", "HostMembership"});
    ASSERT_TRUE(c.line_with("subscribe HostMembership"));
    // Called once the subscription has been printed, so there is one to lose. The daemon sends no
    // notification about this; the client's side produces the one reporting
    // PEER_GRP_SUBSCRIPTION_GS_HAS_DIED when the connection drops.
    daemon_->close_client();
    std::string line;
    ASSERT_TRUE(c.line_with("subscription", line));
    EXPECT_NE(line.find("PEER_GRP_SUBSCRIPTION_GS_HAS_DIED"), std::string::npos) << line;
    EXPECT_TRUE(c.line_with("connection lost"));
    EXPECT_EQ(c.exit_status(), 3);
  }
}

}  // namespace
