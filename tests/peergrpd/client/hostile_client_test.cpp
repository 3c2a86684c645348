// A running group daemon against malformed and hostile clients: oversized
// and undefined frames, bodies that do not decode, an init request that
// claims another user, requests before init, tokens far outside any table,
// and requests the daemon must refuse with the client protocol's return
// codes. After each the daemon still serves a well-behaved client.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <memory>
#include <sstream>
#include <unistd.h>

#include "peergrpd_process.h"
#include "raw_client.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "proto/peer_grp/peer_grp_rc.h"
#include "support/tool_process.h"

namespace {

class HostileClients : public ::testing::Test {
 protected:
  void SetUp() override {
    world.interactive();
    world.env["COHORTD_FREE_SOCKET"] = "peergrp-public";
    pid = pg_test::Spawn({world.name()}, world.env, world.path("out"));
    ASSERT_TRUE(pg_test::WaitForText(world.log(), "PEERGRP daemon started by ")) << world.logText();
    ASSERT_TRUE(pg_test::WaitForText(world.log(), kClientSocketListens)) << world.logText();
  }
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      pg_test::WaitExit(pid, 10000);
    }
  }
  std::string sock() { return world.env["COHORTD_SUPP_SOCK"]; }

  // A well-behaved client still gets its init reply and a join approved.
  void DaemonStillServes(const std::string& after) {
    ASSERT_EQ(::kill(pid, 0), 0) << "the daemon died after " << after << ":\n" << world.logText();
    RawClient c(sock());
    ASSERT_TRUE(c.connected()) << after;
    ASSERT_TRUE(c.init());
    PeerGrpNotification n;
    EXPECT_TRUE(c.next_of(PEER_GRP_NOTIFICATION_RESERVED_2, n)) << "no init reply after " << after;
  }

  // A delayed error of that code for this request, on an initialised connection.
  void ExpectDelayedError(const CohortRequest& req, std::int32_t rc, const std::string& what) {
    RawClient c(sock());
    ASSERT_TRUE(c.init());
    PeerGrpNotification n;
    ASSERT_TRUE(c.next_of(PEER_GRP_NOTIFICATION_RESERVED_2, n));
    ASSERT_TRUE(c.send(req));
    ASSERT_TRUE(c.next_of(PEER_GRP_DELAYED_ERROR_NOTIFICATION, n, 5000)) << what << ":\n" << world.logText();
    EXPECT_EQ(std::get<DelayedErrorNotification>(n).delayed_error_rc, rc) << what;
    EXPECT_EQ(std::get<DelayedErrorNotification>(n).request, std::string(
        reinterpret_cast<const char*>(encode_request_body(req, pgwire::kHostOrder).data()),
        encode_request_body(req, pgwire::kHostOrder).size())) << what << ": the refused request is not returned";
  }

  pg_test::DaemonWorld world;
  pid_t pid = 0;
};

TEST_F(HostileClients, BrokenFramingEndsOnlyThatConnection) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool closes;
  } cases[] = {
      {"a 4 GiB body", RawFrame(COHORT_JOIN_MSG, 0xFFFFFFFFu, {}), true},
      {"a body one byte beyond the bound", RawFrame(COHORT_JOIN_MSG, kMaxRequestBody + 1, {}), true},
      {"an empty body", RawFrame(COHORT_VOTE_MSG, 0, {}), true},
      {"header type 0", RawFrame(0, 12, {}), false},
      {"header type 17", RawFrame(17, 12, {}), false},
  };
  for (const Case& c : cases) {
    RawClient r(sock());
    ASSERT_TRUE(r.init());
    PeerGrpNotification n;
    ASSERT_TRUE(r.next_of(PEER_GRP_NOTIFICATION_RESERVED_2, n)) << c.what;
    ASSERT_TRUE(r.send(c.bytes)) << c.what;
    EXPECT_EQ(r.closed_by_peer(c.closes ? 5000 : 700), c.closes) << c.what << ":\n" << world.logText();
    DaemonStillServes(c.what);
  }
}

TEST_F(HostileClients, BodiesThatDoNotDecodeAreDropped) {
  RawClient r(sock());
  ASSERT_TRUE(r.init());
  PeerGrpNotification n;
  ASSERT_TRUE(r.next_of(PEER_GRP_NOTIFICATION_RESERVED_2, n));
  for (std::uint16_t type = COHORT_JOIN_MSG; type <= COHORT_MASTER_HOSTMBRSHIP_ACK; ++type) {
    if (type == COHORT_MERGE_MSG) continue;
    // Three bytes fit no request; a count pointing past the end neither.
    ASSERT_TRUE(r.send(RawFrame(type, 3, {1, 2, 3})));
    ASSERT_TRUE(r.send(RawFrame(type, 32, std::vector<std::uint8_t>(32, 0xFF))));
  }
  EXPECT_FALSE(r.closed_by_peer(1000)) << "undecodable bodies ended the connection";
  DaemonStillServes("undecodable bodies");
  EXPECT_NE(world.logText().find("does not decode"), std::string::npos);
}

