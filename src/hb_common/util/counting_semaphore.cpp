#include "hb_common/util/counting_semaphore.h"

#include <chrono>

CountingSemaphore selectCounter;

void CountingSemaphore::incrementCount() {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wake = ++count_ == 1;
  }
  if (wake) cond_.notify_one();
}

void CountingSemaphore::decrementCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ > 0) --count_;
}

int CountingSemaphore::waitForCount(timeval timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (count_ < 1 && (timeout.tv_sec > 0 || timeout.tv_usec > 0)) {
    auto delay = std::chrono::seconds(timeout.tv_sec) + std::chrono::microseconds(timeout.tv_usec);
    cond_.wait_until(lock, std::chrono::steady_clock::now() + delay);
  }
  return count_;
}

int CountingSemaphore::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}
