// Objects named across the library boundary by a number: the low 16 bits an
// index into the table, the high 16 bits the slot's generation (1..65535),
// so a number whose object ended is refused even when its slot is reused.
// Lookups hand out shared ownership, so an object may be used after the
// table's lock is released. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kzsec {

template <class T>
class HandleTable {
 public:
  static constexpr std::size_t kMaxSlots = 65535;

  // The object's number, or 0 when the table is full.
  std::uint32_t add(std::shared_ptr<T> obj) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t i = 0;
    while (i < slots_.size() && slots_[i].obj) ++i;
    if (i == slots_.size()) {
      if (slots_.size() >= kMaxSlots) return 0;
      slots_.push_back({});
    }
    Slot& s = slots_[i];
    s.generation = static_cast<std::uint16_t>(s.generation == 0xFFFF ? 1 : s.generation + 1);
    s.obj = std::move(obj);
    return (std::uint32_t{s.generation} << 16) | static_cast<std::uint32_t>(i);
  }

  std::shared_ptr<T> find(std::uint32_t handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Slot* s = slot(handle);
    return s ? s->obj : nullptr;
  }

  // Takes the object out of the table; null for an unknown number.
  std::shared_ptr<T> remove(std::uint32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* s = const_cast<Slot*>(slot(handle));
    if (!s) return nullptr;
    return std::move(s->obj);
  }

  std::size_t live() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const Slot& s : slots_) n += s.obj != nullptr;
    return n;
  }

 private:
  struct Slot {
    std::uint16_t generation = 0;
    std::shared_ptr<T> obj;
  };
  const Slot* slot(std::uint32_t handle) const {
    std::size_t i = handle & 0xFFFF;
    std::uint16_t gen = static_cast<std::uint16_t>(handle >> 16);
    if (gen == 0 || i >= slots_.size() || slots_[i].generation != gen || !slots_[i].obj) return nullptr;
    return &slots_[i];
  }

  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
};

}  // namespace kzsec
