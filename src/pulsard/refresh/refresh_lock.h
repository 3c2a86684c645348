// The refresh lock: held by the main thread while a configuration refresh rebuilds
// the per-network records, and taken by whoever reads those records from another
// thread (the service-log writer copies each network's node records into the head of
// a new log file). A reader waits until the refresh lets go.
//
// A reader that runs on the thread holding the lock (the main thread writing a log
// line during the refresh, which opens a new log file) is told so instead of waiting
// for itself, and the holder may take it again. Any thread.
#pragma once

// Start-up, before any thread may take the lock; again is harmless.
void am_group_refresh_lock_init();
// The refresh (main thread): waits for a reader to finish its copy. The holder may
// take it again (each take has its release).
void am_group_refresh_lock();
void am_group_refresh_unlock();

enum class refresh_lock_result { kLocked, kHeldByCaller };

// A reader: kLocked (release with am_group_refresh_unlock) once the lock is free, or
// kHeldByCaller (this thread holds it already: read, release nothing).
refresh_lock_result am_group_refresh_lock_for_reader();

// A reader's scope.
class refresh_reader_guard {
 public:
  refresh_reader_guard() : result_(am_group_refresh_lock_for_reader()) {}
  ~refresh_reader_guard() {
    if (result_ == refresh_lock_result::kLocked) am_group_refresh_unlock();
  }
  refresh_reader_guard(const refresh_reader_guard&) = delete;
  refresh_reader_guard& operator=(const refresh_reader_guard&) = delete;

 private:
  refresh_lock_result result_;
};
