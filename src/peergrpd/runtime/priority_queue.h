// A binary min-heap of timer jobs, earliest due time (then creation counter)
// first. Each job records its position, so cancelling needs no search.
//
// The capacity starts at 10 and doubles when full, up to 65535 jobs; a job
// beyond that ends the daemon as exhausted memory does. Dispatch thread only.
#pragma once

#include <cstdint>

class DelayedJob;
class TraceStream;

class PriorityQueue {
 public:
  static constexpr std::uint16_t INIT_QUEUE_SIZE = 10;
  static constexpr std::uint16_t kMaxElements = 0xFFFF;
  // The position of a job that is in no heap.
  static constexpr std::uint16_t kNotQueued = 0xFFFF;

  constexpr PriorityQueue() = default;
  ~PriorityQueue();
  PriorityQueue(const PriorityQueue&) = delete;
  PriorityQueue& operator=(const PriorityQueue&) = delete;

  // Queues the job. A full heap is traced at error level and handed to the
  // memory handler (bad_alloc without one): it never returns refused.
  void add(DelayedJob& job);
  // Takes the job at position i out of the heap.
  void remove(std::uint16_t i);
  // Takes the job out when it is queued here; otherwise nothing.
  void erase(DelayedJob& job);
  // The earliest job, or null.
  DelayedJob* min() const { return noElements ? queue[0].job : nullptr; }
  void store(std::uint16_t i, DelayedJob* job);
  bool holds(const DelayedJob& job) const;

  std::uint16_t size() const { return noElements; }
  std::uint16_t capacity() const { return maxElements; }

  // "{noElements=n,maxElements=m" and one line per position, then "\n}".
  void print(TraceStream& ts) const;

 private:
  // A job with a copy of its ordering key: sifting compares the copies and
  // touches no job. A queued job's due time and creation counter change only
  // by leaving the heap and coming back (reschedule).
  struct Slot {
    std::uint32_t sec;
    std::uint32_t usec;
    std::uint32_t pico;
    DelayedJob* job;
    bool operator<(const Slot& o) const {
      if (sec != o.sec) return sec < o.sec;
      if (usec != o.usec) return usec < o.usec;
      return pico < o.pico;
    }
  };
  static Slot slotOf(DelayedJob* job);
  void place(std::uint16_t i, const Slot& slot);
  void checkInvariant() const;

  std::uint16_t maxElements = 0;
  Slot* queue = nullptr;
  std::uint16_t noElements = 0;
};
