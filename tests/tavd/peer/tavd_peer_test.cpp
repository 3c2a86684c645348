// The peer parts of the monitoring daemon inside one process: whom a peer's
// command may act for, the peer group membership (votes, approvals, leaves,
// notifications that do not fit), the bad-message report, response packing
// with routing trailers, and what the send pass does with a node that is down.
#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "proto/tav_client/answer_records.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/response_records.h"
#include "proto/tav_peer/peer_records.h"
#include "tavd/acl/acl.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "tavd/alloc/xmit.h"
#include "tavd/base/paths.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/tavd_state.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/gsi/gsi.h"
#include "tavd/limits/peer_limits.h"
#include "tavd/nodes/domains.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peer/peer_links.h"
#include "tavd/peer/peer_responses.h"
#include "tavd/peer/send_block.h"
#include "tavd/peercmd/identity_binding.h"
#include "tavd/response/response.h"
#include "tavd/sched/sched.h"
#include "tavd/sec/sec_thread.h"
#include "proto/rm_stream/command_group.h"
#include "proto/rm_stream/frame.h"
#include "proto/rm_stream/notifications.h"
#include "tavd/core/counters.h"
#include "tavd/core/services.h"
#include "tavd/core/work_queues.h"
#include "tavd/peercmd/peer_receive.h"
#include "tavd/peercmd/peer_register.h"
#include "tavd/peercmd/sami_peers.h"
#include "tavd/qdef/register.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/alloc/pools.h"
#include "tavd/rsrc/rsrc.h"
#include "tavd/inst/inst.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/rmrsp/rmrsp.h"
#include "tests/tavd/peer/node_handle.h"
#include "tavd/route/route.h"
#include "tests/tavd/peer/peer_message.h"
#include "tests/tavd/peer/layers_suite.h"
#include "tests/tavd/support/class_tree.h"
#include "tests/tavd/support/peer_layers.h"
#include "tests/tavd/support/peer_node_table.h"
#include <map>
#include <memory>

namespace {

std::string id(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%016llx", static_cast<unsigned long long>(v));
  return b;
}

// A peer domain of nodes 1 to 3, this daemon node 1.
void install_domain() {
  ::setenv("KZ_TAV_VAR_DIR", ::testing::TempDir().c_str(), 1);
  reset_domains_for_testing();
  reset_peer_links_for_testing();
  install_domain_table(DOMAIN_PEER, kz::test::peer_node_table(3));
  node_number_SR = 1;
  str_node_number_SR = "1";
  str_node_ID = id(0x101);
  tavd_flags = TAVD_F_PEER_DOMAIN;
}

}  // namespace

// An identity record as a peer may send it: the texts as they stand.
std::vector<std::uint8_t> raw_identity(const std::string& network) {
  std::size_t at = network.find('@');
  std::vector<std::uint8_t> r(24 + network.size() + 8, 0);
  store_u32(r.data(), static_cast<std::uint32_t>(r.size()), kHostOrder);
  store_u32(r.data() + 4, 1, kHostOrder);
  store_u32(r.data() + 8, at == std::string::npos ? 0 : static_cast<std::uint32_t>(at + 1), kHostOrder);
  store_u32(r.data() + 16, static_cast<std::uint32_t>(network.size() + 1), kHostOrder);
  std::memcpy(r.data() + 20, network.c_str(), network.size() + 1);
  return r;
}

TEST(PeerIdentity, APeerActsOnlyForIdentitiesItsNodeCanVouchFor) {
  const std::string sender = id(0x102), self = id(0x101), other = id(0x103), server = id(0x201);
  str_node_ID = self;
  const std::vector<std::string> domain = {self, sender, other}, known = {self, sender, other, server};
  struct Case {
    std::string network;
    std::string mapped;
    bool member_sender;  // the sender is a member of the peer domain (else a management-domain peer)
    PeerIdentity want;
    bool root;  // taken as root here
  } cases[] = {
      {"root@" + sender, "", true, PeerIdentity::kTaken, true},         // the sending node's root: root here too
      {"alice@" + sender, "alice", true, PeerIdentity::kTaken, false},  // the mapping is dropped
      {"rootkit@" + sender, "root", true, PeerIdentity::kTaken, false},  // and not given to a name that starts like root
      {"bob@admin.example.com", "", true, PeerIdentity::kTaken, false},  // a host outside the domain the peer authenticated
      // A member's remote contact through the sender, in the domain's scope.
      {"root@" + other, "", true, PeerIdentity::kTaken, true},
      {"root@" + self, "", true, PeerIdentity::kTaken, true},
      {"carol@" + other, "", true, PeerIdentity::kTaken, false},
      // A member's root named by its host, as the member that took the contact
      // authenticated it and mapped it to the domain's root.
      {"root@node3.example.com", "root", true, PeerIdentity::kTaken, true},
      {"root@node3.example.com", "", true, PeerIdentity::kTaken, false},
      {"carol@node3.example.com", "root", true, PeerIdentity::kTaken, false},
      {"root@" + server, "", true, PeerIdentity::kNotVouched, false},  // a node of another domain of this one
      // A management-domain peer vouches for its own users only.
      {"root@" + sender, "", false, PeerIdentity::kTaken, true},
      {"root@" + other, "", false, PeerIdentity::kNotVouched, false},
      {"root@" + self, "", false, PeerIdentity::kNotVouched, false},
      {"root@node3.example.com", "root", false, PeerIdentity::kTaken, false},
      {self, "", false, PeerIdentity::kNotVouched, false},  // a bare host
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.network + (c.member_sender ? " from a member" : " from a management-domain peer"));
    std::vector<std::uint8_t> rec = make_identity_record(c.network, c.mapped), out;
    const std::vector<std::string> members = c.member_sender ? domain : std::vector<std::string>{};
    EXPECT_EQ(bind_peer_identity(rec.data(), static_cast<std::uint32_t>(rec.size()), sender, members, known, &out),
              c.want);
    if (c.want == PeerIdentity::kTaken) {
      EXPECT_EQ(identity_of_record(out.data(), static_cast<std::uint32_t>(out.size())), c.network);
      acl_identity got;
      ASSERT_TRUE(acl_parse_identity(out.data(), static_cast<std::uint32_t>(out.size()), &got));
      EXPECT_EQ(got.mapped, c.root ? "root" : "") << "no mapped identity is carried over";
    }
  }
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> local = raw_identity("root@LOCALHOST");
  EXPECT_EQ(bind_peer_identity(local.data(), static_cast<std::uint32_t>(local.size()), sender, domain, known, &out),
            PeerIdentity::kNotVouched)
      << "LOCALHOST as the peer wrote it";
  EXPECT_EQ(bind_peer_identity(nullptr, 0, sender, domain, known, &out), PeerIdentity::kNone);
  std::vector<std::uint8_t> junk(30, 0xFF);
  EXPECT_EQ(bind_peer_identity(junk.data(), 30, sender, domain, known, &out), PeerIdentity::kUnreadable);
}

namespace {

struct VoteLog {
  std::vector<int> votes;
  std::vector<std::string> states;
  std::vector<std::uint16_t> joined, recovered;
};
VoteLog* g_log = nullptr;

class GroupMembership : public ::testing::Test {
 protected:
  void SetUp() override {
    install_domain();
    gsi_reset_for_testing();
    gsi_state.peer_group_ID = 5;
    log_ = VoteLog{};
    g_log = &log_;
    gsi_hooks.vote = [](peer_grp_token_t, int v, const peer_grp_state_t* s, int) {
      g_log->votes.push_back(v);
      g_log->states.push_back(s ? std::string(s->gs_state, s->gs_length) : "");
      return 0;
    };
    gsi_hooks.node_joined = [](std::uint16_t n) { g_log->joined.push_back(n); };
    gsi_hooks.peer_recovery = [](std::uint16_t n) { g_log->recovered.push_back(n); };
  }
  void TearDown() override {
    gsi_reset_for_testing();
    reset_peer_links_for_testing();
    reset_domains_for_testing();
    tavd_flags = 0;
  }

  static peer_grp_provider_t p(std::int16_t instance, std::int16_t node) { return {instance, node}; }

  peer_grp_protocol_notification_t note(int type, int protocol, peer_grp_proposal_info_t* info) {
    peer_grp_protocol_notification_t n{};
    n.gs_notification_type = type;
    n.gs_provider_token = 5;
    n.gs_protocol_type = protocol;
    n.gs_proposal = info;
    return n;
  }

