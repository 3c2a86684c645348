/*
 * Serves small records from per-pool free lists that are threaded through the unused elements
 * themselves. alloc_element cuts a new chunk when its list is empty, free_element pushes an
 * element back, and both publish the counts. The first chunk fixes the element size, so a size has
 * to be set before it.
 */
#include "tavd/alloc/pools.h"

#include <cstring>

#include "tavd/alloc/memory.h"
#include "tavd/core/counters.h"
#include "tavd/core/work_queues.h"
#include "tavd/log/log.h"

namespace {

struct FreeElem {
  FreeElem* next;
};

struct Pool {
  const char* id;
  std::size_t size;
  std::uint32_t per_chunk;
  FreeElem* free = nullptr;
  std::uint32_t allocated = 0, free_count = 0;
};

// Indexed by tavd_pool, so the rows must keep that enum's order.
Pool g_pools[POOL_COUNT] = {
    {"gqe0", sizeof(routing_elem), 16}, {"rsn0", 64, 127}, {"rhcb", 64, 127}, {"pma0", 64, 16},
    {"cpa0", 64, 16},                   {"erb0", 64, 127}, {"nrr0", 64, 16},  {"nnb0", 64, 64}};

// A chunk begins with the pool's id word, the element size and the count.
constexpr std::size_t kChunkHead = 16;

// The pool's elements made and free in the daemon counters.
void publish(int pool) {
  const Pool& p = g_pools[pool];
  // The two counters of a pool are neighbours: pool 2 uses 68 and 69.
  daemon_cntrs[CNT_GQ_ELEMS + 2 * pool].store(static_cast<std::int32_t>(p.allocated), std::memory_order_relaxed);
  daemon_cntrs[CNT_FREE_GQ_ELEMS + 2 * pool].store(static_cast<std::int32_t>(p.free_count), std::memory_order_relaxed);
}

}  // namespace

void pool_fit_element(int pool, std::size_t size) {
  TAVD_ASSERT(pool >= 0 && pool < POOL_COUNT, pool, 0, "pool_fit_element");
  Pool& p = g_pools[pool];
  // A smaller record fits as it is, even when the pool is already in use.
  if (size <= p.size) return;
  TAVD_ASSERT(p.allocated == 0, pool, static_cast<long>(size), "a larger record for a pool in use");
  p.size = size;
}

void pool_set_element_size(int pool, std::size_t size) {
  TAVD_ASSERT(pool >= 0 && pool < POOL_COUNT, pool, 0, "pool_set_element_size");
  Pool& p = g_pools[pool];
  TAVD_ASSERT(p.allocated == 0, pool, static_cast<long>(p.allocated), "pool already in use");
  // A free element has to have room for the list link.
  p.size = size < sizeof(FreeElem) ? sizeof(FreeElem) : size;
}

void* alloc_element(int pool) {
  TAVD_ASSERT(pool >= 0 && pool < POOL_COUNT, pool, POOL_COUNT, "alloc_element");
  Pool& p = g_pools[pool];
  if (!p.free) {
    // Rounding up to 16 keeps each element as well aligned as the chunk: 40 bytes take 48, 64 stay
    // 64.
    std::size_t esize = (p.size + 15) & ~std::size_t{15};
    auto* chunk = static_cast<std::uint8_t*>(tavd_malloc(kChunkHead + esize * p.per_chunk));
    std::memcpy(chunk, p.id, 4);
    std::uint32_t s = static_cast<std::uint32_t>(esize), n = p.per_chunk;
    std::memcpy(chunk + 4, &s, 4);
    std::memcpy(chunk + 8, &n, 4);
    for (std::uint32_t i = 0; i < p.per_chunk; ++i) {
      auto* e = reinterpret_cast<FreeElem*>(chunk + kChunkHead + esize * i);
      e->next = p.free;
      p.free = e;
    }
    p.allocated += p.per_chunk;
    p.free_count += p.per_chunk;
  }
  FreeElem* e = p.free;
  p.free = e->next;
  --p.free_count;
  publish(pool);
  // This also wipes the free-list link.
  std::memset(e, 0, p.size);
  return e;
}

void free_element(int pool, void* element) {
  TAVD_ASSERT(pool >= 0 && pool < POOL_COUNT, pool, POOL_COUNT, "free_element");
  if (!element) return;
  Pool& p = g_pools[pool];
  auto* e = static_cast<FreeElem*>(element);
  // The link overwrites the start of the record at once. The element must come from this same pool
  // and be returned only once, as nothing here checks either.
  e->next = p.free;
  p.free = e;
  ++p.free_count;
  publish(pool);
}

std::uint32_t pool_allocated(int pool) { return pool >= 0 && pool < POOL_COUNT ? g_pools[pool].allocated : 0; }
std::uint32_t pool_free(int pool) { return pool >= 0 && pool < POOL_COUNT ? g_pools[pool].free_count : 0; }
