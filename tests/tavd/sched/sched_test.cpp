// Guards the daemon's timed actions and wait queues: delays rounded up to
// half seconds, actions due at one time run in the order the daemon promises,
// an action scheduled from inside a run waits for the next run, the time the
// interval timer had left is kept (rounded) without ever pushing the first
// action back however often others are scheduled, and waits are woken and
// cancelled by event and id (-1 for any), resource-instance waits only when
// what they need is ready.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tavd/core/signal_flags.h"
#include "tavd/core/tavd_state.h"
#include "tavd/sched/sched.h"

namespace {

std::vector<std::string> g_ran;

void record(std::uintptr_t a, std::uintptr_t) { g_ran.push_back(std::string(1, static_cast<char>(a))); }

class Sched : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction sa {};
    sa.sa_handler = [](int) { caught_alrm = 1; };
    sigaction(SIGALRM, &sa, nullptr);
    sched_reset_for_testing();
    g_ran.clear();
    caught_alrm = 0;
    tavd_flags = 0;
  }
  void TearDown() override { sched_reset_for_testing(); }
  std::vector<double> delays() {
    double d[16];
    int n = sched_queue_delays(d, 16);
    return std::vector<double>(d, d + n);
  }
};

TEST_F(Sched, DelaysAreRoundedUpToHalfSeconds) {
  struct Case {
    double asked, kept;
  };
  for (Case c : {Case{0.2, 0.5}, {1.5, 1.5}, {1.6, 2.0}, {2.0, 2.0}, {0.5, 0.5}, {0.51, 1.0}, {0.0, 0.0}}) {
    sched_reset_for_testing();
    sched_action(record, 'x', c.asked);
    ASSERT_EQ(delays().size(), 1u);
    EXPECT_EQ(delays()[0], c.kept) << "asked " << c.asked;
  }
}

TEST_F(Sched, ActionsForOneTimeRunAsACBAndDueActionsNeedNoSignal) {
  sched_action(record, 'A', 0);
  EXPECT_TRUE(caught_alrm) << "an action due at once marks the next pass";
  EXPECT_TRUE(tavd_flags & TAVD_F_WORK_DUE) << "and the loop does not wait in select()";
  sched_action(record, 'B', 0);
  sched_action(record, 'C', 0);
  sched_process_work_queue();
  EXPECT_EQ(g_ran, (std::vector<std::string>{"A", "C", "B"}));
}

std::uintptr_t g_self_runs = 0;
void reschedules_itself(std::uintptr_t, std::uintptr_t) {
  ++g_self_runs;
  sched_action(reschedules_itself, 0, 0);
}

TEST_F(Sched, AnActionSchedulingItselfWaitsForTheNextRun) {
  sched_action(reschedules_itself, 0, 0);
  sched_process_work_queue();
  EXPECT_EQ(g_self_runs, 1u) << "the copy it scheduled must not run in the same run";
  ASSERT_EQ(delays().size(), 1u);
  sched_process_work_queue();
  EXPECT_EQ(g_self_runs, 2u);
}

// What the timer had left is known only within the time the two calls and the
// sleep between them took, which a loaded machine stretches at will: each try
// measures around them, one whose bounds straddle a rounding step proves
// nothing and is made again, and each one that does not is checked against
// the step it fell in.
TEST_F(Sched, TimeLeftOnTheTimerIsKeptRoundedToHalfSeconds) {
  using clock = std::chrono::steady_clock;
  auto seconds = [](clock::duration d) { return std::chrono::duration<double>(d).count(); };
  // Below 0.25 s the fraction is dropped, below 0.75 s it counts as a half,
  // from there as a whole second; a timer that has run out left nothing.
  auto kept = [](double left) { return left < 0.25 ? 0.0 : left < 0.75 ? 0.5 : 1.0; };
  struct Case {
    int sleep_ms;
    double kept;
  };
  for (Case c : {Case{100, 1.0}, Case{500, 0.5}, Case{900, 0.0}}) {
    bool seen = false;
    for (int tries = 0; tries < 20 && !seen; ++tries) {
      sched_reset_for_testing();
      g_ran.clear();
      caught_alrm = 0;
      clock::time_point t0 = clock::now();
      sched_action(record, 'X', 1.0);
      clock::time_point t1 = clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(c.sleep_ms));
      clock::time_point t2 = clock::now();
      sched_action(record, 'Y', 0);
      clock::time_point t3 = clock::now();
      double step = kept(1.0 - seconds(t3 - t0));
      if (step != kept(1.0 - seconds(t2 - t1))) continue;
      if (step == 0) {
        EXPECT_EQ(delays(), (std::vector<double>{0, 0})) << "nothing left: X is due, Y right behind it";
        sched_process_work_queue();
        EXPECT_EQ(g_ran, (std::vector<std::string>{"X", "Y"}));
      } else {
        EXPECT_EQ(delays(), (std::vector<double>{0, step})) << "slept " << c.sleep_ms << " ms";
        sched_process_work_queue();
        EXPECT_EQ(g_ran, (std::vector<std::string>{"Y"}));
      }
      seen = step == c.kept;
    }
    EXPECT_TRUE(seen) << "no try after a sleep of " << c.sleep_ms << " ms left the timer within the step of "
                      << c.kept << " s";
  }
}