  // Approves this daemon's own join with nodes 1 (itself), 2 and 3 in the group.
  void join_all() {
    providers_ = {p(11, 1), p(11, 2), p(10, 3)};
    members_ = {static_cast<unsigned>(providers_.size()), providers_.data()};
    state_text_ = gsi_group_state(2, "cdb-7");
    state_ = {static_cast<unsigned>(state_text_.size()), state_text_.data()};
    peer_grp_proposal_info_t info{};
    info.gs_proposed_by = p(11, 1);
    info.gs_whats_changed = PEER_GRP_UPDATED_MEMBERSHIP;
    info.gs_current_providers = &members_;
    info.gs_current_state_value = &state_;
    auto n = note(PEER_GRP_APPROVED_NOTIFICATION, PEER_GRP_JOIN, &info);
    gsi_approve_cb(&n);
  }

  std::uint16_t status(std::uint16_t node) { return peer_entry(DOMAIN_PEER, node)->status; }

  VoteLog log_;
  std::vector<peer_grp_provider_t> providers_;
  peer_grp_membership_t members_{};
  std::string state_text_;
  peer_grp_state_t state_{};
};

}  // namespace

TEST_F(GroupMembership, TheFirstMemberSetsTheGroupStateLaterOnesApproveAsItIs) {
  peer_grp_proposal_info_t info{};
  auto n = note(PEER_GRP_N_PHASE_NOTIFICATION, PEER_GRP_JOIN, &info);
  gsi_nphase_cb(&n);
  ASSERT_EQ(log_.votes.size(), 1u);
  EXPECT_EQ(log_.votes[0], PEER_GRP_VOTE_APPROVE);
  ASSERT_EQ(log_.states[0].size(), kGroupStateSize);
  EXPECT_EQ(log_.states[0].substr(0, 9), std::string("\x01\x01\x00\x00" "0001\0", 9));

  std::string cur = gsi_group_state(2, "x");
  peer_grp_state_t s{static_cast<unsigned>(cur.size()), cur.data()};
  info.gs_current_state_value = &s;
  gsi_nphase_cb(&n);
  EXPECT_EQ(log_.votes[1], PEER_GRP_VOTE_APPROVE);
  EXPECT_EQ(log_.states[1], "") << "a group that has its state keeps it";
}

TEST_F(GroupMembership, OwnJoinMarksTheMembersUpWithTheirLevels) {
  join_all();
  EXPECT_TRUE(tavd_flags & TAVD_F_JOINED);
  EXPECT_EQ(status(1) & PN_UP, 0) << "this node is not one of its peers";
  EXPECT_EQ(status(2) & (PN_UP | PN_BACK_LEVEL), PN_UP);
  EXPECT_EQ(status(3) & (PN_UP | PN_BACK_LEVEL), PN_UP | PN_BACK_LEVEL) << "level 10 is back-level";
  EXPECT_EQ(peer_entry(DOMAIN_PEER, 3)->func_level, 10);
  EXPECT_EQ(peer_up_count[DOMAIN_PEER], 2);
  EXPECT_EQ(log_.joined, (std::vector<std::uint16_t>{})) << "the members present at the own join are sent nothing";
  EXPECT_EQ(gsi_state.cur_group_state, state_text_);
  EXPECT_FALSE(pci_channel_open()) << "without a domain key the peer messaging stays closed";
  // A node that joins later is sent the registrations.
  std::vector<peer_grp_provider_t> joining = {p(11, 3)};
  peer_grp_membership_t m{1, joining.data()};
  peer_grp_proposal_info_t info{};
  info.gs_proposed_by = p(11, 3);
  info.gs_whats_changed = PEER_GRP_UPDATED_MEMBERSHIP;
  info.gs_changing_providers = &m;
  auto n = note(PEER_GRP_APPROVED_NOTIFICATION, PEER_GRP_JOIN, &info);
  gsi_approve_cb(&n);
  EXPECT_EQ(log_.joined, (std::vector<std::uint16_t>{3}));
}

TEST_F(GroupMembership, AJoinerIsRejectedWhileMessagesToItsNodeAreOutstanding) {
  join_all();
  std::vector<peer_grp_provider_t> joining = {p(11, 2)};
  peer_grp_membership_t m{1, joining.data()};
  peer_grp_proposal_info_t info{};
  info.gs_changing_providers = &m;
  auto n = note(PEER_GRP_N_PHASE_NOTIFICATION, PEER_GRP_JOIN, &info);
  peer_link_of(DOMAIN_PEER, 2)->outstanding = 1;
  gsi_nphase_cb(&n);
  peer_link_of(DOMAIN_PEER, 2)->outstanding = 0;
  gsi_nphase_cb(&n);
  std::vector<peer_grp_provider_t> stranger = {p(11, 9)};
  peer_grp_membership_t m9{1, stranger.data()};
  info.gs_changing_providers = &m9;
  gsi_nphase_cb(&n);
  EXPECT_EQ(log_.votes, (std::vector<int>{PEER_GRP_VOTE_REJECT, PEER_GRP_VOTE_APPROVE, PEER_GRP_VOTE_REJECT}));
}

TEST_F(GroupMembership, FailureLeavesTakeNodesDownAndRecoverWhenNothingIsOutstanding) {
  join_all();
  std::vector<peer_grp_provider_t> leaving = {p(11, 2), p(10, 3)};
  peer_grp_membership_t m{2, leaving.data()};
  peer_grp_proposal_info_t info{};
  info.gs_changing_providers = &m;
  info.gs_whats_changed = PEER_GRP_UPDATED_MEMBERSHIP;
  // Proposed by a provider rather than the group daemon: not taken.
  info.gs_proposed_by = p(11, 2);
  auto n = note(PEER_GRP_APPROVED_NOTIFICATION, PEER_GRP_FAILURE_LEAVE, &info);
  gsi_approve_cb(&n);
  EXPECT_EQ(peer_up_count[DOMAIN_PEER], 2);

  info.gs_proposed_by = p(-1, -1);
  peer_link_of(DOMAIN_PEER, 2)->outstanding = 3;
  gsi_approve_cb(&n);
  EXPECT_EQ(peer_up_count[DOMAIN_PEER], 0);
  EXPECT_EQ(status(2) & (PN_UP | PN_LEFT | PN_RECOVERY), PN_LEFT | PN_RECOVERY) << "recovers at its last message";
  EXPECT_EQ(status(3) & (PN_UP | PN_LEFT | PN_RECOVERY), PN_LEFT);
  EXPECT_EQ(log_.recovered, std::vector<std::uint16_t>{3});
}

// A state value this daemon proposes: not before it joined, one at a time,
// again 15 s after it collided with another member's, and the next may go once
// the group decided on it.
TEST_F(GroupMembership, AStateValueProposalWaitsForItsOutcomeAndGoesAgainAfterACollision) {
  static std::vector<std::string> proposed;
  static int answer = 0;
  proposed.clear();
  gsi_hooks.change_state = [](peer_grp_token_t token, const peer_grp_state_change_request_t* r) {
    EXPECT_EQ(token, 5);
    EXPECT_EQ(r->gs_num_phases, PEER_GRP_N_PHASE);
    EXPECT_EQ(r->gs_time_limit, 60);
    proposed.emplace_back(r->gs_new_state_value.gs_state, r->gs_new_state_value.gs_length);
    return answer;
  };
  sched_reset_for_testing();
  EXPECT_EQ(gsi_change_state("v1", 2), 1) << "not joined";
  tavd_flags |= TAVD_F_GS_CONNECTED;
  join_all();
  answer = PEER_GRP_COLLIDE;
  EXPECT_EQ(gsi_change_state("v1", 2), 0);
  EXPECT_EQ(gsi_change_state("v2", 2), 2) << "the first still waits";
  double delays[4];
  ASSERT_EQ(sched_queue_delays(delays, 4), 1) << "the collided proposal is due again";
  EXPECT_EQ(delays[0], 15.0);
  answer = 0;
  do_change_state();
  // The other members' collision comes later as a delayed error: again in 15 s.
  peer_grp_delayed_error_notification_t e{};
  e.gs_notification_type = PEER_GRP_DELAYED_ERROR_NOTIFICATION;
  e.gs_protocol_type = PEER_GRP_STATE_VALUE_CHANGE;
  e.gs_delayed_return_code = PEER_GRP_COLLIDE;
  gsi_error_cb(&e);
  EXPECT_EQ(sched_queue_delays(delays, 4), 2);
  do_change_state();
  EXPECT_EQ(proposed, (std::vector<std::string>{"v1", "v1", "v1"}));

  peer_grp_proposal_info_t info{};
  auto approved = note(PEER_GRP_APPROVED_NOTIFICATION, PEER_GRP_STATE_VALUE_CHANGE, &info);
  gsi_approve_cb(&approved);
  EXPECT_EQ(gsi_change_state("v2", 2), 0) << "decided: the next may go";
  auto rejected = note(PEER_GRP_REJECTED_NOTIFICATION, PEER_GRP_STATE_VALUE_CHANGE, &info);
  gsi_reject_cb(&rejected);
  EXPECT_EQ(gsi_change_state("v3", 2), 0);
  EXPECT_EQ(proposed.back(), "v3");
  sched_reset_for_testing();
}

