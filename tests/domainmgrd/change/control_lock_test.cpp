// The control lock is exclusive between threads and not re-entrant: a
// thread that takes it a second time ends the daemon at once instead of
// waiting for itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "domainmgrd/change/control_lock.h"

namespace {

using namespace dmg;

TEST(ControlLock, AnotherThreadWaitsUntilItIsGivenBack) {
  std::atomic<bool> taken{false};
  std::thread other;
  {
    ControlWrLock held;
    other = std::thread([&] {
      ControlWrLock mine;
      taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(taken.load()) << "taken while this thread holds it";
  }
  other.join();
  EXPECT_TRUE(taken.load());
}

TEST(ControlLockDeathTest, TakingItTwiceOnOneThreadEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ControlWrLock first;
        ControlWrLock second;
      },
      "taken a second time by the thread that holds it");
  // The lock is free again once the first scope ends: a later take on the
  // same thread is no second take.
  { ControlWrLock again; }
  { ControlWrLock andAgain; }
}

}  // namespace