// A busy daemon schedules actions all the time; the one due first still comes
// due when its time is up, not a rounding later each time.
TEST_F(Sched, TheFirstActionComesDueHoweverOftenOthersAreScheduled) {
  using clock = std::chrono::steady_clock;
  clock::time_point start = clock::now();
  sched_action(record, 'X', 1.0);
  while (!caught_alrm && clock::now() - start < std::chrono::milliseconds(3000)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sched_action(record, 'Y', 5.0);
  }
  EXPECT_TRUE(caught_alrm) << "an action due in 1 s had not come due after 3 s of others scheduled every 0.1 s";
  sched_process_work_queue();
  EXPECT_EQ(g_ran, (std::vector<std::string>{"X"}));
}

std::vector<std::pair<std::uintptr_t, int>> g_woken;
void woken(std::uintptr_t, std::uintptr_t id, int result) { g_woken.emplace_back(id, result); }

TEST_F(Sched, WaitsAreWokenAndCancelledByEventAndId) {
  g_woken.clear();
  sched_wait(woken, 7, 1);
  sched_wait(woken, 7, 2);
  sched_wait(woken, 8, 3);
  sched_wakeup(7, 2, 42);
  EXPECT_TRUE(tavd_flags & TAVD_F_AWAKE_Q);
  sched_process_awake_queue();
  EXPECT_EQ(g_woken, (std::vector<std::pair<std::uintptr_t, int>>{{2, 42}}));
  sched_wakeup(7, static_cast<std::uintptr_t>(-1), 5);
  sched_cancel_wait(7, static_cast<std::uintptr_t>(-1));
  sched_process_awake_queue();
  EXPECT_EQ(g_woken.size(), 1u) << "cancel with id -1 also removes waits already woken";
  EXPECT_FALSE(tavd_flags & TAVD_F_AWAKE_Q);
}

TEST_F(Sched, ResourceInstanceWaitsWakeWhenWhatTheyNeedIsReady) {
  std::uint32_t ready[2] = {0x1, 0};
  sched_ri_anchor inst;
  inst.ready_map = ready;
  inst.ready_map_bytes = sizeof ready;
  std::uint32_t needs_first[2] = {0x1, 0}, needs_both[2] = {0x1, 0x2};
  int q1 = 0, q2 = 0;
  sched_wait_ri(&inst, &q1, needs_first, nullptr);
  sched_wait_ri(&inst, &q2, needs_both, nullptr);
  EXPECT_TRUE(inst.waiters);
  sched_wakeup_ri(&inst, 0);
  EXPECT_TRUE(tavd_flags & TAVD_F_QRY_AWAKE_Q);
  ASSERT_NE(inst.head, nullptr) << "a wait whose variables are not all ready stays";
  EXPECT_EQ(inst.head, inst.tail);
  sched_wakeup_ri(&inst, 1);
  EXPECT_EQ(inst.head, nullptr) << "result 1 wakes every wait";
  EXPECT_FALSE(inst.waiters);
  sched_process_qry_awake_queue();
  EXPECT_FALSE(tavd_flags & TAVD_F_QRY_AWAKE_Q);
}

}  // namespace