// A notification that does not fit what this daemon asked of its group daemon
// (another membership's token, a kind other than the callback's, missing lists,
// an own join approved for another provider, an unexpected rejection or
// delayed error) stops the daemon through its assertion report, to be started
// again afresh. The delayed errors it expects are asked again in 15 s.
TEST_F(GroupMembership, NotificationsThatDoNotFitStopTheDaemon) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  struct Case {
    const char* what;
    std::function<void()> send;
  };
  static peer_grp_proposal_info_t leave{};
  leave = {};
  leave.gs_proposed_by = p(-1, -1);
  const std::vector<Case> cases = {
      {"another membership's token",
       [this] {
         auto n = note(PEER_GRP_APPROVED_NOTIFICATION, PEER_GRP_FAILURE_LEAVE, &leave);
         n.gs_provider_token = 6;
         gsi_approve_cb(&n);
       }},
      {"a rejection given as an approval",
       [this] {
         auto n = note(PEER_GRP_REJECTED_NOTIFICATION, PEER_GRP_FAILURE_LEAVE, &leave);
         gsi_approve_cb(&n);
       }},
      {"a failure leave without its membership",
       [this] {
         auto n = note(PEER_GRP_APPROVED_NOTIFICATION, PEER_GRP_FAILURE_LEAVE, &leave);
         gsi_approve_cb(&n);
       }},
      {"an approval without its proposal",
       [this] {
         auto n = note(PEER_GRP_APPROVED_NOTIFICATION, PEER_GRP_JOIN, nullptr);
         gsi_approve_cb(&n);
       }},
      {"an n-phase notification without its proposal",
       [this] {
         auto n = note(PEER_GRP_N_PHASE_NOTIFICATION, PEER_GRP_JOIN, nullptr);
         gsi_nphase_cb(&n);
       }},
      {"the own join approved for another provider",
       [this] {
         gsi_state.tavd_provider_ID = 0;
         peer_grp_proposal_info_t info{};
         info.gs_proposed_by = p(11, 2);
         auto n = note(PEER_GRP_APPROVED_NOTIFICATION, PEER_GRP_JOIN, &info);
         gsi_approve_cb(&n);
       }},
      {"a rejection of an unexpected protocol",
       [this] {
         auto n = note(PEER_GRP_REJECTED_NOTIFICATION, 42, &leave);
         gsi_reject_cb(&n);
       }},
      {"a join's delayed error other than a duplicate instance",
       [] {
         peer_grp_delayed_error_notification_t d{};
         d.gs_notification_type = PEER_GRP_DELAYED_ERROR_NOTIFICATION;
         d.gs_protocol_type = PEER_GRP_JOIN;
         d.gs_delayed_return_code = 3;
         gsi_error_cb(&d);
       }},
      {"a delayed error of an unexpected protocol",
       [] {
         peer_grp_delayed_error_notification_t d{};
         d.gs_notification_type = PEER_GRP_DELAYED_ERROR_NOTIFICATION;
         d.gs_protocol_type = 7;
         d.gs_delayed_return_code = 3;
         gsi_error_cb(&d);
       }},
  };
  join_all();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(c.send(), ::testing::ExitedWithCode(1), "");
  }
  // The own join refused as a duplicate instance: asked again in 15 s.
  sched_reset_for_testing();
  peer_grp_delayed_error_notification_t d{};
  d.gs_notification_type = PEER_GRP_DELAYED_ERROR_NOTIFICATION;
  d.gs_protocol_type = PEER_GRP_JOIN;
  d.gs_delayed_return_code = PEER_GRP_DUPLICATE_INSTANCE_NUMBER;
  gsi_error_cb(&d);
  double delays[4];
  ASSERT_EQ(sched_queue_delays(delays, 4), 1);
  EXPECT_EQ(delays[0], 15.0);
  sched_reset_for_testing();
}

TEST(GroupLevels, ActiveVersionGivesTheFunctionLevel) {
  EXPECT_EQ(gsi_dfl_of_version(0x2030300), 10);
  EXPECT_EQ(gsi_dfl_of_version(0x2030304), 10);
  EXPECT_EQ(gsi_dfl_of_version(0x2030305), 11);
  EXPECT_EQ(gsi_dfl_of_version(0x20302FF), 3);
}

TEST(PeerChannel, BadMessagesAreReportedOncePer600OrPerTenMinutes) {
  pci_bad_msgs = {};
  int reports = 0;
  for (int i = 0; i < 599; ++i) reports += pci_count_bad_message(30.0);
  EXPECT_EQ(reports, 0);
  EXPECT_TRUE(pci_count_bad_message(31.0)) << "the 600th within a minute";
  EXPECT_EQ(pci_bad_msgs.count, 0);
  EXPECT_FALSE(pci_count_bad_message(100.0));
  EXPECT_TRUE(pci_count_bad_message(700.0)) << "more than 599 s since the last report";
  EXPECT_EQ(pci_bad_msgs.since, 700.0);
}

// A message of a kind no daemon sends (0, or above 10) is dropped with
// 2610-218 naming the kind, the node and the domain, and counted as a bad
// message; only the first ten of a report period reach the log.
TEST(PeerChannel, AMessageOfAnInvalidKindIsDroppedWithTheInternalErrorMessage) {
  install_domain();
  get_entry_from_number(&cluster_domain_info[DOMAIN_PEER], 2)->status |= PN_UP;
  pci_bad_msgs = {};
  pci_bad_msgs.since = 1e12;  // no report by time during the test
  auto datagram = [](std::uint8_t kind) {
    tpeer::Bytes f(tpeer::kHeaderSize + 8, 0);
    tpeer::Header h;
    h.kind = kind;
    h.frag_no = h.frag_count = 1;
    h.data_len = 8;
    tpeer::put_header(f.data(), h, kHostOrder);
    return f;
  };
  for (std::uint8_t kind : {std::uint8_t{0}, std::uint8_t{11}, std::uint8_t{200}}) {
    ::testing::internal::CaptureStderr();
    pci_deliver(2, datagram(kind));
    std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("2610-218 Internal error. Error data " + std::to_string(kind) + " 2 0."), std::string::npos)
        << logged;
  }
  EXPECT_EQ(pci_bad_msgs.count, 3);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 20; ++i) pci_deliver(2, datagram(11));
  std::string logged = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t at = logged.find("2610-218"); at != std::string::npos; at = logged.find("2610-218", at + 1)) ++lines;
  EXPECT_EQ(lines, 7u) << "ten a period";
  EXPECT_EQ(pci_bad_msgs.count, 23);
  pci_bad_msgs = {};
  reset_peer_links_for_testing();
  reset_domains_for_testing();
}

TEST(PeerChannel, BlocksForANodeThatIsDownFailAtTheSendPass) {
  install_domain();
  static int failed = 0;
  failed = 0;
  pci_hooks.no_node_error = [](send_msg_blk* b, int) {
    ++failed;
    free_smb(b);
    return 0;
  };
  std::size_t before = smb_count();
  send_msg_blk* cmd = alloc_smb(nullptr, DOMAIN_PEER, 2, tpeer::kCommand, 0);
  cmd->frags = tpeer::make_command_message(tpeer::Bytes(40, 0), {}, smb_ids(cmd), 0);
  pci_enqueue_smb(cmd);
  send_msg_blk* rsp = alloc_smb(nullptr, DOMAIN_PEER, 3, tpeer::kResponse, SMB_RESPONSE);
  rsp->frags = tpeer::make_response_message({}, smb_ids(rsp));
  pci_enqueue_smb(rsp);
  pci_send_to_node();
  EXPECT_EQ(failed, 1) << "the command fails; the response is dropped";
  EXPECT_EQ(smb_count(), before);
  pci_hooks = pci_hooks_t{};
  reset_peer_links_for_testing();
  reset_domains_for_testing();
}

