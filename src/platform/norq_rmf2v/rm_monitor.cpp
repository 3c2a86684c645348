/*
 * Runs one thread that samples dynamic attributes at their intervals. Registrations sit in a map
 * under a mutex; the thread scans it, collects the ids that are due, reserves their resources
 * through the class and reports them with the mutex released. Registering wakes the thread, so a
 * new short interval does not wait for the current sleep to end.
 */
#include "platform/norq_rmf2v/rm_monitor.h"

#include <chrono>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_internal.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"

namespace norq_rmf2v {

namespace {
long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

RMMonitor::RMMonitor(RMRccp* rccp) : rccp_(rccp) {
  if (rccp_) rccp_->monitor_ = this;
  thread_ = std::thread([this] { loop(); });
}

RMMonitor::~RMMonitor() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the mutex, or the thread could test stop_ just before and then sleep through the
    // notify.
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (rccp_ && rccp_->monitor_ == this) rccp_->monitor_ = nullptr;
}

void RMMonitor::registerAttr(RMRcp* rcp, unsigned intervalSeconds, rm_attribute_id_t id, int) {
  if (!rcp || intervalSeconds == 0)
    throw norq_rmf::RMOperError("RMMonitor::register", __LINE__, __FILE__, "register", EINVAL);
  // A class without dynamic resource definitions takes any id, as there is nothing to check it
  // against.
  if (rccp_ && rccp_->dynAttrCount(true) && !rccp_->dynAttrDef(id, true))
    throw norq_rmf::RMOperError("RMMonitor::register", __LINE__, __FILE__, "register", ENOENT);
  {
    std::lock_guard<std::mutex> lock(mu_);
    regs_[rcp][id] = Entry{intervalSeconds, now_ms() + 1000LL * intervalSeconds};
  }
  cv_.notify_all();
}

void RMMonitor::unregisterAttr(RMRcp* rcp, rm_attribute_id_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = regs_.find(rcp);
  if (it == regs_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) regs_.erase(it);
}

void RMMonitor::unregisterAll(RMRcp* rcp) {
  std::lock_guard<std::mutex> lock(mu_);
  regs_.erase(rcp);
}

unsigned RMMonitor::registeredCount(RMRcp* rcp) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = regs_.find(rcp);
  return it == regs_.end() ? 0 : static_cast<unsigned>(it->second.size());
}

void RMMonitor::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    long long now = now_ms(), next = now + 1000;
    std::vector<std::pair<RMRcp*, std::vector<rm_attribute_id_t>>> due;
    for (auto& [rcp, ids] : regs_) {
      std::vector<rm_attribute_id_t> d;
      for (auto& [id, e] : ids) {
        if (e.due_ms <= now) {
          d.push_back(id);
          // Counted from this scan and not from the old due time, so a late thread does not catch
          // up in a burst: interval 5, due at 10000, scanned at 10040, next due at 15040.
          e.due_ms = now + 1000LL * e.interval;
        }
        next = std::min(next, e.due_ms);
      }
      if (!d.empty()) due.emplace_back(rcp, std::move(d));
    }
    if (due.empty()) {
      // Sleeps until the earliest due time, but no less than 10 ms and no more than a second.
      cv_.wait_for(lock, std::chrono::milliseconds(std::max(10LL, next - now)));
      continue;
    }
    // Reserve under the monitor's lock (a resource unregisters itself before it
    // goes), report without it.
    std::vector<std::pair<RMRcp*, std::vector<rm_attribute_id_t>>> reserved;
    for (auto& [rcp, ids] : due)
      if (rccp_ && rccp_->reserveRcp(rcp)) reserved.emplace_back(rcp, ids);
    lock.unlock();
    for (auto& [rcp, ids] : reserved) {
      try {
        rcp->reportDynAttributeValues(ids.data(), static_cast<unsigned>(ids.size()), nullptr);
      } catch (const std::exception& e) {
        rm_trace(1, "a monitor report ended with an exception: %s", e.what());
      } catch (...) {
      }
      rcp->unreserve();
    }
    lock.lock();
  }
}

}  // namespace norq_rmf2v