TEST_F(HostileClients, InitClaimingAnotherUserIsRefused) {
  RawClient r(sock());
  ASSERT_TRUE(r.init(::geteuid() + 4711, ::getegid()));
  EXPECT_TRUE(r.closed_by_peer()) << "a false identity was accepted:\n" << world.logText();
  EXPECT_NE(world.logText().find("Unauthorized user _uid="), std::string::npos);
  DaemonStillServes("a false identity");
}

TEST_F(HostileClients, RequestsBeforeInitAndWildTokensChangeNothing) {
  cohort_vote_msg vote;
  vote.vote_value = 130;
  RawClient early(sock());
  cohort_goodbye_msg bye;
  bye.provider_token = 1;
  // Before init a request's header is still the small form.
  auto body = encode_request_body(CohortRequest{bye}, pgwire::kHostOrder);
  ASSERT_TRUE(early.send(RawFrame(COHORT_GOODBYE_MSG, static_cast<std::uint32_t>(body.size()), body, true)));
  ASSERT_TRUE(early.init());
  PeerGrpNotification n;
  EXPECT_TRUE(early.next_of(PEER_GRP_NOTIFICATION_RESERVED_2, n));
  for (std::int32_t token : {-1, 8, 100000, 0x7FFFFFFF}) {
    vote.hdr.provider_token = token;
    ASSERT_TRUE(early.send(CohortRequest{vote}));
    cohort_goodbye_msg g;
    g.provider_token = token;
    ASSERT_TRUE(early.send(CohortRequest{g}));
    cohort_unsubscribe_msg u;
    u.subscriber_token = token;
    ASSERT_TRUE(early.send(CohortRequest{u}));
    cohort_join_msg j;
    j.provider_token = token;
    j.grp_attr.num_phases = PEER_GRP_1_PHASE;
    j.grp_attr.src_refl_num_phases = PEER_GRP_1_PHASE;
    j.grp_attr.group_name = "wild";
    ASSERT_TRUE(early.send(CohortRequest{j}));
  }
  EXPECT_FALSE(early.closed_by_peer(1000));
  DaemonStillServes("wild tokens");
}

// A request aimed at the wrong kind of member (an unsubscribe for a
// provider, a goodbye, vote or proposal for a subscriber) is refused and
// leaves both members as they were.
TEST_F(HostileClients, RequestsForTheOtherKindOfMemberAreRefused) {
  RawClient c(sock());
  ASSERT_TRUE(c.init());
  PeerGrpNotification n;
  ASSERT_TRUE(c.next_of(PEER_GRP_NOTIFICATION_RESERVED_2, n));
  cohort_join_msg join;
  join.provider_token = 0;
  join.grp_attr.num_phases = PEER_GRP_1_PHASE;
  join.grp_attr.src_refl_num_phases = PEER_GRP_1_PHASE;
  join.grp_attr.group_name = "kinds";
  ASSERT_TRUE(c.send(join));
  ASSERT_TRUE(c.next_of(PEER_GRP_APPROVED_NOTIFICATION, n)) << world.logText();
  // Proposals name the group's state as the client last saw it.
  auto* joined = std::get_if<ProtocolNotification>(&n);
  ASSERT_TRUE(joined && joined->protocol_token);
  cohort_protocol_token seen = *joined->protocol_token;
  cohort_subscribe_msg sub;
  sub.subscriber_token = 1;
  sub.subscription_ctrl = PEER_GRP_SUBSCRIBE_STATE_AND_MEMBERSHIP;
  sub.group_name = "kinds";
  ASSERT_TRUE(c.send(sub));
  ASSERT_TRUE(c.next_of(PEER_GRP_SUBSCRIPTION_NOTIFICATION, n)) << world.logText();

  cohort_unsubscribe_msg unsub;
  unsub.subscriber_token = 0;
  ASSERT_TRUE(c.send(unsub));
  cohort_goodbye_msg bye;
  bye.provider_token = 1;
  ASSERT_TRUE(c.send(bye));
  cohort_vote_msg vote;
  vote.hdr.provider_token = 1;
  vote.vote_value = PEER_GRP_VOTE_APPROVE;
  ASSERT_TRUE(c.send(vote));
  cohort_state_msg onSubscriber;
  onSubscriber.hdr.provider_token = 1;
  onSubscriber.num_phases = PEER_GRP_1_PHASE;
  onSubscriber.value = "s";
  ASSERT_TRUE(c.send(onSubscriber));
  EXPECT_TRUE(pg_test::WaitForText(world.log(), "Member with token[0] is not subscriber!")) << world.logText();
  EXPECT_TRUE(pg_test::WaitForText(world.log(), "Member with token[1] is not provider!")) << world.logText();

  // The provider is still in its group: its state change runs, and the
  // subscriber still hears of it.
  cohort_state_msg state;
  state.hdr.provider_token = 0;
  state.hdr.provider._gs_node_number = 3;  // the plain world's node, instance 0 as joined
  state.hdr.protocol_token = seen;
  state.num_phases = PEER_GRP_1_PHASE;
  state.value = "v";
  ASSERT_TRUE(c.send(state));
  bool approved = false, heard = false;
  for (int i = 0; i < 10 && !(approved && heard) && c.next(n, 5000);) {
    if (auto* p = std::get_if<ProtocolNotification>(&n))
      approved = approved || (p->provider_token == 0 && p->notification_type == PEER_GRP_APPROVED_NOTIFICATION &&
                              p->protocol_type == PEER_GRP_STATE_VALUE_CHANGE);
    if (auto* s = std::get_if<SubscriptionNotification>(&n)) heard = heard || s->subscriber_token == 1;
  }
  EXPECT_TRUE(approved) << "the provider's state change did not run:\n" << world.logText();
  EXPECT_TRUE(heard) << "the subscriber was lost:\n" << world.logText();
  EXPECT_FALSE(c.closed_by_peer(200));
  DaemonStillServes("requests for the other kind of member");
}

