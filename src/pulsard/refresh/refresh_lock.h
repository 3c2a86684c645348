// The refresh lock: held by the main thread while a configuration refresh rebuilds
// the per-network records, and taken by whoever reads those records from another
// thread (the service-log writer copies each network's node records into the head of
// a new log file).
//
// Nobody waits for it without a bound: a reader gives up after the time it names and
// does without the records, and a reader that runs on the thread holding the lock
// (the main thread writing a log line during the refresh) is told so instead of
// waiting for itself. Any thread.
#pragma once

#include <chrono>

// Start-up, before any thread may take the lock; again is harmless.
void am_group_refresh_lock_init();
// The refresh (main thread): waits for a reader to finish its copy. The holder may
// take it again (each take has its release).
void am_group_refresh_lock();
void am_group_refresh_unlock();

enum class refresh_lock_result { kLocked, kHeldByCaller, kBusy };

// A reader: kLocked (release with am_group_refresh_unlock), kHeldByCaller (this
// thread holds it already: read, release nothing), or kBusy after waiting bound.
refresh_lock_result am_group_refresh_lock_for_reader(std::chrono::milliseconds bound);

// A reader's scope: ok() when the records may be read.
class refresh_reader_guard {
 public:
  explicit refresh_reader_guard(std::chrono::milliseconds bound = std::chrono::milliseconds(2000))
      : result_(am_group_refresh_lock_for_reader(bound)) {}
  ~refresh_reader_guard() {
    if (result_ == refresh_lock_result::kLocked) am_group_refresh_unlock();
  }
  refresh_reader_guard(const refresh_reader_guard&) = delete;
  refresh_reader_guard& operator=(const refresh_reader_guard&) = delete;
  bool ok() const { return result_ != refresh_lock_result::kBusy; }

 private:
  refresh_lock_result result_;
};
