// Pools of fixed-size elements for frequently used small records; chunks are
// never returned to the system. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>

enum tavd_pool {
  POOL_GQE = 0,  // 'gqe0' queue elements (routing queue)
  POOL_RSN = 1,  // 'rsn0' search-tree nodes
  POOL_RHCB = 2, // 'rhcb' resource handle control blocks
  POOL_PMA = 3,  // 'pma0' peer message anchors
  POOL_CPA = 4,  // 'cpa0' cached persistent attribute values
  POOL_ERB = 5,  // 'erb0' event-to-resource links
  POOL_NRR = 6,  // 'nrr0' queued node-group resource handles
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
