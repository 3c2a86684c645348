// Counted allocation of the topology daemon and its interface modules.
//
// Every block handed out here is counted in memchunks (the daemon reports the count
// so that a leak shows up over time) and offered to memory pinning, which locks it in
// memory while data pinning is requested. Callers have no failure path: a failed
// allocation is a fatal stop.
#pragma once

#include <atomic>
#include <cstddef>

// Live blocks handed out by cpp_malloc, nim_comm_malloc and Timer_malloc; any thread.
extern std::atomic<long> memchunks;

// Offered every new block with its size; installed by the pinning code at start-up
// (before other threads run). Null (the default) means no pinning.
using pin_new_data_fn = void (*)(void* block, int size);
void set_pin_new_data_hook(pin_new_data_fn fn);

// *result := a new uninitialised block of size bytes, counted and offered for
// pinning; null (not counted) for a size of 0 or below. tag names the caller for
// diagnostics and is not stored. Any thread; stops the process when memory is out.
void cpp_malloc(void** result, int size, const char* tag);

// Releases a block from cpp_malloc (null accepted) and counts it down. Any thread.
void ccst_free(void* p);
void my_free(void* p);

// The counting core shared with the module-protocol and timer allocators: a new
// counted block (never null; fatal stop when out of memory) and its release.
void* counted_block_alloc(std::size_t size);
void counted_block_free(void* p);
