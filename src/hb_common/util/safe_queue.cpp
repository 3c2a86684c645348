#include "hb_common/util/safe_queue.h"

#include "hb_common/util/fatal.h"

SafeQueue::SafeQueue() : unsafeQueue_(queue_create()) { PULSAR_ASSERT(unsafeQueue_ != nullptr); }

SafeQueue::~SafeQueue() { queue_destroy(unsafeQueue_, nullptr); }

int SafeQueue::queueElement(void* element) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int rc = queue_insert(unsafeQueue_, element);
    PULSAR_ASSERT(0 == rc);
    wake = count_.fetch_add(1, std::memory_order_acq_rel) == 0;
  }
  // Only the 0-to-1 step needs a signal: a reader waits only on an empty queue.
  if (wake) cond_.notify_one();
  return 0;
}

int SafeQueue::dequeElement(void** element) {
  PULSAR_ASSERT(element != nullptr);
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [this] { return count_.load(std::memory_order_acquire) > 0; });
  *element = queue_delete_next_item(unsafeQueue_);
  count_.fetch_sub(1, std::memory_order_acq_rel);
  return 0;
}

bool SafeQueue::tryDequeElement(void** element) {
  PULSAR_ASSERT(element != nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_.load(std::memory_order_acquire) < 1) return false;
  *element = queue_delete_next_item(unsafeQueue_);
  count_.fetch_sub(1, std::memory_order_acq_rel);
  return true;
}
