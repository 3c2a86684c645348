// Guards timed operations: a one-shot runs once at its time, a periodic one
// until removed, removal from inside the running operation stops it, a
// removal that waits returns only once the running operation has ended (so
// its argument may be freed), a handle is never reused (removing an old one
// is harmless), and an operation that throws is not run again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/norq_rmf2v/rm_schedule.h"

namespace {

using norq_rmf2v::RMSchedule;

void wait_for(const std::atomic<int>& v, int at_least, int ms) {
  for (int i = 0; i < ms / 10 && v.load() < at_least; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

struct Self {
  RMSchedule* s;
  norq_rmf2v::RMScheduleHandle h;
  std::atomic<int> runs{0};
};

TEST(RMSchedule, OnceAndPeriodicAndRemoval) {
  RMSchedule s;
  std::atomic<int> once{0}, every{0};
  auto h1 = s.addOperation("once", [](void* a) { ++*static_cast<std::atomic<int>*>(a); }, &once, RMSchedule::after(50));
  auto h2 = s.addOperation("every", [](void* a) { ++*static_cast<std::atomic<int>*>(a); }, &every, 20u);
  wait_for(every, 4, 3000);
  wait_for(once, 1, 3000);
  EXPECT_EQ(s.removeOperation(h2), 0);
  int after_remove = every.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_LE(every.load(), after_remove + 1) << "a removed periodic operation kept running";
  EXPECT_EQ(once.load(), 1);
  EXPECT_EQ(s.removeOperation(h1), -1) << "an operation that ran is no longer pending";
  auto h3 = s.addOperation("later", [](void*) {}, nullptr, RMSchedule::after(60000));
  EXPECT_NE(h3, h1);
  EXPECT_NE(h3, h2);
  EXPECT_EQ(s.pendingCount(), 1u);
}

TEST(RMSchedule, RemovingItselfWhileRunningStopsAPeriodicOperation) {
  RMSchedule s;
  Self self{&s, 0};
  self.h = s.addOperation("self", [](void* a) {
    auto* me = static_cast<Self*>(a);
    ++me->runs;
    me->s->removeOperation(me->h);
  }, &self, 10u);
  wait_for(self.runs, 1, 3000);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(self.runs.load(), 1);
  EXPECT_EQ(s.pendingCount(), 0u);
}

TEST(RMSchedule, AThrowingOperationIsNotRunAgain) {
  RMSchedule s;
  std::atomic<int> runs{0};
  s.addOperation("throws", [](void* a) {
    ++*static_cast<std::atomic<int>*>(a);
    throw std::runtime_error("fails");
  }, &runs, 10u);
  wait_for(runs, 1, 3000);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(s.pendingCount(), 0u);
}

class Cb : public norq_rmf2v::RMCallback {
 public:
  std::atomic<int> n{0};
  void callback(void*) override { ++n; }
};

TEST(RMSchedule, CallbackObjects) {
  RMSchedule s;
  Cb cb;
  s.addOperation("cb", &cb, nullptr, RMSchedule::after(10));
  wait_for(cb.n, 1, 3000);
  EXPECT_EQ(cb.n.load(), 1);
}

// What a running operation is given: the caller frees it once the removal
// that waits returns, so the operation must have ended by then. It runs until
// released (bounded).
struct Slow {
  std::atomic<int> started{0};
  std::atomic<bool> inside{false}, release{false};
};

TEST(RMSchedule, ARemovalThatWaitsReturnsOnlyOnceTheRunningOperationHasEnded) {
  for (bool periodic : {false, true}) {
    RMSchedule s;
    auto* arg = new Slow;
    auto run = [](void* a) {
      auto* w = static_cast<Slow*>(a);
      w->inside = true;
      ++w->started;
      for (int i = 0; i < 500 && !w->release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      w->inside = false;
    };
    auto h = periodic ? s.addOperation("slow", run, arg, 10u) : s.addOperation("slow", run, arg, RMSchedule::after(0));
    wait_for(arg->started, 1, 3000);
    ASSERT_TRUE(arg->inside) << "the operation is not running";
    std::thread releaser([arg] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      arg->release = true;
    });
    EXPECT_EQ(s.removeOperationWait(h), 0);
    EXPECT_FALSE(arg->inside) << (periodic ? "periodic" : "one-shot") << ": returned while the operation ran";
    releaser.join();
    int runs = arg->started.load();
    delete arg;  // what the operation was given is free to go
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(s.pendingCount(), 0u) << "a removed periodic operation was queued again";
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(s.removeOperationWait(h), -1) << "it is no longer pending or running";
  }
}

TEST(RMSchedule, ARemovalThatWaitsFromInsideTheOperationDoesNotWaitOnItself) {
  RMSchedule s;
  Self self{&s, 0};
  self.h = s.addOperation(
      "self",
      [](void* a) {
        auto* me = static_cast<Self*>(a);
        ++me->runs;
        me->s->removeOperationWait(me->h);
      },
      &self, 10u);
  wait_for(self.runs, 1, 3000);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(self.runs.load(), 1);
  EXPECT_EQ(s.pendingCount(), 0u);
}

}  // namespace
