// Guards the group-services classes against a running group daemon, as the
// domain manager uses them: three threads dispatch at once while requests
// come from the test thread; two providers join (n-phase, each voting in its
// callback), a subscriber accumulates the membership, a provider message is
// approved by both and rejected when one votes no, a refused join arrives as
// a delayed error, every wait returns at its deadline, a callback's exception
// comes out of dispatch, goodbye shrinks the membership, and the daemon's end
// reaches subscriber and providers and ends the dispatch loops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "group_domain.h"
#include "platform/kz_gscl/gs_controller.h"
#include "platform/kz_gscl/gs_names.h"
#include "platform/kz_gscl/gs_provider.h"
#include "platform/kz_gscl/gs_subscriber.h"

namespace {

using namespace norq_gscl_V1;
using norq_gscl_V3::GSController;

timespec in_ms(long ms) {
  timespec t;
  ::clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += (ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) t.tv_sec += 1, t.tv_nsec -= 1000000000L;
  return t;
}

// Waits in 5-second slices, as the domain manager does, up to `ms`, until the
// condition holds and the library has handed over the outcome of the client's
// request: a counter bumped inside a callback is seen before the library has
// finished with that notification, and an outcome nobody waited for would
// answer the client's next wait.
bool wait_until(GSClient& c, const std::function<bool()>& done, long ms = 20000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    timespec d = in_ms(std::min(5000L, ms));
    GSWaitForRC rc = c.waitForNotification(GS_TRIGGER_AFTER_CALLBACK, &d);
    bool settled = rc == GS_WAITFOR_NOT_REQUESTED || rc == GS_WAITFOR_NOT_A_MEMBER;
    if (settled && done()) return true;
    if (std::chrono::steady_clock::now() >= end) return done();
    if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class Member : public GSProvider {
 public:
  Member(int instance, GSController* c) : GSProvider("rmf_gscl", static_cast<std::int16_t>(instance), c) {
    setGroupAttributes(0, PEER_GRP_BATCH_BOTH, PEER_GRP_N_PHASE, PEER_GRP_1_PHASE, PEER_GRP_VOTE_REJECT,
                       PEER_GRP_DONTCARE_MERGE, 60, 30);
  }
  std::atomic<bool> reject{false}, throw_on_approved{false};
  std::atomic<int> nphase_delay_ms{0};
  std::atomic<int> nphase{0}, approved{0}, rejected{0}, announced{0}, errors{0}, lost_votes{0};
  std::atomic<unsigned> last_summary{0};
  std::mutex mu;
  std::string last_message;
  void keep_message(const peer_grp_protocol_notification_t* n) {
    if (n->gs_protocol_type == PEER_GRP_PROVIDER_MESSAGE && n->gs_proposal && n->gs_proposal->gs_provider_message) {
      std::lock_guard<std::mutex> lock(mu);
      last_message.assign(n->gs_proposal->gs_provider_message->gs_message,
                          n->gs_proposal->gs_provider_message->gs_length);
    }
  }
  void nPhaseCb(const peer_grp_n_phase_notification_t* n) override {
    keep_message(n);
    if (int ms = nphase_delay_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ++nphase;
    if (vote(reject ? PEER_GRP_VOTE_REJECT : PEER_GRP_VOTE_APPROVE, 0, nullptr, nullptr) != 0) ++lost_votes;
  }
  void approvedCb(const peer_grp_approved_notification_t* n) override {
    keep_message(n);
    ++approved;
    if (throw_on_approved.exchange(false)) throw std::runtime_error("from a callback");
  }
  void rejectedCb(const peer_grp_rejected_notification_t* n) override {
    last_summary = n->gs_summary_code;
    ++rejected;
  }
  void announcementCb(const peer_grp_announcement_notification_t* n) override {
    last_summary = n->gs_summary_code;
    ++announced;
  }
  void delayedErrorCb(const peer_grp_delayed_error_notification_t* n) override {
    ++errors;
    GSProvider::delayedErrorCb(n);
  }
};

class Sub : public GSSubscriber {
 public:
  Sub() : GSSubscriber("rmf_gscl", PEER_GRP_SUBSCRIBE_DELTAS_ONLY) {}
  std::atomic<int> notes{0}, died{0};
  void subscribeCb(const peer_grp_subscription_notification_t* n) override {
    ++notes;
    if (n->gs_subscription_type & PEER_GRP_SUBSCRIPTION_GS_HAS_DIED) ++died;
  }
};

class Gscl : public grp_test::GroupDomain {
 protected:
  void TearDown() override {
    ctl.quit();
    for (auto& t : threads)
      if (t.joinable()) t.join();
    GroupDomain::TearDown();
  }
  void StartDispatch() {
    for (int i = 0; i < 3; ++i)
      threads.emplace_back([this] {
        for (;;) {
          try {
            if (ctl.dispatch(PEER_GRP_BLOCKING) != 0) return;
          } catch (const std::runtime_error&) {
            ++exceptions;
          }
        }
      });
  }
  GSController ctl{0};
  std::vector<std::thread> threads;
  std::atomic<int> exceptions{0};
};

TEST_F(Gscl, ProvidersSubscriberProtocolsErrorsAndTheDaemonsEnd) {
  Form({1});
  ::setenv("COHORTD_SUPP_SOCK", Socket(1).c_str(), 1);
  ASSERT_EQ(ctl.initialize(), 0);
  EXPECT_GE(ctl.getGSDescriptor(), 0);
  StartDispatch();

  Member a(1, &ctl), b(2, &ctl);
  ASSERT_EQ(a.joinGroup(), 0);
  ASSERT_TRUE(wait_until(a, [&] { return a.getClientState() == GS_IAM_JOINED; }))
      << norq_gscl::gscl_GSClientStateName(a.getClientState()) << "\n" << Logs();
  ASSERT_EQ(b.joinGroup(), 0);
  ASSERT_TRUE(wait_until(b, [&] { return b.getClientState() == GS_IAM_JOINED; }));
  EXPECT_TRUE(wait_until(a, [&] { return a.getMemberCount() == 2; }, 5000)) << "the first member did not see the second";
  EXPECT_EQ(a.lost_votes + b.lost_votes, 0) << "a vote in a join did not reach the library";
  peer_grp_provider_t leader{};
  ASSERT_EQ(a.getMemberAt(0, &leader), 0);
  EXPECT_EQ(leader._gs_instance_number, 1) << "member 0 is the group's first provider";
  EXPECT_EQ(a.getMemberAt(5, &leader), PEER_GRP_BAD_PARAMETER);

  Sub s;
  ASSERT_EQ(s.subscribeGroup(), 0);
  EXPECT_TRUE(wait_until(s, [&] { return s.getMemberCount() == 2; })) << "a deltas-only subscriber did not count";

  // A message approved by both members.
  const std::string text = "segment 1 of 1";
  peer_grp_message_request_t m;
  m.gs_num_phases = PEER_GRP_N_PHASE;
  m.gs_time_limit = 60;
  m.gs_message = {static_cast<unsigned>(text.size()), text.data()};
  int approved_a = a.approved, approved_b = b.approved;
  ASSERT_EQ(a.send_message(&m), 0);
  EXPECT_TRUE(wait_until(a, [&] { return a.approved > approved_a; })) << "the message was not approved";
  {
    std::lock_guard<std::mutex> lock(b.mu);
    EXPECT_EQ(b.last_message, text) << "the other member did not get the message";
  }
  EXPECT_TRUE(wait_until(b, [&] { return b.approved > approved_b; }, 5000));

  // Rejected when one member votes no.
  b.reject = true;
  ASSERT_EQ(a.send_message(&m), 0);
  EXPECT_TRUE(wait_until(a, [&] { return a.rejected > 0; })) << "no rejection";
  EXPECT_NE(a.last_summary & PEER_GRP_EXPLICIT_REJECT, 0u) << norq_gscl::gscl_summary_a_code_name(a.last_summary);
  b.reject = false;

  // Waits: nothing asked for, and a deadline that has passed.
  Sub idle;
  timespec past = in_ms(-1000);
  EXPECT_EQ(idle.waitForNotification(GS_TRIGGER_AFTER_CALLBACK, &past), GS_WAITFOR_NOT_A_MEMBER);
  EXPECT_EQ(s.waitForNotification(GS_TRIGGER_AFTER_CALLBACK, &past), GS_WAITFOR_NOT_REQUESTED);
  // A's own callback takes a second: a wait at a passed deadline returns at once.
  a.nphase_delay_ms = 1000;
  int approved_now = a.approved;
  ASSERT_EQ(a.send_message(&m), 0);
  auto w0 = std::chrono::steady_clock::now();
  EXPECT_EQ(a.waitForNotification(GS_TRIGGER_AFTER_CALLBACK, &past), GS_WAITFOR_PENDING);
  EXPECT_LT(std::chrono::steady_clock::now() - w0, std::chrono::milliseconds(500));
  a.nphase_delay_ms = 0;
  EXPECT_TRUE(wait_until(a, [&] { return a.approved > approved_now; }));

  // A second provider with a taken instance number is refused by the daemon.
  Member dup(1, &ctl);
  int rc = dup.joinGroup();
  if (rc == 0) {
    EXPECT_TRUE(wait_until(dup, [&] { return dup.getClientState() == GS_IAM_IDLE; }));
  }
  EXPECT_TRUE(rc != 0 || dup.errors > 0 || dup.rejected > 0) << "a duplicate instance joined";

  // An exception thrown by a callback comes out of a dispatch thread.
  a.throw_on_approved = true;
  ASSERT_EQ(b.send_message(&m), 0);
  for (int i = 0; i < 200 && exceptions == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(exceptions.load(), 1);

  // Goodbye shrinks the membership everywhere.
  EXPECT_EQ(b.goodbyeGroup(), 0);
  EXPECT_EQ(b.getClientState(), GS_IAM_IDLE);
  EXPECT_TRUE(wait_until(a, [&] { return a.getMemberCount() == 1; }, 10000));
  EXPECT_TRUE(wait_until(s, [&] { return s.getMemberCount() == 1; }, 10000));

  // The daemon ends: the subscriber and the provider hear of it, dispatch ends.
  Kill(1);
  for (int i = 0; i < 400 && (s.died == 0 || a.announced == 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(s.died.load(), 1);
  EXPECT_NE(a.last_summary & PEER_GRP_GROUP_SERVICES_HAS_DIED_HORRIBLY, 0u);
  EXPECT_EQ(a.getClientState(), GS_IAM_IDLE);
  for (auto& t : threads) t.join();
  EXPECT_NE(ctl.dispatch(PEER_GRP_NONBLOCKING), 0);
}

TEST(GsclNames, CodesHaveNames) {
  EXPECT_STREQ(norq_gscl::gscl_rc_name(PEER_GRP_COLLIDE), "PEER_GRP_COLLIDE");
  EXPECT_STREQ(norq_gscl::gscl_rc_name(999), "?999");
  EXPECT_STREQ(norq_gscl::gscl_summary_a_code_name(PEER_GRP_EXPLICIT_REJECT | PEER_GRP_TIME_LIMIT_EXCEEDED),
               "EXPLICIT_REJECT|TIME_LIMIT_EXCEEDED");
  EXPECT_STREQ(norq_gscl::gscl_GSWaitForRCName(GS_WAITFOR_PENDING), "GS_WAITFOR_PENDING");
  EXPECT_STREQ(norq_gscl::gscl_notification_type_name(PEER_GRP_N_PHASE_NOTIFICATION), "N_PHASE");
  EXPECT_STREQ(norq_gscl::gscl_request_type_name(PEER_GRP_PROVIDER_MESSAGE), "PEER_GRP_PROVIDER_MESSAGE");
}

}  // namespace
