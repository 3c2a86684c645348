// Guards the one-shot timer table: due entries run in expiry order (ties as the heap
// places them), never at exactly their expiry, growth keeps the order, rescheduling
// keeps ids, callbacks may change the table, and the timeval helpers clamp at zero.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hb_common/util/timer.h"
#include "hb_common/util/timer_time.h"

namespace {

// The tags of the callbacks that ran, in order. It is global because a callback receives nothing
// but its parameter.
std::vector<long> g_ran;
void record(void* p) { g_ran.push_back(reinterpret_cast<long>(p)); }

timeval tv(long s, long us = 0) { return timeval{s, us}; }
// Carries a small number in the callback's pointer parameter; record turns it back and it is never
// dereferenced.
void* tag(long n) { return reinterpret_cast<void*>(n); }

class TimerTest : public ::testing::Test {
 protected:
  // The list outlives a single test, so it has to be emptied before each one.
  void SetUp() override { g_ran.clear(); }
};

TEST_F(TimerTest, RunsDueEntriesInExpiryOrderAndNotAtExactExpiry) {
  Timer t(3);
  // A requested size of 3 is raised to 10.
  EXPECT_EQ(t.capacity(), 10);
  long secs[] = {50, 10, 40, 20, 30};
  for (long s : secs) t.schedule(record, tag(s), tv(s));
  t.execute_events(tv(10));
  EXPECT_TRUE(g_ran.empty()) << "an entry due at exactly now must wait one more pass";
  // One microsecond past the expiry is enough, so an entry is due only when its time is strictly
  // earlier than now.
  t.execute_events(tv(10, 1));
  EXPECT_EQ(g_ran, (std::vector<long>{10}));
  t.execute_events(tv(100));
  EXPECT_EQ(g_ran, (std::vector<long>{10, 20, 30, 40, 50}));
  EXPECT_EQ(t.entries(), 0);
}

TEST_F(TimerTest, GrowthByDoublingKeepsHeapOrder) {
  Timer t(3);
  // Expiries fall from 100 to 90, so each newcomer is the earliest and has to rise to the top of
  // the heap, including the one that triggers the growth.
  for (long i = 0; i < 11; ++i) t.schedule(record, tag(100 - i), tv(100 - i));
  EXPECT_EQ(t.capacity(), 20) << "the eleventh entry doubles the room";
  // As 7 and 30 share no factor, (i * 7) % 30 yields each of 0 to 29 once in mixed order: 0, 7,
  // 14, 21, 28, 5 and so on. Together with the first 11 that makes 41 entries, which takes the
  // capacity from 20 over 40 to 80.
  for (long i = 0; i < 30; ++i) t.schedule(record, tag(200 + (i * 7) % 30), tv(200 + (i * 7) % 30));
  EXPECT_EQ(t.capacity(), 80);
  t.execute_events(tv(1000));
  ASSERT_EQ(g_ran.size(), 41u);
  for (size_t i = 1; i < g_ran.size(); ++i) EXPECT_LE(g_ran[i - 1], g_ran[i]) << "out of order at " << i;
}

TEST_F(TimerTest, EqualExpiriesFollowTheHeapPlacement) {
  Timer t(10);
  t.schedule(record, tag(1), tv(5));
  t.schedule(record, tag(2), tv(5));  // with one entry, an equal newcomer goes first
  t.execute_events(tv(6));
  EXPECT_EQ(g_ran, (std::vector<long>{2, 1}));
  g_ran.clear();
  t.schedule(record, tag(1), tv(3));
  t.schedule(record, tag(2), tv(5));
  t.schedule(record, tag(3), tv(3));  // equal to its parent (entry 0): stays below it
  EXPECT_EQ(t.entry_at(0).parameter, tag(1));
  EXPECT_EQ(t.entry_at(2).parameter, tag(3));
}

TEST_F(TimerTest, RescheduleUnscheduleAndIds) {
  Timer t(10);
  timer_id_t a = t.schedule(record, tag(1), tv(10));
  timer_id_t b = t.schedule(record, tag(2), tv(20));
  // The delta is added to the given time: 600000 + 500000 microseconds carry one second over,
  // giving 6 s and 100000 us. That is earlier than 10 and 20, so the entry is found at position 0.
  timer_id_t c = t.delta_schedule(record, tag(3), tv(5, 600000), tv(0, 500000));  // 6.1 s
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(c, 3u);
  EXPECT_EQ(t.entry_at(0).exp_time.tv_sec, 6);
  EXPECT_EQ(t.entry_at(0).exp_time.tv_usec, 100000);
  // Moving the expiry from 20 to 1 makes this entry the earliest, so it must also move up in the
  // heap.
  t.reschedule(b, tv(1));
  EXPECT_EQ(t.entry_at(0).id, b) << "rescheduling keeps the id";
  t.unschedule(a);
  t.unschedule(a);  // unknown now: ignored
  t.unschedule(0);
  EXPECT_FALSE(t.is_scheduled(a));
  EXPECT_FALSE(t.is_scheduled(0));
  EXPECT_TRUE(t.is_scheduled(b));
  t.execute_events(tv(100));
  EXPECT_EQ(g_ran, (std::vector<long>{2, 3}));
  t.reschedule(b, tv(1));  // already ran: nothing
  EXPECT_EQ(t.entries(), 0);
}

class WrappingTimer : public Timer {
 public:
  WrappingTimer() : Timer(10) {}
  // Puts the id counter right before its wrap, which would otherwise take about four billion calls
  // to schedule.
  void set_next(timer_id_t id) { next_id = id; }
};

TEST_F(TimerTest, IdsWrapSkippingZeroAndIdsStillPending) {
  WrappingTimer t;
  t.set_next(1);
  timer_id_t keep = t.schedule(record, tag(1), tv(1000));  // id 1 stays pending
  EXPECT_EQ(keep, 1u);
  // The largest 32-bit id is handed out once. The counter then wraps to 0, which is skipped, and 1
  // is skipped because its entry is still pending, so 2 comes next.
  t.set_next(0xFFFFFFFFu);
  EXPECT_EQ(t.schedule(record, tag(2), tv(1)), 0xFFFFFFFFu);
  timer_id_t after = t.schedule(record, tag(3), tv(1));
  EXPECT_EQ(after, 2u) << "0 is never an id, and 1 is still in use";
}

// Callbacks get only their parameter, so the table and the id to cancel reach them through these
// globals. They must be set before execute_events runs.
Timer* g_table = nullptr;
timer_id_t g_victim = 0;
int g_again = 0;

void reschedules_itself(void* p) {
  record(p);
  // The counter ends the chain after three runs. Without it an entry that is always past due would
  // keep the same pass going for ever.
  if (++g_again < 3) g_table->schedule(reschedules_itself, p, tv(0));  // already past
}
void cancels_victim(void* p) {
  record(p);
  g_table->unschedule(g_victim);
}

TEST_F(TimerTest, CallbacksMayChangeTheTable) {
  Timer t(10);
  g_table = &t;
  g_again = 0;
  t.schedule(reschedules_itself, tag(7), tv(1));
  t.schedule(cancels_victim, tag(8), tv(2));
  g_victim = t.schedule(record, tag(9), tv(3));
  // The rescheduled entry has expiry 0 and so sorts ahead of the one due at 2, which is why all
  // three 7s come before the 8. That callback then removes the entry due at 3 before the pass gets
  // to it.
  t.execute_events(tv(10));
  EXPECT_EQ(g_ran, (std::vector<long>{7, 7, 7, 8})) << "a self-rescheduled past entry runs in the same pass; the cancelled one never";
  EXPECT_EQ(t.entries(), 0);
}

TEST_F(TimerTest, WaitUntilNextEventAndBackwardAdjustment) {
  Timer t(10);
  timeval w;
  t.time_until_next_event(tv(100), w);
  EXPECT_EQ(w.tv_sec, 5) << "an empty table waits the default 5 s";
  t.set_default_time(tv(2, 500000));
  t.time_until_next_event(tv(100), w);
  EXPECT_EQ(w.tv_sec, 2);
  EXPECT_EQ(w.tv_usec, 500000);
  t.schedule(record, tag(1), tv(103, 250000));
  t.schedule(record, tag(2), tv(20));
  t.time_until_next_event(tv(100), w);
  EXPECT_EQ(w.tv_sec, 0) << "an overdue entry gives 0";
  EXPECT_EQ(w.tv_usec, 0);
  // Takes 30 s off both entries: 103.25 becomes 73.25, while 20 would become negative and stops at
  // 0.
  t.readjust_backward(tv(30));
  EXPECT_EQ(t.entry_at(0).exp_time.tv_sec, 0) << "never below 0: due at the next pass";
  t.time_until_next_event(tv(70), w);
  EXPECT_EQ(w.tv_sec, 0);
  // Now is one microsecond, just past the clamped expiry of 0, so only that entry runs.
  t.execute_events(tv(0, 1));
  EXPECT_EQ(g_ran, (std::vector<long>{2}));
  t.time_until_next_event(tv(70), w);
  // The remaining entry is due at 73.25, which is 3.25 s after 70.
  EXPECT_EQ(w.tv_sec, 3);
  EXPECT_EQ(w.tv_usec, 250000);
  std::string d = t.dump();
  EXPECT_NE(d.find("Number of entries: 1 [ max: 10 ]\n"), std::string::npos) << d;
  EXPECT_NE(d.find("exp   S        73 "), std::string::npos) << d;
}

TEST(TimerTime, Arithmetic) {
  timeval r = Timer_add_time(tv(1, 600000), tv(2, 500000));
  EXPECT_EQ(r.tv_sec, 4);
  EXPECT_EQ(r.tv_usec, 100000);
  // Needs a borrow: 0 - 1 microseconds becomes 999999 with one second less, so 5 - 3 gives 1 and
  // not 2.
  r = Timer_subtract_time(tv(5, 0), tv(3, 1));
  EXPECT_EQ(r.tv_sec, 1);
  EXPECT_EQ(r.tv_usec, 999999);
  r = Timer_subtract_time(tv(3, 0), tv(5, 0));
  EXPECT_EQ(r.tv_sec, 0);
  EXPECT_EQ(r.tv_usec, 0);
  EXPECT_TRUE(Timer_is_sooner(tv(1, 5), tv(1, 6)));
  EXPECT_FALSE(Timer_is_sooner(tv(1, 6), tv(1, 6)));

  timeval stamp{0, 0}, delta;
  // A zero stamp means there is no earlier reading: the call returns 0 and only stores the current
  // time for the next one.
  EXPECT_EQ(Timer_compute_delta(tv(10), stamp, delta), 0);
  EXPECT_EQ(stamp.tv_sec, 10);
  EXPECT_EQ(Timer_compute_delta(tv(12, 500), stamp, delta), 1);
  EXPECT_EQ(delta.tv_sec, 2);
  EXPECT_EQ(delta.tv_usec, 500);
  // The previous call moved the stamp to 12.0005 s. Going back to 11 gives the size of the step,
  // 1.0005 s, as a positive delta; only the return value of -1 shows the direction.
  EXPECT_EQ(Timer_compute_delta(tv(11), stamp, delta), -1) << "a clock that went back is reported";
  EXPECT_EQ(delta.tv_sec, 1);
  EXPECT_EQ(delta.tv_usec, 500);
}

TEST(TimerTime, PacingDelaySleepsOnlyWhenCallsComeTooFast) {
  using Clock = std::chrono::steady_clock;
  timeval last{0, 0};
  auto t0 = Clock::now();
  EXPECT_EQ(Timer_pacing_delay(tv(100), last, 5000), 1) << "no previous call: sleeps";
  EXPECT_GE(Clock::now() - t0, std::chrono::microseconds(4900));
  // Only 2000 us after the stored call, less than the 5000 us spacing, so it sleeps. It stores the
  // time it was passed, which is why the next line measures 7 ms from 2000.
  EXPECT_EQ(Timer_pacing_delay(tv(100, 2000), last, 5000), 1);
  EXPECT_EQ(Timer_pacing_delay(tv(100, 9000), last, 5000), 0) << "7 ms after the last call: no pause";
  EXPECT_EQ(last.tv_usec, 9000);
  EXPECT_EQ(Timer_pacing_delay(tv(99), last, 5000), 1) << "a clock that went back counts as too soon";
}

}  // namespace