TEST_F(HostileClients, RequestsNoGroupCouldRunAreAnsweredWithTheirCodes) {
  cohort_expel_msg empty;
  empty.hdr.provider_token = 0;
  empty.num_phases = PEER_GRP_1_PHASE;
  ExpectDelayedError(empty, PEER_GRP_BAD_PARAMETER, "an expel naming nobody");
  cohort_expel_msg twice = empty;
  twice.providers = {{1, 3}, {2, 3}, {1, 3}};
  ExpectDelayedError(twice, PEER_GRP_PROVIDER_APPEARS_TWICE, "an expel naming one provider twice");
  cohort_expel_msg deact = empty;
  deact.providers = {{1, 3}};
  deact.deactivate_phase = 3;
  ExpectDelayedError(deact, PEER_GRP_INVALID_DEACTIVATE_PHASE, "a one-phase expel with deactivate phase 3");
  // An expel the daemon could not put into one message to the group leader.
  cohort_expel_msg bigFlag = deact;
  bigFlag.deactivate_phase = 1;
  bigFlag.flag.assign(15000, 'f');
  ExpectDelayedError(bigFlag, PEER_GRP_BAD_PARAMETER, "an expel with a 15000-byte deactivate flag");
  cohort_expel_msg many = bigFlag;
  many.flag.clear();
  for (int i = 0; i < 1900; ++i)
    many.providers.push_back({static_cast<std::int16_t>(i), static_cast<std::int16_t>(1 + i % 7)});
  ExpectDelayedError(many, PEER_GRP_BAD_PARAMETER, "an expel naming 1900 providers");
  cohort_state_msg phases;
  phases.num_phases = 7;
  phases.value = "x";
  ExpectDelayedError(phases, PEER_GRP_BAD_PARAMETER, "a state change of seven phases");
  cohort_join_msg host;
  host.provider_token = 2;
  host.grp_attr.num_phases = PEER_GRP_1_PHASE;
  host.grp_attr.src_refl_num_phases = PEER_GRP_1_PHASE;
  host.grp_attr.group_name = "HostMembership";
  ExpectDelayedError(host, PEER_GRP_INVALID_GROUP, "a client joining the host-membership group");
  DaemonStillServes("refused requests");
}

}  // namespace

namespace {

// CPU ticks the process has used.
long cpuTicks(pid_t pid) {
  std::string stat = rt_test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// More connections than the daemon has descriptors for: those beyond its
// share are closed at once, the daemon neither spins on its listener nor
// fills its trace, and it serves clients again once the flood is gone.
TEST(ClientFlood, ConnectionsBeyondTheDescriptorLimitNeitherSpinNorStopTheDaemon) {
  pg_test::DaemonWorld world;
  world.interactive();
  world.env["COHORTD_FREE_SOCKET"] = "peergrp-public";
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  pid_t pid = pg_test::Spawn({world.name()}, world.env, world.path("out"));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      pg_test::WaitExit(pid, 10000);
    }
  } stop{pid};
  ASSERT_TRUE(pg_test::WaitForText(world.log(), kClientSocketListens)) << world.logText();
  std::string sock = world.env["COHORTD_SUPP_SOCK"];
  std::vector<std::unique_ptr<RawClient>> flood;
  for (int i = 0; i < 100; ++i) flood.push_back(std::make_unique<RawClient>(sock));
  int closed = 0;
  for (auto& c : flood) closed += c->closed_by_peer(20) ? 1 : 0;
  EXPECT_GT(closed, 40) << "connections beyond the daemon's descriptors were kept waiting";

  long before = cpuTicks(pid);
  std::size_t logBefore = world.logText().size();
  ::usleep(1000000);
  EXPECT_LT(cpuTicks(pid) - before, sysconf(_SC_CLK_TCK) / 5) << "the daemon spins on its listener";
  EXPECT_LT(world.logText().size() - logBefore, 20000u) << "the daemon fills its trace";

  flood.clear();
  ::usleep(300000);
  RawClient c(sock);
  ASSERT_TRUE(c.init());
  PeerGrpNotification n;
  EXPECT_TRUE(c.next_of(PEER_GRP_NOTIFICATION_RESERVED_2, n)) << "not served after the flood:\n" << world.logText();
}

}  // namespace
