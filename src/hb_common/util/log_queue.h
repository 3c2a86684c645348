// The queues that carry log text from every thread of pulsard to its logging thread.
//
// No protocol thread may wait on a log file, and the main thread may not even wait
// on the queue's lock: it tries the lock once and, when it is busy or the shared
// queue is full, parks its pieces in a private queue of its own that it pushes into
// the shared queue at its next chance. Both queues are fixed rings; elements are
// copied by value, nothing is allocated.
#pragma once

#include <mutex>
#include <condition_variable>

// Element types, as the logging thread reads them.
enum log_elem_type_t : int {
  LOG_ELEM_SERVICE_TEXT = 1,  // a piece of service-log text
  LOG_ELEM_USER_TEXT = 2,     // a piece of user-log text
  LOG_ELEM_STOP = 3,          // stop the logging thread
  LOG_ELEM_FLUSH_STOP = 4,    // flush the logs to disk and stop
  LOG_ELEM_ERRLOG = 5,        // make an error-log entry (its data in the first 4 bytes of msg)
};

// One piece: at most 99 characters of text and a terminating NUL.
struct log_queue_elem {
  int element_type;
  char msg[100];
};

inline constexpr int kLogQueueSlots = 1000;

// A bounded ring without a lock; at most 999 elements.
class log_msg_queue {
 public:
  log_msg_queue() = default;

  // Copies elem in; adding to a full queue is a fatal stop (callers test is_full).
  void add_msg(const log_queue_elem* elem);
  // Copies the oldest element out; retrieving from an empty queue is a fatal stop.
  void retrieve_msg(log_queue_elem* elem);

  bool is_empty() const { return nelems == 0; }
  bool is_full() const { return nelems > kLogQueueSlots - 2; }
  // Elements that still fit.
  int room() const { return kLogQueueSlots - 1 - nelems; }
  int size() const { return nelems; }

 private:
  log_queue_elem msg_queue[kLogQueueSlots];
  int readIndex = 0;
  int writeIndex = 0;
  int nelems = 0;
};

// The one shared queue between the logging threads' producers and the logging thread.
class log_msg_shared_queue {
 public:
  log_msg_shared_queue() = default;
  log_msg_shared_queue(const log_msg_shared_queue&) = delete;
  log_msg_shared_queue& operator=(const log_msg_shared_queue&) = delete;

  // Stores elem (copied; null only flushes the private queue). With private_queue
  // (the main thread, which owns it): one try of the lock, never a wait; pieces that
  // cannot go into the shared queue wait in the private one. Without (any other
  // thread): up to four tries of the lock about 10 ms apart. True when elem was
  // stored somewhere or there was nothing to store; false when it was dropped, and
  // the caller then stops sending the rest of its text.
  bool add_msg(const log_queue_elem* elem, log_msg_queue* private_queue);
  // The same for the n pieces of one text, all or none: a text is never left cut
  // after a piece that fit (its line would run into the next), nor mixed with pieces
  // of another thread's text.
  bool add_msgs(const log_queue_elem* elems, int n, log_msg_queue* private_queue);

  // The logging thread only: waits once for an element when the queue is empty, then
  // takes the oldest into elem. True when an element was taken (the caller pauses
  // about 100 ms and asks again otherwise).
  bool retrieve_msg(log_queue_elem* elem);

  // Number of elements in the shared queue (takes the lock).
  int size();

 protected:  // reachable by tests that hold the lock from outside
  log_msg_queue shared_queue;
  std::mutex mutex;
  std::condition_variable cond;
};
