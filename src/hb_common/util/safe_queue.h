// First-in-first-out hand-over of pointers between threads.
//
// Any number of writers, one reader. Writers never wait for the reader (they hold
// the lock only to link a node); the reader blocks in dequeElement until an element
// is there. The queue never owns the elements: whoever dequeues one takes it over,
// and elements still queued at destruction are not freed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "hb_common/util/queue.h"

class SafeQueue {
 public:
  SafeQueue();
  ~SafeQueue();
  SafeQueue(const SafeQueue&) = delete;
  SafeQueue& operator=(const SafeQueue&) = delete;

  // Appends element (not null) and wakes a waiting reader; returns 0. Any thread;
  // does not block beyond the short lock. A failed append is a fatal stop.
  int queueElement(void* element);

  // Waits until an element is there, removes the oldest into *element; returns 0.
  // The reader thread only; element must not be null.
  int dequeElement(void** element);

  // Takes the oldest element without waiting: true and *element set, or false when
  // the queue is empty. The reader thread only.
  bool tryDequeElement(void** element);

  // The current count, read without locking (it may be stale by the time it is used).
  int numElements() const { return count_.load(std::memory_order_acquire); }

 private:
  queue_str* unsafeQueue_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::atomic<int> count_{0};
};
