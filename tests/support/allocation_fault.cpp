/*
 * Every wrapped malloc and calloc asks fails() whether it is the allocation described by the
 * atomics that arm() filled. A match clears the armed flag, is counted and returns null; other
 * calls reach the real allocator.
 */
#include "tests/support/allocation_fault.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_calloc(std::size_t n, std::size_t size);

namespace {

std::atomic<bool> armed{false};
std::atomic<const char*> wanted_caller{nullptr};
std::atomic<std::size_t> wanted_bytes{0};
std::atomic<alloc_fault::Call> wanted_call{alloc_fault::Call::kEither};
std::atomic<int> failed{0};
thread_local bool asking = false;

// Looks up the symbol holding the return address; an address that dladdr cannot name does not
// match.
bool called_from(void* caller) {
  const char* name = wanted_caller.load();
  if (!name) return true;
  if (asking) return false;  // dladdr may allocate itself
  asking = true;
  Dl_info info{};
  bool yes = ::dladdr(caller, &info) && info.dli_sname && std::strstr(info.dli_sname, name);
  asking = false;
  return yes;
}

bool fails(alloc_fault::Call call, std::size_t bytes, void* caller) {
  if (!armed.load(std::memory_order_relaxed) || bytes != wanted_bytes.load()) return false;
  alloc_fault::Call want = wanted_call.load();
  if ((want != alloc_fault::Call::kEither && want != call) || !called_from(caller)) return false;
  // Several threads may match at once; the exchange lets just one of them fail.
  if (!armed.exchange(false)) return false;
  ++failed;
  return true;
}

}  // namespace

extern "C" void* __wrap_malloc(std::size_t size) {
  // The return address is taken here because inside fails() it would point into this wrapper.
  if (fails(alloc_fault::Call::kMalloc, size, __builtin_return_address(0))) return nullptr;
  return __real_malloc(size);
}

extern "C" void* __wrap_calloc(std::size_t n, std::size_t size) {
  // An armed size of 64 matches calloc(4, 16).
  if (fails(alloc_fault::Call::kCalloc, n * size, __builtin_return_address(0))) return nullptr;
  return __real_calloc(n, size);
}

namespace alloc_fault {

void arm(const char* caller, std::size_t bytes, Call call) {
  wanted_caller = caller;
  wanted_bytes = bytes;
  wanted_call = call;
  armed = true;
}

void disarm() {
  // Disarming comes before the count is cleared; arm() leaves the count as it is.
  armed = false;
  failed = 0;
}

int failures() { return failed.load(); }

}  // namespace alloc_fault