TEST(PeerResponses, EachAnswerGoesBackWithTheTrailerOfItsCommand) {
  install_domain();
  log_conn_cb* s = pci_peer_session(DOMAIN_PEER, 2);
  ASSERT_TRUE(s);
  cmd_trkng_blk* ctb = alloc_ctb(2, nullptr, 0, nullptr, 0, CTB_SCOPE_SR);
  ctb->ctb_session = s;
  set_peer_origin(ctb, peer_origin{17, 4242, DOMAIN_PEER, 2});
  std::uint8_t* r0 = mcp_get_next_rsp_buf(s, 56, 2, 2);
  mcp_fill_rsp_common(r0, 56, 0x0a, 0, 0x14, 0x4000A, 56, {});
  peer_note_record(ctb, 0, r0);
  std::uint8_t* r1 = mcp_get_next_rsp_buf(s, 56, 2, 2);
  mcp_fill_rsp_common(r1, 56, 0x0a, 1, 0x14, 0, 56, {});
  store_u32(r1 + tavp::kOffRspFlags, tavp::kRspLast, kHostOrder);
  peer_note_record(ctb, 1, r1);
  std::uint8_t* stray = mcp_get_next_rsp_buf(s, 56, 2, 2);  // no command to route it to
  mcp_fill_rsp_common(stray, 56, 0x0a, 9, 0x14, 0, 56, {});
  mcp_complete_response(s);
  pci_packet_rsp(s);
  peer_link* l = find_peer_link(DOMAIN_PEER, 2);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->queue.size(), 1u);
  send_msg_blk* b = l->queue[0];
  tpeer::Message m;
  for (tpeer::Bytes& f : b->frags) {
    tpeer::Header h;
    ASSERT_EQ(tpeer::check_fragment(f.data(), f.size(), &h), tpeer::kOk);
    m.headers.push_back(h);
    m.frags.push_back(f);
  }
  tpeer::ResponseReader rr(m, 0);
  tpeer::Bytes rec;
  std::vector<tpeer::Trailer> trailers;
  while (rr.next(&rec) == 1) {
    std::uint32_t off = load_u32(rec.data() + tavp::kOffRspRouteOff, kHostOrder);
    ASSERT_EQ(off, 56u);
    ASSERT_EQ(rec.size(), 56u + tpeer::kPrtSize);
    trailers.push_back(tpeer::get_trailer(rec.data() + off));
  }
  ASSERT_EQ(trailers.size(), 2u) << "the stray record is not sent";
  EXPECT_EQ(trailers[0].id1, 17u);
  EXPECT_EQ(trailers[0].id2, 4242u);
  EXPECT_EQ(trailers[0].flags, 0);
  EXPECT_EQ(trailers[1].flags, tpeer::kTrailerLast);
  l->queue.clear();
  free_smb(b);
  forget_peer_origin(ctb);
  ctb->ctb_session = nullptr;
  free_ctb_check(ctb, nullptr);
  pci_close_peer_conn(DOMAIN_PEER, 2);
  reset_peer_links_for_testing();
  reset_domains_for_testing();
}

// ---- a peer's command through this daemon's receive path and routing

namespace {

using kz::test::message_of;

class PeerCommands : public kz::test::PeerLayersSuite {
 protected:
  static void SetUpTestSuite() {
    set_up_suite([] { str_node_ID = id(0x102); });  // the built-in ACLs' LOCALHOST is this node
  }
  void SetUp() override {
    std::string var = ::getenv("KZ_TAV_VAR_DIR");
    install_domain();
    ::setenv("KZ_TAV_VAR_DIR", var.c_str(), 1);
    node_number_SR = 2;
    str_node_number_SR = "2";
    str_node_ID = id(0x102);
    peer_entry(DOMAIN_PEER, 1)->status = PN_UP;
    session_ = pci_peer_session(DOMAIN_PEER, 1);
  }
  void TearDown() override {
    pci_close_peer_conn(DOMAIN_PEER, 1);
    for (peer_link* l : peer_links(DOMAIN_PEER))
      if (l)
        for (send_msg_blk* b : l->queue) free_smb(b);
    reset_peer_links_for_testing();
    reset_domains_for_testing();
  }

  // A query of attribute 1 of class `cls` as node 1's daemon sends it.
  tpeer::Message query(std::uint16_t cls, const std::string& identity_network, std::uint16_t code = 0x0a) {
    tpeer::PeerCommandParts c;
    c.class_id = cls;
    c.flags = 0x0400 | 0x8;  // peer-domain scope, a class command
    c.kind = 4;
    c.version = 0x14;
    c.commands = 1;
    c.codes = {code};
    if (!identity_network.empty()) c.identity = make_identity_record(identity_network, "");
    rmp::Bytes g = rmp::make_command_group(0, 0, {}, {}, {rmp::make_get_attrs({1})});
    c.args.assign(g.begin(), g.end());
    return message_of(tpeer::make_command_message(tpeer::make_command_record(c), {}, tpeer::SendIds{77, 9, 5}, 0));
  }

  // Runs the routing and the response step of one control-loop pass; the
  // answers queued to node 1, as records with their trailers.
  std::vector<tpeer::Bytes> pass() {
    while (routing_queue_head) tavd_services.rtg_route_cmds(routing_queue_detach());
    mcp_complete_response_queue();
    std::vector<log_conn_cb*> q;
    q.swap(response_queue);
    for (log_conn_cb* s : q) {
      s->lccb_flags &= ~LCCB_ON_RSP_QUEUE;
      pci_packet_rsp(s);
    }
    std::vector<tpeer::Bytes> out;
    peer_link* l = find_peer_link(DOMAIN_PEER, 1);
    if (!l) return out;
    for (send_msg_blk* b : l->queue) {
      kinds_.push_back(b->kind);
      if (b->kind != tpeer::kResponse) {
        if (b->kind == tpeer::kReject) rejects_.push_back(b->frags[0]);
        if (b->kind == tpeer::kSamiResponse) {
          tpeer::SamiMessage sm;
          std::size_t largest = 0;
          for (const tpeer::Bytes& f : b->frags) largest = std::max(largest, f.size());
          EXPECT_EQ(tpeer::read_sami(message_of(b->frags), &sm), tpeer::kOk);
          if (sm.rsp.type == 7) {
            acks_.push_back(sm);
            continue;
          }
          samis_.push_back(sm);
          sami_largest_.push_back(largest);
        }
        continue;
      }
      tpeer::Message m = message_of(b->frags);
      tpeer::ResponseReader r(m, 0);
      tpeer::Bytes rec;
      while (r.next(&rec) == 1) out.push_back(rec);
    }
    for (send_msg_blk* b : l->queue) free_smb(b);
    l->queue.clear();
    return out;
  }

  log_conn_cb* session_ = nullptr;
  std::vector<std::uint8_t> kinds_;
  std::vector<tpeer::Bytes> rejects_;
  std::vector<tpeer::SamiMessage> samis_;
  std::vector<std::size_t> sami_largest_;  // each answer's largest fragment
  std::vector<tpeer::SamiMessage> acks_;   // acknowledgements of requests (kind 7)
};


}  // namespace

TEST_F(PeerCommands, APeersCommandIsAnsweredHereForItsIdentityWithItsTrailer) {
  // Root of the sending node: no ACL file here, so only this node's root has
  // every permission; node 1's root is not this node's and is denied.
  // ZEQ.TestPlain's manager has no definition file: no start is tried, so every
  // command is answered at once (the access check first).
  tpeer::Message m = query(202, "root@" + id(0x101));
  rcv_command(session_, m, 0);
  std::vector<tpeer::Bytes> recs = pass();
  ASSERT_EQ(recs.size(), 1u);
  const tpeer::Bytes& r = recs[0];
  std::uint32_t route = load_u32(r.data() + tavp::kOffRspRouteOff, kHostOrder);
  ASSERT_LE(route + tpeer::kPrtSize, r.size());
  tpeer::Trailer t = tpeer::get_trailer(r.data() + route);
  EXPECT_EQ(t.id1, 5u);
  EXPECT_EQ(t.id2, 77u);
  EXPECT_EQ(t.flags, tpeer::kTrailerLast);
  EXPECT_EQ(load_u32(r.data() + tavp::kOffRspError, kHostOrder), 0x40010u) << "another node's root is not root here";
  EXPECT_EQ(load_u32(r.data() + tavp::kOffRspId, kHostOrder), 0u) << "the command's index in the asking block";

  // This node's root, whose remote contact node 1 forwards in the domain's
  // scope, is this node's root here: the access check admits it and the class
  // answers (its manager cannot be started).
  tpeer::Message m2 = query(202, "root@" + id(0x102));
  rcv_command(session_, m2, 0);
  recs = pass();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(load_u32(recs[0].data() + tavp::kOffRspError, kHostOrder), 0x4000Au);
}

