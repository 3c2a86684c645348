// Guards the refresh lock's bounded waits: a reader on another thread gives up after
// its bound while a refresh holds the lock and gets it once the refresh lets go, and
// a reader on the thread that holds it (the main thread writing a log file's head
// during a refresh) is told so instead of waiting for itself.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "pulsard/refresh/refresh_lock.h"

namespace {

using namespace std::chrono_literals;

TEST(RefreshLock, ReadersWaitAtMostTheirBoundAndNeverForThemselves) {
  am_group_refresh_lock_init();
  am_group_refresh_lock();

  // The holder itself: no wait, nothing to release.
  auto t0 = std::chrono::steady_clock::now();
  {
    refresh_reader_guard g(5s);
    EXPECT_TRUE(g.ok());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << "the holder waited for its own lock";

  // Another thread: gives up after its bound.
  auto busy = std::async(std::launch::async, [] {
    auto start = std::chrono::steady_clock::now();
    refresh_lock_result r = am_group_refresh_lock_for_reader(200ms);
    return std::make_pair(r, std::chrono::steady_clock::now() - start);
  });
  auto [r, waited] = busy.get();
  EXPECT_EQ(r, refresh_lock_result::kBusy);
  EXPECT_GE(waited, 190ms);
  EXPECT_LT(waited, 3s) << "the reader waited past its bound";

  // Released while a reader waits: the reader gets it.
  auto later = std::async(std::launch::async, [] {
    refresh_reader_guard g(5s);
    return g.ok();
  });
  std::this_thread::sleep_for(100ms);
  am_group_refresh_unlock();
  EXPECT_TRUE(later.get());

  // Free again: the refresh takes it without waiting.
  t0 = std::chrono::steady_clock::now();
  am_group_refresh_lock();
  am_group_refresh_unlock();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

}  // namespace
