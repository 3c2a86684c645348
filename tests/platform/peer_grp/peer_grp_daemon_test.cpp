// The client library in one process against a running group daemon: the
// monitoring daemon's way of joining (n-phase, instance 11, the first member
// sets the group state from its vote), then a subscriber and a second
// provider of the same group in the same process, each notification reaching
// the membership it belongs to, and a provider's goodbye seen by the others.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "group_domain.h"
#include "platform/peer_grp/peer_grp.h"
#include "tests/platform/peer_grp/seen_notification.h"

namespace {

std::vector<Seen> g_seen;
// The vote each membership gives on an n-phase notification, with the state
// value it proposes when the group has none yet.
std::map<peer_grp_token_t, std::string> g_first_state;
std::vector<int> g_vote_rcs;

void on_protocol(const peer_grp_protocol_notification_t* n) {
  Seen s = seen_of(*n);
  if (n->gs_notification_type == PEER_GRP_N_PHASE_NOTIFICATION) {
    // As the monitoring daemon votes: a group without a state value (first
    // byte 0) gets this member's.
    const std::string& mine = g_first_state[n->gs_provider_token];
    bool empty = !s.has_state || s.state.empty() || s.state[0] == 0;
    peer_grp_state_t st{static_cast<unsigned>(mine.size()), mine.data()};
    g_vote_rcs.push_back(peer_grp_vote(n->gs_provider_token, PEER_GRP_VOTE_APPROVE,
                                       empty && !mine.empty() ? &st : nullptr, nullptr, PEER_GRP_VOTE_APPROVE));
  }
  g_seen.push_back(std::move(s));
}

void on_subscription(const peer_grp_subscription_notification_t* n) { g_seen.push_back(seen_of(*n)); }
void on_error(const peer_grp_delayed_error_notification_t* n) { g_seen.push_back(seen_of(*n)); }
void on_announcement(const peer_grp_announcement_notification_t*) {}

int on_ping(const peer_grp_responsiveness_notification_t*) { return PEER_GRP_CALLBACK_OK; }

class LibraryOverDaemon : public grp_test::GroupDomain {
 protected:
  void SetUp() override {
    GroupDomain::SetUp();
    g_seen.clear();
    g_first_state.clear();
    g_vote_rcs.clear();
  }
  void TearDown() override {
    peer_grp_quit();
    GroupDomain::TearDown();
  }

  // Dispatches until a notification matching want arrives (within 20 s); it.
  std::optional<Seen> await(const std::function<bool(const Seen&)>& want) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::size_t next = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      for (; next < g_seen.size(); ++next)
        if (want(g_seen[next])) return g_seen[next];
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 100);
      if (peer_grp_dispatch(PEER_GRP_NONBLOCKING) != 0) return std::nullopt;
    }
    return std::nullopt;
  }

  peer_grp_token_t join(std::int16_t instance, const std::string& first_state) {
    attrs_.gs_sizeof_group_attributes = 44;
    attrs_.gs_batch_control = PEER_GRP_BATCH_BOTH;
    attrs_.gs_num_phases = PEER_GRP_N_PHASE;
    attrs_.gs_source_reflection_num_phases = PEER_GRP_1_PHASE;
    attrs_.gs_group_default_vote = PEER_GRP_VOTE_REJECT;
    attrs_.gs_merge_control = PEER_GRP_DONTCARE_MERGE;
    attrs_.gs_time_limit = 60;
    attrs_.gs_source_reflection_time_limit = 30;
    attrs_.gs_group_name = "tav_peers";
    peer_grp_join_request_t req;
    req.gs_group_attributes = &attrs_;
    req.gs_provider_instance = instance;
    req.gs_provider_local_name = "tav_peers";
    req.gs_n_phase_protocol_callback = on_protocol;
    req.gs_protocol_approved_callback = on_protocol;
    req.gs_protocol_rejected_callback = on_protocol;
    req.gs_announcement_callback = on_announcement;
    peer_grp_token_t t = -1;
    EXPECT_EQ(peer_grp_join(&t, &req), PEER_GRP_OK);
    g_first_state[t] = first_state;
    return t;
  }

  int fd_ = -1;
  peer_grp_group_attributes_t attrs_;
};

bool has(const std::vector<peer_grp_provider_t>& list, std::vector<peer_grp_provider_t> want) {
  return list == want;
}

