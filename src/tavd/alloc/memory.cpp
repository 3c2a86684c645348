/*
 * Wraps the C allocator so that a null result means failure and, in the checked variants, ends in
 * an assertion; two comparison functions for sorted ids follow.
 */
#include "tavd/alloc/memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tavd/log/log.h"

// A size of 0 becomes 1, because malloc(0) may return null without having failed.
void* tavd_malloc_no_err_chk(std::size_t size) { return std::malloc(size ? size : 1); }

void* tavd_malloc(std::size_t size) {
  void* p = tavd_malloc_no_err_chk(size);
  if (!p) log_assert(TAVD_HERE, static_cast<long>(size), 0, "malloc");
  return p;
}

void* tavd_malloc_clear(std::size_t size) {
  void* p = std::calloc(1, size ? size : 1);
  if (!p) log_assert(TAVD_HERE, static_cast<long>(size), 0, "calloc");
  return p;
}

// On failure the old block stays valid and still belongs to the caller.
void* tavd_realloc_no_err_chk(void* block, std::size_t size) { return std::realloc(block, size ? size : 1); }

void* tavd_realloc(void* block, std::size_t size) {
  void* p = tavd_realloc_no_err_chk(block, size);
  if (!p) log_assert(TAVD_HERE, static_cast<long>(size), 0, "realloc");
  return p;
}

void* tavd_realloc_clear(void* block, std::size_t new_size, std::size_t old_size) {
  auto* p = static_cast<std::uint8_t*>(tavd_realloc(block, new_size));
  if (new_size > old_size) std::memset(p + old_size, 0, new_size - old_size);
  return p;
}

void tavd_free(void* block) { std::free(block); }

int tavd_cmp_uint16(const void* a, const void* b) {
  std::uint16_t x, y;
  std::memcpy(&x, a, 2);
  std::memcpy(&y, b, 2);
  return x < y ? -1 : x > y;
}

int tavd_cmp_attr_id(const void* a, const void* b) {
  std::int32_t x, y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  // Comparing instead of subtracting avoids signed overflow, as between -2147483648 and 1.
  return x < y ? -1 : x > y;
}
