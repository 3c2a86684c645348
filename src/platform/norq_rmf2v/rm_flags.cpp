/*
 * Keeps attribute ids as bits in vectors that grow on demand, so an id past the end simply reads
 * as off. Slots live in a map from id to an offset and type pair. Every operation touches these
 * containers only under the one mutex, and the helpers lock it themselves, so none may call
 * another while holding it.
 */
#include "platform/norq_rmf2v/rm_flags.h"

namespace norq_rmf2v {

void RMAttrFlags::set(std::vector<bool>& v, int id) {
  // Checked before the resize: a stray id can't grow the vector beyond 65536 bits.
  if (id < 0 || id > 0xFFFF) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (v.size() <= static_cast<size_t>(id)) v.resize(static_cast<size_t>(id) + 1, false);
  v[static_cast<size_t>(id)] = true;
}

bool RMAttrFlags::turnOn(std::vector<bool>& v, int id) {
  if (id < 0 || id > 0xFFFF) return false;
  std::lock_guard<std::mutex> lock(mu_);
  // Id 9 on an empty vector makes 10 bits, with 0 to 8 off.
  if (v.size() <= static_cast<size_t>(id)) v.resize(static_cast<size_t>(id) + 1, false);
  bool was = v[static_cast<size_t>(id)];
  v[static_cast<size_t>(id)] = true;
  // Of two threads switching the same id on, just one gets true.
  return !was;
}

bool RMAttrFlags::turnOff(std::vector<bool>& v, int id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (id < 0 || static_cast<size_t>(id) >= v.size() || !v[static_cast<size_t>(id)]) return false;
  v[static_cast<size_t>(id)] = false;
  return true;
}

void RMAttrFlags::clear(std::vector<bool>& v, int id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (id >= 0 && static_cast<size_t>(id) < v.size()) v[static_cast<size_t>(id)] = false;
}

bool RMAttrFlags::test(const std::vector<bool>& v, int id) const {
  std::lock_guard<std::mutex> lock(mu_);
  return id >= 0 && static_cast<size_t>(id) < v.size() && v[static_cast<size_t>(id)];
}

// Drops the slot offsets without handing them out; a caller that still needs them calls
// takeAllSlots first.
void RMAttrFlags::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  notified_.clear();
  monitored_.clear();
  slots_.clear();
}

void RMAttrFlags::setSlot(int id, std::uint64_t offset, std::uint32_t type) {
  std::lock_guard<std::mutex> lock(mu_);
  slots_[id] = {offset, type};
}

std::uint64_t RMAttrFlags::slot(int id, std::uint32_t* type) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = slots_.find(id);
  if (it == slots_.end()) return 0;
  // Without a slot, *type keeps the caller's value.
  if (type) *type = it->second.second;
  return it->second.first;
}

std::uint64_t RMAttrFlags::takeSlot(int id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = slots_.find(id);
  if (it == slots_.end()) return 0;
  std::uint64_t off = it->second.first;
  // Found and erased under one lock, so no two callers get the same offset to free.
  slots_.erase(it);
  return off;
}

std::vector<std::uint64_t> RMAttrFlags::takeAllSlots() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::uint64_t> out;
  for (auto& s : slots_) out.push_back(s.second.first);
  slots_.clear();
  return out;
}

}  // namespace norq_rmf2v
