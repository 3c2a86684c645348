#include "hb_common/util/counted_alloc.h"

#include <cstdlib>

#include "hb_common/util/fatal.h"

std::atomic<long> memchunks{0};

namespace {
std::atomic<pin_new_data_fn> g_pin_hook{nullptr};
}

void set_pin_new_data_hook(pin_new_data_fn fn) { g_pin_hook.store(fn); }

void* counted_block_alloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  PULSAR_ASSERT(p != nullptr);
  memchunks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void counted_block_free(void* p) {
  if (p == nullptr) return;
  std::free(p);
  memchunks.fetch_sub(1, std::memory_order_relaxed);
}

void cpp_malloc(void** result, int size, const char* /*tag*/) {
  if (size <= 0) {
    *result = nullptr;
    return;
  }
  void* p = counted_block_alloc(static_cast<std::size_t>(size));
  if (pin_new_data_fn pin = g_pin_hook.load()) pin(p, size);
  *result = p;
}

void ccst_free(void* p) { counted_block_free(p); }
void my_free(void* p) { counted_block_free(p); }
