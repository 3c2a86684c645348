// Maps caller objects to the 32-bit application handles the library carries.
// An object address does not fit 32 bits, so a caller registers the object,
// sends with the handle, and looks the object up again when the result comes.
// A handle is slot and generation: a stale handle (its object removed, the slot
// reused) looks up as null instead of naming the new object.
//
// Not thread-safe; used from the caller's one library thread. The table never
// owns the objects.
#pragma once

#include <cstdint>
#include <vector>

namespace kzprm {

template <typename T>
class HandleTable {
 public:
  // Registers object (not null) and returns its handle, always above 0; 0 when
  // the table is full (2^20 - 1 live objects).
  int32_t add(T* object) {
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() + 1 >= kMaxSlots) return 0;
      slot = static_cast<uint32_t>(slots_.size());
      slots_.push_back({});
    }
    Slot& s = slots_[slot];
    s.object = object;
    return handleOf(slot, s.generation);
  }

  // The object of handle, or null when the handle is not (or no longer) live.
  T* lookup(int32_t handle) const {
    const Slot* s = find(handle);
    return s ? s->object : nullptr;
  }

  // Forgets handle; a second remove, or a stale handle, does nothing.
  void remove(int32_t handle) {
    Slot* s = const_cast<Slot*>(find(handle));
    if (!s) return;
    s->object = nullptr;
    s->generation = (s->generation + 1) & kGenerationMask;
    free_.push_back(static_cast<uint32_t>(s - slots_.data()));
  }

  size_t size() const { return slots_.size() - free_.size(); }

 private:
  static constexpr uint32_t kSlotBits = 20;
  static constexpr uint32_t kMaxSlots = 1u << kSlotBits;
  static constexpr uint32_t kGenerationMask = (1u << (31 - kSlotBits)) - 1;

  struct Slot {
    T* object = nullptr;
    uint32_t generation = 0;
  };

  // Slot + 1 in the low bits so that no handle is 0.
  static int32_t handleOf(uint32_t slot, uint32_t generation) {
    return static_cast<int32_t>((generation << kSlotBits) | (slot + 1));
  }

  const Slot* find(int32_t handle) const {
    if (handle <= 0) return nullptr;
    uint32_t h = static_cast<uint32_t>(handle);
    uint32_t low = h & (kMaxSlots - 1);
    if (low == 0) return nullptr;
    uint32_t slot = low - 1;
    if (slot >= slots_.size()) return nullptr;
    const Slot& s = slots_[slot];
    if (!s.object || s.generation != (h >> kSlotBits)) return nullptr;
    return &s;
  }

  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
};

}  // namespace kzprm