TEST_F(PeerCommands, AClassThisNodeDoesNotHaveIsRejected) {
  // A class id not loaded here, and the id that names no class.
  for (std::uint16_t cls : {std::uint16_t{250}, kNoClass}) {
    rejects_.clear();
    tpeer::Message m = query(cls, "root@" + id(0x101));
    rcv_command(session_, m, 0);
    std::vector<tpeer::Bytes> recs = pass();
    EXPECT_TRUE(recs.empty()) << cls;
    ASSERT_EQ(rejects_.size(), 1u) << cls;
    tpeer::Message rm = message_of({rejects_[0]});
    tpeer::Reject rj;
    ASSERT_EQ(tpeer::read_reject(rm, &rj), tpeer::kOk);
    EXPECT_EQ(rj.reason, 1u);
    EXPECT_EQ(rj.id1, 5u);
    EXPECT_EQ(rj.id2, 77u);
    EXPECT_EQ(rj.class_id, cls) << "the class this node does not have";
    EXPECT_EQ(rj.kind, 4);
  }
}

TEST_F(PeerCommands, MalformedCommandsAreDroppedWithoutAnAnswer) {
  tpeer::Message m = query(200, "root@" + id(0x101));
  // The group inside claims more commands than it holds.
  tpeer::Bytes& f = m.frags[0];
  std::size_t args = tpeer::kHeaderSize + tpeer::kPmcFixed + load_u32(f.data() + tpeer::kHeaderSize + 16, kHostOrder) +
                     load_u32(f.data() + tpeer::kHeaderSize + 20, kHostOrder) +
                     load_u32(f.data() + tpeer::kHeaderSize + 24, kHostOrder);
  store_u32(f.data() + args + 20, 9, kHostOrder);
  rcv_command(session_, m, 0);
  EXPECT_TRUE(pass().empty());
  EXPECT_TRUE(kinds_.empty()) << "nothing at all goes back";

  // Commands this daemon has no answer for (code 0 and codes past the table), and
  // codes of another kind than the block's (a registration and a dynamic query in
  // a manager command block, which would wait for ever): dropped, nothing kept.
  std::uint32_t blocks = idxctrl_cmd_trkng_blk ? idxctrl_cmd_trkng_blk->used : 0;
  for (std::uint16_t code : {std::uint16_t{0}, std::uint16_t{0x3e}, std::uint16_t{0x4001}, std::uint16_t{0x04},
                             std::uint16_t{0x0d}}) {
    tpeer::Message mc = query(202, "root@" + id(0x101), code);
    rcv_command(session_, mc, 0);
    EXPECT_TRUE(pass().empty()) << code;
    EXPECT_TRUE(kinds_.empty()) << code;
    EXPECT_EQ(idxctrl_cmd_trkng_blk ? idxctrl_cmd_trkng_blk->used : 0, blocks) << code;
  }
}

namespace {

// An ordered group of `count` onlines of class 202 as node 1's daemon sends it
// to this node, with the handle records of the resources this node serves.
tpeer::Message online_group(std::uint32_t count, const std::vector<tpeer::HandleRecord>& handles) {
  tpeer::PeerCommandParts c;
  c.class_id = 202;
  c.flags = 0x0400;  // peer-domain scope, resources
  c.kind = 4;
  c.version = 0x14;
  c.commands = count;
  std::vector<rmp::Bytes> cmds;
  for (std::uint32_t i = 0; i < count; ++i) {
    c.codes.push_back(0x35);
    rmp::Bytes online(40, 0);
    store_u32(online.data(), 40, kHostOrder);
    store_u16(online.data() + 4, 0x4015, kHostOrder);
    cmds.push_back(online);
  }
  rmp::Bytes g = rmp::make_command_group(0, 0, {}, {}, cmds);
  c.args.assign(g.begin(), g.end());
  return message_of(tpeer::make_command_message(tpeer::make_command_record(c), handles, tpeer::SendIds{78, 9, 6}, 0));
}

}  // namespace

// A command of an ordered group acts on its resource and on those of the
// commands before it: this node answers each command for the resources it was
// sent from their own command on, and nothing for the commands before the
// first of them (their resources are other nodes'). Handle records that fit
// no command of the group are dropped without an answer.
TEST_F(PeerCommands, AnOrderedGroupIsAnsweredForTheResourcesHereFromTheirCommandOn) {
  kz_resource_handle_t a = kz::test::node_handle(202, 0x102, 11), b = kz::test::node_handle(202, 0x102, 12);
  tpeer::Message m = online_group(3, {{a, 1, 0}, {b, 2, 0}});
  rcv_command(session_, m, 0);
  std::map<std::uint32_t, std::vector<std::pair<kz_resource_handle_t, bool>>> by_command;  // handle, node's last
  for (const tpeer::Bytes& r : pass()) {
    std::uint32_t route = load_u32(r.data() + tavp::kOffRspRouteOff, kHostOrder);
    ASSERT_LE(route + tpeer::kPrtSize, r.size());
    ASSERT_GE(r.size(), tavp::kAnsHandle + 20);
    kz_resource_handle_t h;
    std::memcpy(&h, r.data() + tavp::kAnsHandle, sizeof h);
    bool last = tpeer::get_trailer(r.data() + route).flags & tpeer::kTrailerLast;
    by_command[load_u32(r.data() + tavp::kOffRspId, kHostOrder)].push_back({h, last});
  }
  ASSERT_EQ(by_command.count(0), 0u) << "the first command's resource is not here";
  ASSERT_EQ(by_command[1].size(), 1u);
  EXPECT_EQ(std::memcmp(&by_command[1][0].first, &a, sizeof a), 0);
  EXPECT_TRUE(by_command[1][0].second);
  ASSERT_EQ(by_command[2].size(), 2u);
  EXPECT_FALSE(by_command[2][0].second);
  EXPECT_TRUE(by_command[2][1].second) << "the node's last answer of the command";
  auto answers = [&](const kz_resource_handle_t& x) {
    return std::any_of(by_command[2].begin(), by_command[2].end(),
                       [&](const auto& e) { return std::memcmp(&e.first, &x, sizeof x) == 0; });
  };
  EXPECT_TRUE(answers(a) && answers(b)) << "the third command answers both resources";

  std::uint32_t blocks = idxctrl_cmd_trkng_blk ? idxctrl_cmd_trkng_blk->used : 0;
  const struct {
    const char* what;
    std::vector<tpeer::HandleRecord> handles;
  } malformed[] = {
      {"onlines without a resource", {}},
      {"a resource of a command the group does not have", {{a, 1, 0}, {b, 3, 0}}},
  };
  for (const auto& k : malformed) {
    tpeer::Message mm = online_group(3, k.handles);
    rcv_command(session_, mm, 0);
    EXPECT_TRUE(pass().empty()) << k.what;
    EXPECT_TRUE(kinds_.empty() || kinds_.back() != tpeer::kReject) << k.what;
    EXPECT_EQ(idxctrl_cmd_trkng_blk ? idxctrl_cmd_trkng_blk->used : 0, blocks) << k.what << ": nothing kept";
  }
}

// ---- each peer node's share of registrations and match sets

