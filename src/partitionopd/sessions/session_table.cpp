#include "partitionopd/sessions/session_table.h"

namespace partop {

void SessionTable::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  slots_.assign(32, NodeSession{});
}

std::size_t SessionTable::slots() const {
  std::lock_guard<std::mutex> lock(mu_);
  return slots_.size();
}

int SessionTable::find_name(const std::string& nodeName) const {
  std::string name = fit(nodeName, kNameBytes);
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].state != kStateFree && slots_[i].nodeName == name) return static_cast<int>(i);
  return -1;
}

int SessionTable::free_slot() {
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].state == kStateFree) return static_cast<int>(i);
  std::size_t first = slots_.size();
  slots_.resize(first * 2);
  return static_cast<int>(first);
}

int SessionTable::getSessionIndex(const std::string& nodeName) const {
  std::lock_guard<std::mutex> lock(mu_);
  return find_name(nodeName);
}

int SessionTable::getFreeSessionSlot() {
  std::lock_guard<std::mutex> lock(mu_);
  return free_slot();
}

int SessionTable::claim(const std::string& nodeName, const kz_resource_handle_t& handle) {
  std::lock_guard<std::mutex> lock(mu_);
  int i = find_name(nodeName);
  if (i < 0) i = free_slot();
  NodeSession& s = slots_[static_cast<std::size_t>(i)];
  s.nodeName = fit(nodeName, kNameBytes);
  s.handle = handle;
  if (s.state == kStateFree) s.state = kStateInactive;
  return i;
}

std::vector<int> SessionTable::used() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<int> out;
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].state != kStateFree) out.push_back(static_cast<int>(i));
  return out;
}

int SessionTable::findByHandle(const kz_resource_handle_t& h) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].state != kStateFree && same_handle(slots_[i].handle, h)) return static_cast<int>(i);
  return -1;
}

int SessionTable::findMTMS(const std::string& mtm, const std::string& ms) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].state != kStateFree && slots_[i].state != kStateInactive && slots_[i].isMTMS(mtm, ms))
      return static_cast<int>(i);
  return -1;
}

int SessionTable::findMTMSLPAR(const std::string& mtm, const std::string& ms, const std::string& lpar) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (std::size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].state != kStateFree && slots_[i].isMTMSLPAR(mtm, ms, lpar)) return static_cast<int>(i);
  return -1;
}

NodeSession SessionTable::get(int i) const {
  std::lock_guard<std::mutex> lock(mu_);
  return i >= 0 && static_cast<std::size_t>(i) < slots_.size() ? slots_[i] : NodeSession{};
}

void SessionTable::update(int i, const std::function<void(NodeSession&)>& change) {
  std::lock_guard<std::mutex> lock(mu_);
  if (i >= 0 && static_cast<std::size_t>(i) < slots_.size()) change(slots_[i]);
}

void SessionTable::acquireBusy(int i, std::chrono::milliseconds step, const std::function<void()>& onWait) {
  std::unique_lock<std::mutex> lock(mu_);
  if (i < 0 || static_cast<std::size_t>(i) >= slots_.size()) return;
  while (slots_[i].busy) {
    if (onWait) {
      lock.unlock();
      onWait();
      lock.lock();
    }
    busy_cv_.wait_for(lock, step, [&] { return !slots_[i].busy; });
  }
  slots_[i].busy = true;
}

void SessionTable::releaseBusy(int i) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (i >= 0 && static_cast<std::size_t>(i) < slots_.size()) slots_[i].busy = false;
  }
  busy_cv_.notify_all();
}

}  // namespace partop
