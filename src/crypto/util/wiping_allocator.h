// An allocator that wipes memory before giving it back, for containers that
// hold key material (their storage moves on growth, and the old block must
// not keep a copy).
#pragma once

#include <stddef.h>

#include <memory>

#include "crypto/util/wipe.h"

namespace ha::crypto {

template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U> &) {}
  T *allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T *p, size_t n) {
    wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U> &) const {
    return true;
  }
};

}  // namespace ha::crypto