namespace {

// A class-level registration of ZEQ.TestPlain's Heartbeat as node 1's daemon
// sends it (the record as the registering node's validator left it).
// `order`: the byte order node 1's daemon writes (a peer of the other order
// writes its words in its own; the kind letter is a byte).
tpeer::Message class_registration(std::uint32_t reg_id, std::uint32_t send_index, ByteOrder order = kHostOrder,
                                  std::uint16_t refresh = 0, const std::string& identity = "") {
  std::string expr = "Heartbeat > 0";
  std::vector<std::uint8_t> rec((48 + expr.size() + 1 + 7) & ~std::size_t{7}, 0);
  auto put = [&](std::size_t off, std::uint32_t v) { store_u32(rec.data() + off, v, order); };
  put(0, static_cast<std::uint32_t>(rec.size()));
  put(4, 0x44000038);
  put(12, reg_id);
  rec[28] = 'D';
  put(32, 0);
  put(36, 48);
  put(40, tavp::kAbsent);
  std::memcpy(rec.data() + 48, expr.c_str(), expr.size() + 1);
  tpeer::PeerCommandParts c;
  c.class_id = 202;
  c.flags = 0x0400 | 0x8;
  c.kind = 1;
  c.version = 0x14;
  c.commands = 1;
  c.codes = {0x05};
  c.args = rec;
  if (!identity.empty()) c.identity = make_identity_record(identity, "");
  std::vector<tpeer::Bytes> frags = tpeer::make_command_message(tpeer::make_command_record(c, order), {},
                                                                tpeer::SendIds{send_index, 9, send_index}, refresh,
                                                                order);
  // The receiving path converts each header before it reads the fragment.
  if (order != kHostOrder)
    for (tpeer::Bytes& f : frags) tpeer::convert_header(f.data());
  return message_of(std::move(frags));
}

// A select-and-monitor for node 1's registration block `reg_index`.
tpeer::Message match_set(std::uint32_t reg_index, const std::string& select = "Mode == \"auto\"") {
  std::vector<std::uint8_t> rec((18 + select.size() + 1 + 7) & ~std::size_t{7}, 0);
  store_u32(rec.data(), static_cast<std::uint32_t>(rec.size()), kHostOrder);
  store_u32(rec.data() + 4, reg_index, kHostOrder);
  store_u32(rec.data() + 8, 1, kHostOrder);
  std::uint16_t n = static_cast<std::uint16_t>(select.size());
  std::memcpy(rec.data() + 16, &n, 2);
  std::memcpy(rec.data() + 18, select.c_str(), select.size() + 1);
  tpeer::PeerCommandParts c;
  c.class_id = 202;
  c.flags = 0x0400;
  c.kind = 6;
  c.version = 0x14;
  c.commands = 1;
  c.codes = {0};
  c.args = rec;
  return message_of(tpeer::make_command_message(tpeer::make_command_record(c), {}, tpeer::SendIds{reg_index, 9, reg_index}, 0));
}

// The two shares at 2 for one test.
struct SmallShares {
  SmallShares() {
    ::setenv("KZ_TAV_MAX_PEER_REGISTRATIONS", "2", 1);
    ::setenv("KZ_TAV_MAX_PEER_MATCH_SETS", "2", 1);
    peer_limits_reset_for_testing();
  }
  ~SmallShares() {
    ::unsetenv("KZ_TAV_MAX_PEER_REGISTRATIONS");
    ::unsetenv("KZ_TAV_MAX_PEER_MATCH_SETS");
    peer_limits_reset_for_testing();
  }
};

}  // namespace

TEST_F(PeerCommands, APeerNodesRegistrationsPastItsShareAreRefusedWithTheShareError) {
  SmallShares shares;
  // The answers to registrations (not their events), by registration id.
  std::map<std::uint32_t, std::uint32_t> errors;
  for (std::uint32_t id = 1; id <= 3; ++id) {
    tpeer::Message m = class_registration(id, 40 + id);
    rcv_command(session_, m, 0);
    for (const tpeer::Bytes& r : pass()) {
      std::uint32_t word = load_u32(r.data() + tavp::kOffRspCode, kHostOrder);
      if ((word & 0x40000000u) && !(word & 0x20000000u))
        errors[load_u32(r.data() + tavp::kOffRspReserved, kHostOrder)] = load_u32(r.data() + tavp::kOffRspError, kHostOrder);
    }
  }
  EXPECT_EQ(errors, (std::map<std::uint32_t, std::uint32_t>{{1, 0}, {2, 0}, {3, kErrPeerShareFull}}));
  // A registration id already held (the node sends it again) joins the
  // registration it names: no refusal, and no more of the share is taken.
  auto registered = daemon_cntrs[32].load();
  tpeer::Message again = class_registration(2, 50);
  rcv_command(session_, again, 0);
  std::vector<tpeer::Bytes> recs = pass();
  bool answered = false;
  for (const tpeer::Bytes& r : recs)
    if (load_u32(r.data() + tavp::kOffRspCode, kHostOrder) & 0x40000000u) {
      answered = true;
      EXPECT_EQ(load_u32(r.data() + tavp::kOffRspError, kHostOrder), 0u);
    }
  EXPECT_TRUE(answered);
  EXPECT_EQ(daemon_cntrs[32].load(), registered) << "no second registration made";

  // The share is the node's session's: when it closes, a new session of the node starts empty.
  pci_close_peer_conn(DOMAIN_PEER, 1);
  session_ = pci_peer_session(DOMAIN_PEER, 1);
  tpeer::Message fresh = class_registration(3, 60);
  rcv_command(session_, fresh, 0);
  errors.clear();
  for (const tpeer::Bytes& r : pass()) {
    std::uint32_t word = load_u32(r.data() + tavp::kOffRspCode, kHostOrder);
    if ((word & 0x40000000u) && !(word & 0x20000000u)) errors[load_u32(r.data() + tavp::kOffRspReserved, kHostOrder)] = load_u32(r.data() + tavp::kOffRspError, kHostOrder);
  }
  EXPECT_EQ(errors, (std::map<std::uint32_t, std::uint32_t>{{3, 0}}));
}

// A node sends a class registration again under its id, without resources,
// asking for a refresh (it told its client the class's state was unknown):
// the registration held here is evaluated again and reports the class's
// state, as a first evaluation; no second registration is made.
TEST_F(PeerCommands, ARepeatedClassRegistrationAskingForARefreshIsEvaluatedAgain) {
  // Every identity may read here, so that evaluations report the class's state.
  const std::string acls = tavd_paths::cfg_dir() + "/kztav.acls";
  std::ofstream(acls) << "DEFAULT\n  * * rwax\n";
  ASSERT_EQ(acl_refresh(0), 0);
  // The events sent to node 1 (records that are not the registration's answer).
  auto events = [&] {
    int n = 0;
    for (const tpeer::Bytes& r : pass())
      if (!(load_u32(r.data() + tavp::kOffRspCode, kHostOrder) & 0x40000000u)) ++n;
    return n;
  };
  const std::string root1 = "root@" + id(0x101);
  tpeer::Message m = class_registration(21, 80, kHostOrder, 0, root1);
  rcv_command(session_, m, 0);
  EXPECT_EQ(events(), 1) << "the first evaluation: its manager is not available";
  auto registered = daemon_cntrs[32].load();
  struct Case {
    std::uint16_t refresh;
    int events;
  } cases[] = {{0, 0}, {1, 1}, {1, 1}};
  std::uint32_t send_index = 81;
  for (const Case& c : cases) {
    tpeer::Message again = class_registration(21, send_index++, kHostOrder, c.refresh, root1);
    rcv_command(session_, again, 0);
    EXPECT_EQ(events(), c.events) << "refresh " << c.refresh;
  }
  EXPECT_EQ(daemon_cntrs[32].load(), registered) << "no second registration made";
  std::remove(acls.c_str());
  acl_refresh(0);
}

// A registration from a peer of the other byte order is converted as it came:
// its words turn into this order, its kind letter (a byte) stays.
TEST_F(PeerCommands, ARegistrationFromAPeerOfTheOtherByteOrderIsTheRegistrationItSent) {
  ByteOrder other = other_order(kHostOrder);
  tpeer::Message m = class_registration(11, 70, other);
  rcv_command(session_, m, other == ByteOrder::kBig ? 1 : 2);
  std::map<std::uint32_t, std::uint32_t> errors;
  for (const tpeer::Bytes& r : pass()) {
    std::uint32_t word = load_u32(r.data() + tavp::kOffRspCode, kHostOrder);
    if ((word & 0x40000000u) && !(word & 0x20000000u))
      errors[load_u32(r.data() + tavp::kOffRspReserved, kHostOrder)] = load_u32(r.data() + tavp::kOffRspError, kHostOrder);
  }
  EXPECT_EQ(errors, (std::map<std::uint32_t, std::uint32_t>{{11, 0}})) << "registration 11 is answered as made";
  cmd_trkng_blk* reg = reg_get_reg_ctb(session_, 11, 0);
  ASSERT_NE(reg, nullptr) << "the peer's registration is in force here";
  ASSERT_NE(reg_of(reg), nullptr);
  EXPECT_EQ(reg_of(reg)->rec.kind, 'D') << "a class registration of a dynamic attribute, as the peer wrote it";
  EXPECT_EQ(reg_of(reg)->rec.expr, "Heartbeat > 0");
  EXPECT_TRUE(reg->ctb_flags & CTB_CLASS);
}

