// One-shot timer table of the topology daemon and of the interface modules.
//
// A binary min-heap of pending calls ordered by absolute expiry, driven by its owner's
// loop: ask time_until_next_event, wait, then execute_events. The table never reads a
// clock itself; the daemon and the modules pass times of the monotonic clock, so a
// change of the time of day does not move the entries (readjust_backward stays for
// owners that keep wall-clock entries). Each table belongs to one thread; no lock.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <string>

// Entry identifiers: never 0, handed out in increasing order, kept on reschedule.
using timer_id_t = std::uint32_t;

using timer_function_t = void (*)(void*);

struct timer_entry {
  timer_id_t id;
  timeval exp_time;           // absolute expiry
  timer_function_t function;  // may be null
  void* parameter;            // passed to the function
};

// Counted allocation of the table's memory (counts in memchunks).
void* Timer_malloc(std::size_t size);
void Timer_free(void* p);

class Timer {
 public:
  // Room for n entries (10 when n is below 10), growing by doubling; the next id is 1
  // and the default interval 5 s.
  explicit Timer(int n);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Runs function(parameter) once, when the table is driven at a time strictly later
  // than when; returns the new entry's id.
  timer_id_t schedule(timer_function_t function, void* parameter, timeval when);
  // The same at now + delay.
  timer_id_t delta_schedule(timer_function_t function, void* parameter, timeval now, timeval delay);

  // Moves a pending entry to when, keeping its id; an unknown id is ignored.
  void reschedule(timer_id_t id, timeval when);
  // Removes a pending entry; an unknown id (also 0) is ignored.
  void unschedule(timer_id_t id);
  // Whether an entry with that id is pending (false for 0).
  bool is_scheduled(timer_id_t id) const;

  // Subtracts delta from every expiry, never below 0 s.
  void readjust_backward(timeval delta);

  // wait := expiry of the earliest entry minus now (0 when already due), or the
  // default interval when the table is empty.
  void time_until_next_event(timeval now, timeval& wait) const;
  void set_default_time(timeval t) { default_interval = t; }

  // Runs, in heap order, every entry expiring strictly before now. Each entry is
  // removed before its function is called, so a function may schedule, reschedule or
  // unschedule entries of this table (an entry it schedules in the past runs in the
  // same call).
  void execute_events(timeval now);

  // A textual table: "Number of entries: %d [ max: %d ]" and rows of index, id,
  // expiry seconds and microseconds, function and parameter, one column per entry.
  std::string dump() const;

  int entries() const { return num_entries; }
  int capacity() const { return max_num_entries; }
  // The entry at heap position i (0 is the earliest); for inspection only.
  const timer_entry& entry_at(int i) const { return calendar[i]; }

 protected:
  timer_id_t next_id;  // the next identifier to hand out

 private:
  timer_id_t take_id();
  void add_entry(const timer_entry& e);
  void delete_entry(int i);
  void move_up(int i, const timer_entry& e);
  void move_down(int i, const timer_entry& e);
  int find(timer_id_t id) const;

  timer_entry* calendar;
  int max_num_entries;
  int num_entries;
  timeval default_interval;
  bool wrapped = false;  // ids wrapped once: skip ids still pending
};
