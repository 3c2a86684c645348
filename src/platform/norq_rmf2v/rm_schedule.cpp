/*
 * Runs timed operations on one thread, which shares a handle-keyed map with its callers under a
 * mutex. Adding an operation wakes the thread; it picks the earliest entry, waits until that is
 * due, takes it out of the map and runs it with the mutex released. A periodic operation then goes
 * back, unless it was removed meanwhile, threw, or the schedule is stopping. Removal thus has two
 * cases: erase a waiting entry, or mark the running one.
 */
#include "platform/norq_rmf2v/rm_schedule.h"

#include <exception>

#include "platform/norq_rmf2v/rm_internal.h"

namespace norq_rmf2v {

namespace {
bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
}  // namespace

// thread_ is the last member declared, so the mutex, map and flags that loop uses are built before
// it starts.
RMSchedule::RMSchedule() : thread_([this] { loop(); }) {}

RMSchedule::~RMSchedule() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }
}

void RMSchedule::getCurrentTime(timespec* now) { ::clock_gettime(CLOCK_REALTIME, now); }

timespec RMSchedule::after(unsigned ms) {
  timespec t;
  getCurrentTime(&t);
  t.tv_sec += ms / 1000;
  t.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  // Both nanosecond parts are below one second, so one carry is enough: 2500 ms added to 10 s
  // 700000000 ns gives 12 s 1200000000 ns, then 13 s 200000000 ns.
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

RMScheduleHandle RMSchedule::add(Op op) {
  RMScheduleHandle h;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Handles start at 1, because 0 in running_ means that nothing runs.
    h = ++next_;
    ops_.emplace(h, std::move(op));
  }
  cv_.notify_all();
  return h;
}

RMScheduleHandle RMSchedule::addOperation(const char* name, Function fn, void* argument, const timespec& when) {
  Op op;
  op.name = name ? name : "";
  op.fn = fn;
  op.arg = argument;
  op.when = when;
  return add(std::move(op));
}

RMScheduleHandle RMSchedule::addOperation(const char* name, Function fn, void* argument, unsigned periodMs) {
  Op op;
  op.name = name ? name : "";
  op.fn = fn;
  op.arg = argument;
  // A period of 0 marks a one-shot in Op, so a request for 0 ms becomes 1 ms.
  op.period = periodMs ? periodMs : 1;
  op.when = after(op.period);
  return add(std::move(op));
}

RMScheduleHandle RMSchedule::addOperation(const char* name, RMCallback* cb, void* argument, const timespec& when) {
  Op op;
  op.name = name ? name : "";
  op.cb = cb;
  op.arg = argument;
  op.when = when;
  return add(std::move(op));
}

RMScheduleHandle RMSchedule::addOperation(const char* name, RMCallback* cb, void* argument, unsigned periodMs) {
  Op op;
  op.name = name ? name : "";
  op.cb = cb;
  op.arg = argument;
  op.period = periodMs ? periodMs : 1;
  op.when = after(op.period);
  return add(std::move(op));
}

int RMSchedule::removeOperation(RMScheduleHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  // The running operation is already out of ops_, so this flag is what keeps loop from putting it
  // back.
  if (handle != 0 && handle == running_) {
    running_removed_ = true;
    return 0;
  }
  return ops_.erase(handle) ? 0 : -1;
}

int RMSchedule::removeOperationWait(RMScheduleHandle handle) {
  std::unique_lock<std::mutex> lock(mu_);
  if (handle == 0 || handle != running_) return ops_.erase(handle) ? 0 : -1;
  running_removed_ = true;
  if (thread_.get_id() == std::this_thread::get_id()) return 0;
  ended_cv_.wait(lock, [&] { return running_ != handle; });
  return 0;
}

unsigned RMSchedule::pendingCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<unsigned>(ops_.size());
}

void RMSchedule::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    if (ops_.empty()) {
      cv_.wait(lock);
      continue;
    }
    // The map is ordered by handle, not by time, hence the full scan; on equal times the strict
    // comparison keeps the lower handle.
    auto first = ops_.begin();
    for (auto it = ops_.begin(); it != ops_.end(); ++it)
      if (before(it->second.when, first->second.when)) first = it;
    timespec now;
    getCurrentTime(&now);
    if (before(now, first->second.when)) {
      // Wait for the earliest, at most a second at a time (the clock may be set).
      long long ns = (first->second.when.tv_sec - now.tv_sec) * 1000000000LL + (first->second.when.tv_nsec - now.tv_nsec);
      cv_.wait_for(lock, std::chrono::nanoseconds(std::min(ns, 1000000000LL)));
      continue;
    }
    RMScheduleHandle h = first->first;
    Op op = first->second;
    ops_.erase(first);
    running_ = h;
    running_removed_ = false;
    lock.unlock();
    try {
      if (op.cb) op.cb->callback(op.arg);
      else if (op.fn) op.fn(op.arg);
    } catch (const std::exception& e) {
      rm_trace(1, "timed operation %s ended with an exception (not run again): %s", op.name.c_str(), e.what());
      op.period = 0;
    } catch (...) {
      rm_trace(1, "timed operation %s ended with an exception (not run again)", op.name.c_str());
      op.period = 0;
    }
    lock.lock();
    if (op.period && !running_removed_ && !stop_) {
      // Counted from the end of the run: a 100 ms operation that takes 30 ms starts about every
      // 130 ms. It keeps its handle, so the caller can still remove it.
      op.when = after(op.period);
      ops_.emplace(h, std::move(op));
    }
    running_ = 0;
    ended_cv_.notify_all();
  }
}

}  // namespace norq_rmf2v