TEST_F(PeerCommands, APeerNodesMatchSetsPastItsShareAreRefusedAndNotKept) {
  SmallShares shares;
  for (std::uint32_t reg = 1; reg <= 3; ++reg) {
    tpeer::Message m = match_set(reg);
    rcv_command(session_, m, 0);
    pass();
  }
  EXPECT_EQ(sami_count_node(1), 2u) << "the third is not kept";
  // A management server of the same number is another requester: its share
  // and its session's end are its own.
  EXPECT_EQ(sami_count_node(1, DOMAIN_MANAGED), 0u);
  sami_forget_node(1, DOMAIN_MANAGED);
  EXPECT_EQ(sami_count_node(1), 2u);
  bool refused = false;
  for (const tpeer::SamiMessage& sm : samis_) {
    if (sm.rsp.id1 != 3) {
      EXPECT_NE(sm.rsp.result, kSamiErrPeerShareFull) << sm.rsp.id1;
      continue;
    }
    refused = true;
    EXPECT_EQ(sm.rsp.result, kSamiErrPeerShareFull);
    EXPECT_EQ(sm.rsp.id2, 1u);
  }
  EXPECT_TRUE(refused) << "the refusal goes to the registering node";
  // The node's records go with its session, and its share with them.
  sami_forget_node(1);
  EXPECT_EQ(sami_count_node(1), 0u);
  tpeer::Message m = match_set(4);
  rcv_command(session_, m, 0);
  pass();
  EXPECT_EQ(sami_count_node(1), 1u);
  sami_forget_node(1);
}

// Node 1's send block of a match-set request waits for one acknowledgement:
// each request gets it at once, also one refused for the node's share.
TEST_F(PeerCommands, EveryMatchSetRequestOfAPeerIsAcknowledgedOnceNamingItsSendBlock) {
  SmallShares shares;
  for (std::uint32_t reg = 1; reg <= 3; ++reg) {
    acks_.clear();
    tpeer::Message m = match_set(reg);
    rcv_command(session_, m, 0);
    pass();
    ASSERT_EQ(acks_.size(), 1u) << "request " << reg;
    EXPECT_EQ(acks_[0].rsp.id1, reg) << "the send block's index";
    EXPECT_EQ(acks_[0].rsp.id2, reg) << "and its sequence";
    EXPECT_EQ(acks_[0].rsp.value, 0u) << "no other node keeps the match set";
    EXPECT_EQ(acks_[0].rsp.result, 0u);
  }
  sami_forget_node(1);
}

// What node 1 hears of the match set this node keeps for it: a change that
// removes resources as kind 10 only when node 1 and the domain both run at
// level 10 or more; and for a selection of 5000 bytes that the manager cannot
// serve, an error with no text, in one fragment within the maximum.
TEST_F(PeerCommands, AMatchSetsAnswersFitTheRequestingNodesLevelAndTheFragmentMaximum) {
  struct Case {
    std::uint16_t node_level, domain_level;
    std::uint32_t kind;
  } cases[] = {{11, 11, 10}, {10, 11, 10}, {9, 11, 5}, {11, 3, 5}};
  const std::uint16_t saved_level = gsi_state.active_dfl;
  std::uint32_t reg = 20;
  for (const Case& c : cases) {
    peer_entry(DOMAIN_PEER, 1)->func_level = c.node_level;
    gsi_state.active_dfl = c.domain_level;
    ++reg;
    std::string select = "Name == 'r' || Mode == '" + std::string(5000, 'm') + "'";
    tpeer::Message m = match_set(reg, select);
    ASSERT_GT(m.frags.size(), 1u) << "the request itself takes two fragments";
    samis_.clear();
    sami_largest_.clear();
    rcv_command(session_, m, 0);
    pass();
    // ZEQ.TestPlain's manager cannot be started: the start of the match set fails.
    ASSERT_EQ(samis_.size(), 1u) << c.node_level;
    EXPECT_EQ(samis_[0].rsp.result, 1u);
    EXPECT_EQ(samis_[0].rsp.id1, reg);
    EXPECT_EQ(samis_[0].text.size(), 0u) << "an error answer's text is a lone NUL";
    EXPECT_EQ(sami_largest_[0], tpeer::kHeaderSize + tpeer::kPsrSize + 1);
    sami_record* rec = sami_find_record(cdbi_class(202), reg, 1, 1, 0);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->select, select);
    // The manager (back again) says a resource of the set is gone.
    samis_.clear();
    kz_resource_handle_t h{};
    h.header = 202;
    h.id4 = 7;
    sami_match_rsp(rec->index, rec->seq, {h}, 10, 0, 0);
    pass();
    ASSERT_EQ(samis_.size(), 1u);
    EXPECT_EQ(samis_[0].rsp.result, 0u);
    EXPECT_EQ(samis_[0].rsp.type, c.kind) << "node level " << c.node_level << ", domain level " << c.domain_level;
    ASSERT_EQ(samis_[0].handles.size(), 1u);
    EXPECT_EQ(samis_[0].handles[0].size(), 1u);
    // Kinds other than 10 go as they are.
    samis_.clear();
    sami_match_rsp(rec->index, rec->seq, {h}, 5, 0, 0);
    sami_match_rsp(rec->index, rec->seq, {h}, 2, 0, 0);
    pass();
    ASSERT_EQ(samis_.size(), 2u);
    EXPECT_EQ(samis_[0].rsp.type, 5u);
    EXPECT_EQ(samis_[1].rsp.type, 2u);
  }
  gsi_state.active_dfl = saved_level;
  sami_forget_node(1);
  EXPECT_EQ(sami_count_node(1), 0u);
}

namespace {
// This daemon's node id, node 2's, for one test.
struct SelfId {
  std::uint64_t saved = node_ID;
  SelfId() { node_ID = 0x102; }
  ~SelfId() { node_ID = saved; }
};
}  // namespace

// The manager tells a peer's match set of resources whose handles name a node
// (this one, another of the domain): each change reaches the asking node.
TEST_F(PeerCommands, AMatchSetsChangesForHandlesOfAnyNodeReachTheAskingNode) {
  SelfId self;
  const std::uint32_t reg = 40;
  tpeer::Message m = match_set(reg);
  rcv_command(session_, m, 0);
  pass();
  sami_record* rec = sami_find_record(cdbi_class(202), reg, 1, 1, 0);
  ASSERT_NE(rec, nullptr);
  rsrc_mgr_ctrl* rm = class_manager(cdbi_class(202));
  ASSERT_NE(rm, nullptr);
  rm_state(rm)->flags |= RMC_CONNECTED | RMC_READY;
  struct Case {
    const char* what;
    kz_resource_handle_t handle;
  } cases[] = {
      {"a handle of no node", kz_resource_handle_t{202, 0, 0, 0, 5, 0}},
      {"a handle of this node", kz::test::node_handle(202, 0x102, 6)},
      {"a handle of node 3", kz::test::node_handle(202, 0x103, 7)},
  };
  for (const Case& c : cases) {
    samis_.clear();
    rmp::Bytes s = rmp::build_stream({rmp::make_match_set_change(
        202, c.handle, {{rec->index, rec->seq, 1}, {rec->index, rec->seq, 2}, {rec->index, rec->seq, 0}})});
    ASSERT_EQ(parse_rsp_msg(rm, s.data(), s.size()), 0) << c.what;
    pass();
    ASSERT_EQ(samis_.size(), 3u) << c.what;
    const std::uint32_t kinds[] = {2, 3, 5};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(samis_[i].rsp.type, kinds[i]) << c.what;
      ASSERT_EQ(samis_[i].handles.size(), 1u) << c.what;
      ASSERT_EQ(samis_[i].handles[0].size(), 1u) << c.what;
      EXPECT_EQ(std::memcmp(&samis_[i].handles[0][0], &c.handle, sizeof c.handle), 0) << c.what;
    }
  }

  // A globalized class's handle of a node the domain does not have is stale:
  // it goes only with the change that removes it, and with those after.
  rsrc_class_ctrl* cls = cdbi_class(202);
  const std::uint32_t props = cls->def.props;
  const std::int32_t nodeids = cls->nodeids_attr_id;
  cls->def.props |= MC_RSRC_CLASS_MTYPE_GLOBALIZED;
  cls->nodeids_attr_id = 1;
  const kz_resource_handle_t stale = kz::test::node_handle(202, 0x999, 8);
  samis_.clear();
  rmp::Bytes s = rmp::build_stream({rmp::make_match_set_change(
      202, stale, {{rec->index, rec->seq, 1}, {rec->index, rec->seq, 0}, {rec->index, rec->seq, 2}})});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(parse_rsp_msg(rm, s.data(), s.size()), 0);
  std::string logged = ::testing::internal::GetCapturedStderr();
  cls->def.props = props;
  cls->nodeids_attr_id = nodeids;
  EXPECT_NE(logged.find("2610-218"), std::string::npos) << logged;
  pass();
  ASSERT_EQ(samis_.size(), 2u);
  EXPECT_EQ(samis_[0].rsp.type, 5u);
  EXPECT_EQ(samis_[1].rsp.type, 3u);
  rm_state(rm)->flags &= ~(RMC_CONNECTED | RMC_READY);
  sami_forget_node(1);
}

