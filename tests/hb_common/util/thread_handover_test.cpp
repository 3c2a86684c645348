// Guards the hand-over points between threads: SafeQueue loses and duplicates
// nothing under several writers, and CountingSemaphore wakes a waiting main loop on
// the first increment and otherwise times out after the requested interval.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "hb_common/util/counting_semaphore.h"
#include "hb_common/util/safe_queue.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(SafeQueue, SeveralWritersOneReaderNothingLostOrDuplicated) {
  SafeQueue q;
  constexpr int kWriters = 4, kEach = 2000;
  // Sized once before the writers start, because the queue carries pointers into this vector and a
  // reallocation would leave them dangling.
  std::vector<long> items(kWriters * kEach);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The writer number is captured by value, since the loop changes w while the threads run.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        long& slot = items[w * kEach + i];
        // The slot is filled before its pointer is queued. Each writer touches only its own range
        // of 2000 slots, so writers share nothing but the queue.
        slot = w * kEach + i;
        q.queueElement(&slot);
      }
    });
  }
  std::vector<int> seen(kWriters * kEach, 0);
  std::vector<int> last_of_writer(kWriters, -1);
  // The reader runs alongside the writers and takes exactly 8000 elements. As dequeElement blocks
  // on an empty queue, a lost element shows up as a hang here, not as a failed check.
  for (int n = 0; n < kWriters * kEach; ++n) {
    void* e = nullptr;
    q.dequeElement(&e);
    long v = *static_cast<long*>(e);
    ++seen[v];
    // The value encodes its origin: 5003 is writer 2, element 1003. Order is checked per writer
    // only, as the interleaving of different writers is not fixed.
    int w = static_cast<int>(v / kEach), i = static_cast<int>(v % kEach);
    EXPECT_GT(i, last_of_writer[w]) << "one writer's elements come out in the order it queued them";
    last_of_writer[w] = i;
  }
  for (auto& t : writers) t.join();
  for (int s : seen) ASSERT_EQ(s, 1) << "every handed-over element is taken exactly once";
  EXPECT_EQ(q.numElements(), 0);
  void* e = nullptr;
  EXPECT_FALSE(q.tryDequeElement(&e));
}

TEST(SafeQueue, ReaderBlocksUntilAnElementArrivesAndTakesQueuedOnesInOrder) {
  SafeQueue q;
  int a = 1, b = 2;
  std::atomic<bool> got{false};
  std::thread reader([&] {
    void* e = nullptr;
    q.dequeElement(&e);
    EXPECT_EQ(e, &a);
    got = true;
    q.dequeElement(&e);
    EXPECT_EQ(e, &b) << "a second element queued while the count was 1 is still taken";
  });
  // Gives the reader time to reach its blocking call, so that the check below sees a reader
  // waiting on an empty queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load()) << "the reader must wait on an empty queue";
  q.queueElement(&a);
  q.queueElement(&b);
  reader.join();
  EXPECT_TRUE(got.load());
}

TEST(CountingSemaphore, PositiveCountReturnsAtOnce) {
  CountingSemaphore s;
  s.incrementCount();
  s.incrementCount();
  auto t0 = Clock::now();
  // waitForCount reports the count without lowering it, hence 2 here; the caller takes units off
  // with decrementCount.
  EXPECT_EQ(s.waitForCount(timeval{5, 0}), 2);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
  s.decrementCount();
  s.decrementCount();
  s.decrementCount();  // never below zero
  EXPECT_EQ(s.count(), 0);
  EXPECT_EQ(s.waitForCount(timeval{0, 0}), 0) << "a zero interval does not wait";
}

TEST(CountingSemaphore, ZeroCountTimesOutAfterTheInterval) {
  CountingSemaphore s;
  auto t0 = Clock::now();
  EXPECT_EQ(s.waitForCount(timeval{0, 300000}), 0);
  auto waited = Clock::now() - t0;
  // The lower bound allows 20 ms of clock and scheduling tolerance under the 300 ms interval.
  EXPECT_GE(waited, std::chrono::milliseconds(280)) << "the main loop woke early without work";
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
}

TEST(CountingSemaphore, IncrementFromAnotherThreadWakesTheWaiter) {
  CountingSemaphore s;
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.incrementCount();
  });
  auto t0 = Clock::now();
  // The 10 s interval lies far above the 5 s limit checked below, so a missed wake-up can't pass
  // as a slow one.
  int c = s.waitForCount(timeval{10, 0});
  auto waited = Clock::now() - t0;
  poster.join();
  EXPECT_EQ(c, 1);
  EXPECT_LT(waited, std::chrono::seconds(5)) << "the main loop slept through a posted packet";
}

TEST(CountingSemaphore, ManyPostersCountEveryIncrement) {
  CountingSemaphore s;
  std::vector<std::thread> posters;
  for (int i = 0; i < 6; ++i)
    posters.emplace_back([&] {
      for (int j = 0; j < 1000; ++j) s.incrementCount();
    });
  int served = 0;
  // The deadline turns a lost increment into a failed count; without it the loop would never reach
  // 6000 and never end.
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (served < 6000 && Clock::now() < deadline) {
    if (s.waitForCount(timeval{0, 100000}) > 0) {
      // Only this thread decrements, so a count seen as positive can't drop to zero before this
      // call. One unit is taken per pass, even when the wait reported more.
      s.decrementCount();
      ++served;
    }
  }
  for (auto& t : posters) t.join();
  EXPECT_EQ(served, 6000);
  EXPECT_EQ(s.count(), 0);
}

}  // namespace
