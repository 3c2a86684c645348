#include "pulsard/refresh/refresh_lock.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace {

std::mutex am_group_refresh_mutex;
// The holder, so that a thread that already holds the lock is not made to wait on it.
std::atomic<std::thread::id> g_holder{};
// Nested takes by the holder (a request served while the refresh runs).
int g_depth = 0;

}  // namespace

void am_group_refresh_lock_init() {}

void am_group_refresh_lock() {
  if (g_holder.load() == std::this_thread::get_id()) {
    ++g_depth;
    return;
  }
  am_group_refresh_mutex.lock();
  g_holder.store(std::this_thread::get_id());
}

void am_group_refresh_unlock() {
  if (g_depth > 0 && g_holder.load() == std::this_thread::get_id()) {
    --g_depth;
    return;
  }
  g_holder.store(std::thread::id{});
  am_group_refresh_mutex.unlock();
}

refresh_lock_result am_group_refresh_lock_for_reader() {
  if (g_holder.load() == std::this_thread::get_id()) return refresh_lock_result::kHeldByCaller;
  am_group_refresh_mutex.lock();
  g_holder.store(std::this_thread::get_id());
  return refresh_lock_result::kLocked;
}
