// Guards the security context of a session as it travels through the security
// thread: it goes with an authenticate request and comes back only when it is
// kept, so a round the thread refuses (and ends the context of) leaves no
// session holding it, and closing the session ends nothing a second time.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "platform/kz_sec/kz_sec.h"
#include "tavd/alloc/index_table.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/dispatch.h"
#include "tavd/core/tavd_state.h"
#include "tavd/sec/sec_thread.h"

namespace {

std::vector<dsec_answer> g_answers;

class SecThread : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_dispatch_tables();
    dsec_answer_sink = [](log_conn_cb*, const dsec_answer& a) { g_answers.push_back(a); };
    dsec_enable_security();
    for (int fd = 0; fd < kTavdMaxFds; ++fd)
      if (soc_call_tbl[fd].callback != null_func) pipe_fd_ = fd;
    ASSERT_GE(pipe_fd_, 0) << "the answer pipe is served by the loop";
    ASSERT_EQ(sec_start(64, &service_), 0);
  }
  void TearDown() override {
    for (auto& [s, sp] : sessions_) {
      remove_ptr_for_index(&idxctrl_log_conn_cb, s->lccb_index);
      ::close(sp[0]);
      ::close(sp[1]);
      delete s;
    }
  }

  // A local session on one end of a socket pair (the client holds the other).
  log_conn_cb* session(std::uint16_t version) {
    auto* s = new log_conn_cb{};
    int sp[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp), 0);
    s->eye = kEyeLccb;
    s->lccb_fd = sp[0];
    s->lccb_version = version;
    s->lccb_index = save_ptr_get_index(&idxctrl_log_conn_cb, s);
    s->lccb_seq = next_unique_seq();
    sessions_.push_back({s, {sp[0], sp[1]}});
    return s;
  }
  int client_fd(const log_conn_cb* s) const {
    for (const auto& [x, sp] : sessions_)
      if (x == s) return sp[1];
    return -1;
  }

  // The next answer for a session, as the control loop hands it on.
  std::optional<dsec_answer> next_answer() {
    g_answers.clear();
    for (int i = 0; i < 100 && g_answers.empty(); ++i) {
      pollfd p{pipe_fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) soc_call_tbl[pipe_fd_].callback(soc_call_tbl[pipe_fd_].arg);
    }
    if (g_answers.empty()) return std::nullopt;
    return g_answers.front();
  }

  static inline int pipe_fd_ = -1;
  static inline sec_token_t service_ = 0;
  std::vector<std::pair<log_conn_cb*, std::vector<int>>> sessions_;
};

TEST_F(SecThread, ARefusedFurtherRoundLeavesTheSessionWithoutTheContextItEnded) {
  log_conn_cb* s = session(0x14);
  // The context a first round left for a further one.
  sec_context_t ctx = 0;
  ASSERT_EQ(sec_setup_socket(service_, s->lccb_fd, SEC_F_SOCKET | SEC_F_LOCAL, &ctx), 0);
  s->lccb_sec_ctx = ctx;
  const std::uint8_t garbage[] = {1, 2, 3, 4};
  dsec_auth(s, 2, 7, garbage, sizeof garbage);
  auto a = next_answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->error, 0x70002u) << "the round is refused";
  EXPECT_TRUE(a->advance);
  EXPECT_EQ(s->lccb_sec_ctx, 0u) << "the thread ended the context: the session must not keep it";
  EXPECT_NE(sec_end_context(ctx), 0) << "the refused round's context is ended already";
  if (s->lccb_sec_ctx == 0) dsec_free_context(s);  // closing the session ends nothing more
}

TEST_F(SecThread, AKeptContextComesBackToTheSessionAndEndsWithIt) {
  struct Case {
    std::uint16_t version;
    bool kept;
  } cases[] = {{0x14, true}, {0x11, false}};
  for (const Case& c : cases) {
    log_conn_cb* s = session(c.version);
    sec_context_t client = 0;
    sec_buffer_s token{};
    ASSERT_EQ(sec_client_start(client_fd(s), SEC_F_LOCAL, nullptr, nullptr, &client, &token), 0);
    dsec_auth(s, 2, 8, static_cast<const std::uint8_t*>(token.value), static_cast<std::uint32_t>(token.length));
    sec_release_buffer(&token);
    auto a = next_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, 0u);
    EXPECT_EQ(s->lccb_sec_ctx != 0, c.kept) << "version 0x" << std::hex << c.version;
    dsec_free_context(s);
    EXPECT_EQ(s->lccb_sec_ctx, 0u);
    sec_end_context(client);
  }
}

}  // namespace
