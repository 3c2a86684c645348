// Guards the session rules that need no connection: the scope a set of
// session options gets in each domain state, the identity record with a
// LOCALHOST host part made this node's id, and the message policy that a TCP
// client without protection breaks only when it is Required.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "proto/tav_client/session_options.h"
#include "proto/wire/byte_order.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/tavd_state.h"
#include "tavd/env/env.h"
#include "tavd/sec/sec_thread.h"
#include "tavd/session/session.h"

namespace {

TEST(SessionScope, OptionsGetTheTablesScopeInEachDomainState) {
  const std::uint32_t L = LCCB_SCOPE_LOCAL, S = LCCB_SCOPE_SR, D = LCCB_SCOPE_DM;
  struct Row {
    unsigned options;
    std::uint32_t neither, p_only, m_only, both;
  };
  // A 0 means no scope. Where both domains are present, the combined options take the one named
  // first: SR_DM gives S, DM_SR gives D. The last two rows show that the PRIVATE and
  // IP_AUTHENTICATION bits leave the scope alone, and that or-ing the separate SR and DM options
  // is not the combined option but falls back to local.
  const Row rows[] = {
      {MC_SESSION_OPTS_SR_SCOPE, 0, S, 0, S},           {MC_SESSION_OPTS_DM_SCOPE, 0, 0, D, D},
      {MC_SESSION_OPTS_SR_LOCAL_SCOPE, L, S, L, S},     {MC_SESSION_OPTS_DM_LOCAL_SCOPE, L, L, D, D},
      {MC_SESSION_OPTS_SR_DM_SCOPE, 0, S, D, S},        {MC_SESSION_OPTS_DM_SR_SCOPE, 0, S, D, D},
      {MC_SESSION_OPTS_SR_DM_LOCAL_SCOPE, L, S, D, S},  {MC_SESSION_OPTS_DM_SR_LOCAL_SCOPE, L, S, D, D},
      {MC_SESSION_OPTS_LOCAL_SCOPE, L, L, L, L},        {MC_SESSION_OPTS_NONE, L, L, L, L},
      {MC_SESSION_OPTS_SR_SCOPE | MC_SESSION_OPTS_PRIVATE | MC_SESSION_OPTS_IP_AUTHENTICATION, 0, S, 0, S},
      {MC_SESSION_OPTS_SR_SCOPE | MC_SESSION_OPTS_DM_SCOPE, L, L, L, L},
  };
  for (const Row& r : rows) {
    // The order must match the bits of state: bit 0 is the peer domain and bit 1 the management
    // one, so state 2 reads m_only.
    const std::uint32_t want[4] = {r.neither, r.p_only, r.m_only, r.both};
    for (int state = 0; state < 4; ++state) {
      tavd_flags = (state & 1 ? std::uint32_t{TAVD_F_PEER_DOMAIN} : 0u) | (state & 2 ? std::uint32_t{TAVD_F_MGMT_CP} : 0u);
      EXPECT_EQ(get_session_scope(r.options), want[state]) << "options 0x" << std::hex << r.options << " state " << state;
    }
  }
  // The flags are global to the process, so they are cleared to keep the last state from leaking
  // into later tests.
  tavd_flags = 0;
}

TEST(IdentityRecord, LocalhostBecomesThisNodesIdAndOffsetsPointAtTheParts) {
  str_node_ID = "0x00000000000000aa";
  struct Case {
    std::string network, mapped, stored;
    std::uint32_t host_off;
  };
  // host_off counts characters within the stored identity: "root@" puts the host at 5, "ann@" at
  // 4, and a name without a user part at 0.
  const Case cases[] = {{"root@LOCALHOST", "root", "root@0x00000000000000aa", 5},
                        {"LOCALHOST", "", "0x00000000000000aa", 0},
                        {"ann@node7", "", "ann@node7", 4}};
  for (const Case& c : cases) {
    auto rec = make_identity_record(c.network, c.mapped);
    // An assertion that stops the test, because the loads below read as far as byte 15 of the
    // record.
    ASSERT_GE(rec.size(), 24u);
    EXPECT_EQ(rec.size() % 8, 0u);
    EXPECT_EQ(load_u32(rec.data(), kHostOrder), rec.size());
    EXPECT_EQ(load_u32(rec.data() + 4, kHostOrder), 1u);
    EXPECT_EQ(load_u32(rec.data() + 8, kHostOrder), c.host_off) << c.network;
    EXPECT_EQ(identity_of_record(rec.data(), static_cast<std::uint32_t>(rec.size())), c.stored);
    // This offset counts from byte 20, not from the start of the record, and 0 says there is no
    // mapped name.
    std::uint32_t mapped_off = load_u32(rec.data() + 12, kHostOrder);
    if (c.mapped.empty()) {
      EXPECT_EQ(mapped_off, 0u);
    } else {
      EXPECT_STREQ(reinterpret_cast<const char*>(rec.data() + 20 + mapped_off), c.mapped.c_str());
    }
  }
}

TEST(MessagePolicy, OnlyAnUnprotectedTcpSessionUnderRequiredBreaksIt) {
  log_conn_cb s{};
  struct Case {
    std::uint32_t session_flags, policy;
    int breaks;
  };
  // Each row after the first changes one thing from the breaking case: signing already on,
  // protection asked for, a session that is not remote, no policy, or the Disabled policy.
  const Case cases[] = {{LCCB_REMOTE, TAVD_F_MSG_REQUIRED, 1},
                        {LCCB_REMOTE | LCCB_SIGNING, TAVD_F_MSG_REQUIRED, 0},
                        {LCCB_REMOTE | LCCB_PROTECT_ASKED, TAVD_F_MSG_REQUIRED, 0},
                        {0, TAVD_F_MSG_REQUIRED, 0},
                        {LCCB_REMOTE, 0, 0},
                        {LCCB_REMOTE, TAVD_F_MSG_DISABLED, 0}};
  for (const Case& c : cases) {
    s.lccb_flags = c.session_flags;
    tavd_flags = c.policy;
    EXPECT_EQ(check_msg_policy(&s), c.breaks) << std::hex << c.session_flags << " " << c.policy;
  }
  tavd_flags = 0;
}

}  // namespace
