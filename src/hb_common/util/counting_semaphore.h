// The semaphore on which a main loop sleeps until some input source has work for it.
//
// Every input source (socket threads, the signal thread, module threads) increments
// the count when it hands something over; the main thread waits while the count is
// below 1 and decrements once per wake-up it serves, whatever woke it; the sources
// leave the count alone. A source that took its own items off the count as well would
// take the wake another source gave, whose input (an exit signal among them) would
// then wait for the main loop's next timeout. The wait is measured on the
// monotonic clock, so setting the time of day neither stretches nor cuts it.
#pragma once

#include <sys/time.h>

#include <condition_variable>
#include <mutex>

class CountingSemaphore {
 public:
  CountingSemaphore() = default;
  CountingSemaphore(const CountingSemaphore&) = delete;
  CountingSemaphore& operator=(const CountingSemaphore&) = delete;

  // Adds 1; wakes the waiter when the count became 1. Any thread; never blocks beyond
  // the short lock.
  void incrementCount();

  // Subtracts 1 when the count is above 0. Any thread.
  void decrementCount();

  // The count; when it is below 1, first one wait of at most timeout for an increment
  // (an early wake-up is not waited out again). A zero timeout returns at once. Meant
  // for the one waiting thread.
  int waitForCount(timeval timeout);

  // The count, without waiting.
  int count();

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int count_ = 0;
};

// The daemon-wide instance that wakes pulsard's main loop; constructed before main.
extern CountingSemaphore selectCounter;
