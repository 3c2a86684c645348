// Guards the refresh lock: a reader on another thread waits while a refresh holds the
// lock and gets it once the refresh lets go, and a reader on the thread that holds it
// (the main thread writing a log file's head during a refresh) is told so instead of
// waiting for itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "pulsard/refresh/refresh_lock.h"

namespace {

using namespace std::chrono_literals;

TEST(RefreshLock, ReadersWaitForTheRefreshButNeverForThemselves) {
  am_group_refresh_lock_init();
  am_group_refresh_lock();

  // The holder itself: no wait, nothing to release.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(am_group_refresh_lock_for_reader(), refresh_lock_result::kHeldByCaller);
  { refresh_reader_guard g; }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "the holder waited for its own lock";

  // Another thread waits as long as the refresh holds the lock, and gets it then.
  std::atomic<bool> got{false};
  auto later = std::async(std::launch::async, [&] {
    refresh_reader_guard g;
    got.store(true);
  });
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(got.load()) << "a reader read while the refresh held the lock";
  am_group_refresh_unlock();
  later.get();
  EXPECT_TRUE(got.load());

  // Free again: the refresh takes it without waiting.
  t0 = std::chrono::steady_clock::now();
  am_group_refresh_lock();
  am_group_refresh_unlock();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

}  // namespace