TEST_F(LibraryOverDaemon, ProvidersAndASubscriberInOneProcessGetTheirOwnNotifications) {
  Form({1});
  setenv("COHORTD_SUPP_SOCK", Socket(1).c_str(), 1);
  peer_grp_responsiveness_t r;
  r.gs_responsiveness_type = PEER_GRP_PING_RESPONSIVENESS;
  r.gs_responsiveness_interval = 120;
  r.gs_responsiveness_response_time_limit = 120;
  ASSERT_EQ(peer_grp_setup(15, 8, &fd_, 0, &r, nullptr, on_ping, on_error, nullptr, nullptr), PEER_GRP_OK);
  peer_grp_norq_version_t version;
  ASSERT_EQ(peer_grp_get_norq_active_version(&version), PEER_GRP_OK);

  // The first member finds the primordial state and proposes its own.
  const std::string state(41, 's');
  peer_grp_token_t a = join(11, state);
  const peer_grp_provider_t a_id{11, 1}, b_id{12, 1};
  auto own = await([&](const Seen& s) { return s.token == a && s.kind != "n-phase"; });
  ASSERT_TRUE(own) << W(1).logText();
  EXPECT_EQ(own->kind, "approved");
  EXPECT_EQ(own->protocol, PEER_GRP_JOIN);
  EXPECT_EQ(own->proposer, a_id) << "the own join names this provider as its proposer";
  EXPECT_TRUE(has(own->current, {a_id}));
  EXPECT_EQ(own->state, state);

  peer_grp_subscribe_request_t sreq;
  sreq.gs_subscription_control = PEER_GRP_SUBSCRIBE_STATE_AND_MEMBERSHIP;
  sreq.gs_group_name = "tav_peers";
  sreq.gs_subscription_callback = on_subscription;
  peer_grp_token_t sub = -1;
  ASSERT_EQ(peer_grp_subscribe(&sub, &sreq), PEER_GRP_OK);
  auto first = await([&](const Seen& s) { return s.token == sub; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, "subscription");
  EXPECT_TRUE(has(first->current, {a_id}));
  EXPECT_EQ(first->state, state);

  // A second provider of this process: both vote from their callbacks, each
  // membership hears the join with its own token, the state stays.
  peer_grp_token_t b = join(12, "late");
  ASSERT_NE(a, b);
  ASSERT_NE(sub, b);
  for (peer_grp_token_t t : {a, b}) {
    auto ok = await([&](const Seen& s) { return s.token == t && s.kind == "approved" && s.current.size() == 2; });
    ASSERT_TRUE(ok) << "token " << t << "\n" << W(1).logText();
    EXPECT_TRUE(has(ok->current, {a_id, b_id}));
    EXPECT_TRUE(has(ok->changing, {b_id})) << "token " << t;
    EXPECT_EQ(ok->state, state) << "a later joiner does not change the state";
  }
  auto joined = await([&](const Seen& s) { return s.token == sub && s.current.size() == 2; });
  ASSERT_TRUE(joined);
  EXPECT_TRUE(has(joined->current, {a_id, b_id}));

  // The second says goodbye: the first votes on its failure leave, and the
  // subscriber sees the group back to one provider.
  ASSERT_EQ(peer_grp_goodbye(b), PEER_GRP_OK);
  auto gone = await([&](const Seen& s) {
    return s.token == a && s.kind == "approved" && s.protocol == PEER_GRP_FAILURE_LEAVE;
  });
  ASSERT_TRUE(gone) << W(1).logText();
  EXPECT_TRUE(has(gone->current, {a_id}));
  EXPECT_TRUE(has(gone->changing, {b_id}));
  EXPECT_EQ(gone->proposer, (peer_grp_provider_t{-1, -1})) << "the daemon proposes a failure leave";
  auto back = await([&](const Seen& s) { return s.token == sub && s.current.size() == 1 && s.kind == "subscription"; });
  ASSERT_TRUE(back);
  for (const Seen& s : g_seen) {
    EXPECT_NE(s.kind, "error") << "token " << s.token << " protocol " << s.protocol;
    if (s.token == b) {
      EXPECT_NE(s.protocol, PEER_GRP_FAILURE_LEAVE) << "no notification after its goodbye";
    }
  }
  for (int rc : g_vote_rcs) EXPECT_EQ(rc, PEER_GRP_OK);
}

}  // namespace