// A selection query over resources of which the first is gone since the
// selection: a peer hears "no resources found" for it at once (the asking node
// keeps the last answer of all nodes), a local client only with the last.
TEST_F(PeerCommands, ASelectionQueryTellsAPeerOfAResourceGoneSinceTheSelectionAtOnce) {
  rsrc_class_ctrl* cls = cdbi_class(200);
  ASSERT_NE(cls, nullptr);
  SelfId self;
  const kz_resource_handle_t gone = kz::test::node_handle(200, 0x102, 11), left = kz::test::node_handle(200, 0x102, 12);
  log_conn_cb local{};
  local.lccb_fd = 7;  // never written here
  local.lccb_flags = LCCB_SCOPE_SR;
  local.lccb_version = 0x14;
  struct Case {
    const char* who;
    log_conn_cb* session;
    std::vector<std::uint32_t> errors;
  } cases[] = {
      {"a peer", session_, {0x40008, 0x40004}},
      {"a local client", &local, {0x40004}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.who);
    cmd_trkng_blk* q = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_SR);
    q->ctb_kind = 2;
    q->ctb_class = 200;
    q->ctb_session = k.session;
    q->ctb_version = 0x14;
    q->ctb_slots[0].slot_cmd_code = tavp::MC_PMSG_CMD_QUERY_D_SELECT;
    q->ctb_slots[0].slot_cmd_id = 3;
    ctb_list_append(ctb_session_list(q), q);
    // The query record: dynamic attribute 0.
    std::uint8_t* rec = mcp_get_next_cmd_buf(q, 32, 1);
    rec[12] = 'd';
    const std::uint32_t words[] = {28, 1, 0, 1};
    std::memcpy(rec + 16, words, sizeof words);
    q->ctb_slots[0].slot_pending = 0;
    q->ctb_rsp_pending = 0;
    ASSERT_EQ(cmdu_assign_rsrc_hndls(q, {gone, left}), 2);
    // The first was undefined since; the second's manager is gone.
    rsrc_handle_cb* g = rh_find_or_make(cls, gone);
    g->flags |= RH_STALE | RH_UNDEFINED;
    for (const kz_resource_handle_t& h : {gone, left}) {
      rsrc_handle_cb* rh = rh_find_or_make(cls, h);
      inst_get_rsrc_inst(cls, 'd', rh);
      inst_find_var_inst(cls, 0, 'd', rh)->state |= VAR_RM_GONE;
    }
    auto* e = static_cast<routing_elem*>(alloc_element(POOL_GQE));
    e->ctb = q;
    e->next = nullptr;
    ++q->ctb_routing_pending;
    const std::uint16_t index = q->ctb_index;
    const std::uint32_t seq = q->ctb_seq;
    cmd_query_d_local(e);
    // The records as they reached the session (a peer's are routed back to
    // the command it sent, which this block stands in for).
    mcp_complete_response_queue();
    std::vector<std::uint32_t> got;
    for (xmit_cb* x = k.session->lccb_send_list.head; x; x = x->next)
      for (std::uint32_t i = 2; i < x->used; ++i) got.push_back(load_u32(x->slots[i].addr + tavp::kOffRspError, kHostOrder));
    for (log_conn_cb* s : response_queue) s->lccb_flags &= ~LCCB_ON_RSP_QUEUE;
    response_queue.clear();
    free_xcb_list(&k.session->lccb_send_list);
    EXPECT_EQ(got, k.errors);
    EXPECT_EQ(ctb_lookup(index, seq), nullptr) << "the query is done";
    g->flags &= ~(RH_STALE | RH_UNDEFINED);
  }
}

// Answers naming a send block that still waits for the send pass are dropped:
// no node has it yet, and an answer that ended its command would leave the
// pass a freed block. Once the pass took it, the node's answer ends it.
TEST_F(PeerCommands, AnswersForASendBlockNotSentYetAreDropped) {
  cmd_trkng_blk* ctb = alloc_ctb(1, nullptr, 0, nullptr, 0, CTB_SCOPE_SR);
  ctb->ctb_kind = 4;
  ctb->ctb_class = 200;
  ctb->ctb_version = 0x14;
  ctb->ctb_slots[0].slot_cmd_code = 0x0a;
  ctb->ctb_slots[0].slot_pending = 1;
  ctb->ctb_rsp_pending = 1;
  const std::uint16_t index = ctb->ctb_index;
  const std::uint32_t seq = ctb->ctb_seq;
  send_msg_blk* b = alloc_smb(ctb, DOMAIN_PEER, 1, tpeer::kCommand, 0);
  ++ctb->ctb_peer_outstanding;
  pci_enqueue_smb(b);
  const std::uint32_t bi = b->index, bs = b->seq;

  tpeer::Bytes rec(56 + tpeer::kPrtSize, 0);
  store_u32(rec.data(), static_cast<std::uint32_t>(rec.size()), kHostOrder);
  store_u32(rec.data() + 4, 0x8800000a, kHostOrder);
  store_u32(rec.data() + 52, 56, kHostOrder);
  tpeer::Trailer t;
  t.id1 = bi;
  t.id2 = bs;
  t.flags = tpeer::kTrailerLast;
  tpeer::put_trailer(rec.data() + 56, t);
  tpeer::Message answer = message_of(tpeer::make_response_message({{rec.data(), rec.size()}}, {9, 1, 4}));
  tpeer::Message reject = message_of(tpeer::make_reject_message({1, bi, bs, 0x0a, 4}, {10, 1, 1}));
  tpeer::SamiResponse ack;
  ack.id1 = bi;
  ack.id2 = bs;
  ack.type = 7;
  tpeer::Message acked = message_of(tpeer::make_sami_message(ack, "", {}, {11, 1, 1}));
  rcv_response(session_, answer, 0);
  rcv_reject_response(session_, reject, 0);
  rcv_sami_response(session_, acked, 0);
  ASSERT_EQ(smb_lookup(bi, bs), b) << "the block is still there";
  EXPECT_EQ(ctb->ctb_rsp_pending, 1);
  EXPECT_FALSE(b->flags & (SMB_DONE | SMB_NOT_INSTALLED));

  // The pass hands it over (its node is not reachable here: taken off by hand).
  peer_link* l = find_peer_link(DOMAIN_PEER, 1);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->queue, std::vector<send_msg_blk*>{b});
  l->queue.clear();
  b->queued = false;
  rcv_response(session_, answer, 0);
  EXPECT_EQ(ctb_lookup(index, seq), nullptr) << "answered: the command is done";
  EXPECT_EQ(smb_lookup(bi, bs), nullptr);
}

// A dynamic query is one command: its answers are built for the block's first
// command alone. A peer's query block that claims several commands would keep
// the later ones' counts for good, and the block with them; it is dropped on
// receipt, nothing answered and nothing kept. One of one command is answered.
TEST_F(PeerCommands, APeersDynamicQueryOfSeveralCommandsIsDroppedAndNothingKept) {
  const kz_resource_handle_t a = kz::test::node_handle(202, 0x102, 11), b = kz::test::node_handle(202, 0x102, 12);
  pass();  // what earlier work left to finish
  const std::uint32_t blocks = idxctrl_cmd_trkng_blk ? idxctrl_cmd_trkng_blk->used : 0;
  for (std::uint32_t commands : {1u, 2u, 3u}) {
    SCOPED_TRACE(commands);
    tpeer::PeerCommandParts c;
    c.class_id = 202;
    c.flags = 0x0400;  // peer-domain scope, resources
    c.kind = 2;
    c.version = 0x14;
    c.commands = commands;
    c.codes.assign(commands, tavp::MC_PMSG_CMD_QUERY_D_HANDLE);
    c.identity = make_identity_record("root@" + id(0x102), "");
    // The query record: dynamic attribute 0.
    std::vector<std::uint8_t> rec(32, 0);
    rec[12] = 'd';
    const std::uint32_t words[] = {28, 1, 0, 1};
    std::memcpy(rec.data() + 16, words, sizeof words);
    store_u32(rec.data(), 32, kHostOrder);
    c.args.assign(rec.begin(), rec.end());
    tpeer::Message m = message_of(tpeer::make_command_message(
        tpeer::make_command_record(c), {{a, 0, 0}, {b, static_cast<std::uint16_t>(commands - 1), 0}},
        tpeer::SendIds{79, 9, 7}, 0));
    rcv_command(session_, m, 0);
    EXPECT_EQ(pass().size(), commands == 1 ? 2u : 0u) << "one answer per resource of a query of one command";
    EXPECT_EQ(idxctrl_cmd_trkng_blk ? idxctrl_cmd_trkng_blk->used : 0, blocks) << "no block kept";
  }
}
