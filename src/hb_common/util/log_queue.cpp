#include "hb_common/util/log_queue.h"

#include <chrono>
#include <thread>

#include "hb_common/util/fatal.h"

void log_msg_queue::add_msg(const log_queue_elem* elem) {
  PULSAR_ASSERT(nelems < (kLogQueueSlots - 1));
  msg_queue[writeIndex] = *elem;
  writeIndex = (writeIndex + 1) % kLogQueueSlots;
  ++nelems;
}

void log_msg_queue::retrieve_msg(log_queue_elem* elem) {
  PULSAR_ASSERT(nelems > 0);
  *elem = msg_queue[readIndex];
  readIndex = (readIndex + 1) % kLogQueueSlots;
  --nelems;
}

bool log_msg_shared_queue::add_msg(const log_queue_elem* elem, log_msg_queue* private_queue) {
  return add_msgs(elem, elem != nullptr ? 1 : 0, private_queue);
}

bool log_msg_shared_queue::add_msgs(const log_queue_elem* elems, int n, log_msg_queue* private_queue) {
  const log_queue_elem* elem = n > 0 ? elems : nullptr;
  if (elem == nullptr && (private_queue == nullptr || private_queue->is_empty())) return true;
  auto add_all = [&](log_msg_queue& q) {
    for (int i = 0; i < n; ++i) q.add_msg(&elems[i]);
  };

  if (private_queue != nullptr) {
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
      if (elem == nullptr) return true;
      if (private_queue->room() < n) return false;
      add_all(*private_queue);
      return true;
    }
    bool was_empty = shared_queue.is_empty();
    bool added_shared = false;
    while (!private_queue->is_empty() && !shared_queue.is_full()) {
      log_queue_elem e;
      private_queue->retrieve_msg(&e);
      shared_queue.add_msg(&e);
      added_shared = true;
    }
    bool stored = true;
    if (elem != nullptr) {
      // Behind pieces still parked in the private queue, never before them.
      if (private_queue->is_empty() && shared_queue.room() >= n) {
        add_all(shared_queue);
        added_shared = true;
      } else if (private_queue->room() >= n) {
        add_all(*private_queue);
      } else {
        stored = false;
      }
    }
    lock.unlock();
    if (was_empty && added_shared) cond.notify_one();
    return stored;
  }

  // Any other thread: a short bounded wait for the lock, then give the piece up.
  std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
  for (int tries = 0; !lock.owns_lock() && tries < 3; ++tries) {
    if (lock.try_lock()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!lock.owns_lock()) return false;
  if (shared_queue.room() < n) return false;
  bool was_empty = shared_queue.is_empty();
  add_all(shared_queue);
  lock.unlock();
  if (was_empty) cond.notify_one();
  return true;
}

bool log_msg_shared_queue::retrieve_msg(log_queue_elem* elem) {
  std::unique_lock<std::mutex> lock(mutex);
  if (shared_queue.is_empty()) cond.wait(lock);
  if (shared_queue.is_empty()) return false;
  shared_queue.retrieve_msg(elem);
  return true;
}

int log_msg_shared_queue::size() {
  std::lock_guard<std::mutex> lock(mutex);
  return shared_queue.size();
}
