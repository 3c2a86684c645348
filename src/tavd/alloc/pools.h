// Pools of fixed-size elements for frequently used small records; chunks are
// never returned to the system. Each pool's elements made and free are the
// daemon counters 64 + 2 * pool and 65 + 2 * pool of the status report. Main
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

enum tavd_pool {
  POOL_GQE = 0,  // 'gqe0' queue elements (routing queue)
  POOL_RSN = 1,  // 'rsn0' search-tree nodes
  POOL_RHCB = 2, // 'rhcb' resource handle control blocks (rsrc_handle_cb)
  POOL_PMA = 3,  // 'pma0' peer message anchors (a node's peer_link)
  POOL_CPA = 4,  // 'cpa0' cached persistent attribute values (cached_pattr)
  POOL_ERB = 5,  // 'erb0' event-to-resource links (event_rsrc_cb)
  POOL_NRR = 6,  // 'nrr0' references of the no-good resource handle lists (ng_rh_ref)
  POOL_NNB = 7,  // 'nnb0' node-name bindings
  POOL_COUNT = 8,
};

// Sets a pool's element size before its first element is taken (the parts
// that own the records call it at start-up; the default is 64 bytes, and a
// queue element is a routing_elem).
void pool_set_element_size(int pool, std::size_t size);
// A zeroed element; a pool number beyond the table is an assertion.
void* alloc_element(int pool);
void free_element(int pool, void* element);
// Elements allocated and free, for the status report.
std::uint32_t pool_allocated(int pool);
std::uint32_t pool_free(int pool);

// The element size a pool must have for a record: set before the pool's first
// element (a larger record later is an assertion).
void pool_fit_element(int pool, std::size_t size);

// A record of a class with members of their own, built in a pool element and
// destroyed back into it.
template <typename T>
T* pool_new(int pool) {
  pool_fit_element(pool, sizeof(T));
  static_assert(alignof(T) <= 16, "pool elements are aligned to 16 bytes");
  return new (alloc_element(pool)) T();
}
template <typename T>
void pool_delete(int pool, T* record) {
  if (!record) return;
  record->~T();
  free_element(pool, record);
}
