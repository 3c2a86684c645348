/*
 * Runs a virtual method on a std::thread, with running_ and stop_ as the state shared between
 * threads. start() sets both flags before the thread exists; body() clears running_ and wakes cv_,
 * which join() relies on when the thread is detached.
 */
#include "platform/norq_base/c_runnable.h"

#include <chrono>

#include "platform/norq_base/c_exception.h"

namespace norq_base {

CRunnable::CRunnable(unsigned long stackSize, int detached, int, int) : stack_(stackSize), detached_(detached != 0) {}

CRunnable::~CRunnable() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  else if (thread_.joinable()) thread_.detach();
}

void CRunnable::start(void* argument) {
  std::lock_guard<std::mutex> lock(mu_);
  if (running_.load() || thread_.joinable()) {
    if (running_.load()) throw CException("CRunnable::start", __LINE__, __FILE__, 16);
    // The old body() has already cleared running_, its last use of mu_, so this join under the
    // lock cannot deadlock.
    thread_.join();
  }
  stop_ = false;
  running_ = true;
  thread_ = std::thread([this, argument] { body(argument); });
  tid_ = thread_.native_handle();
  if (detached_) thread_.detach();
}

void CRunnable::body(void* arg) {
  try {
    run(arg);
  } catch (...) {
    try {
      handleException(std::current_exception());
    } catch (...) {
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    running_ = false;
  }
  cv_.notify_all();
}

void CRunnable::join() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Taking the handle out lets the join happen without mu_, which body() needs to clear
    // running_.
    t.swap(thread_);
  }
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  else if (t.joinable()) t.detach();
  if (detached_) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return !running_.load(); });
  }
}

void CRunnable::syncStop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ so that waitForStop cannot test the flag, miss the wake-up and sleep on.
    stop_ = true;
  }
  cv_.notify_all();
  join();
}

bool CRunnable::waitForStop(long ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}

void CRunnable::handleException(std::exception_ptr) {}
void CRunnable::handleSyncSignals(int) {}

}  // namespace norq_base
