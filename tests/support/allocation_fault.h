// One allocation made to fail on purpose, for tests of what a program does
// when memory runs out at a given place. A program that links
// ha_allocation_fault has malloc and calloc wrapped (-Wl,--wrap) and exports
// its symbols (-rdynamic), so the wrapper can tell the calling function by
// name.
#pragma once

#include <cstddef>

namespace alloc_fault {

enum class Call { kEither, kMalloc, kCalloc };

// Fails the next allocation of `bytes` bytes (for calloc, count times size)
// through `call`, made directly by a function whose symbol holds `caller` (a
// part of its mangled name; null: any caller), once; every other allocation
// goes through. Any thread may arm it; the failing allocation disarms it.
void arm(const char* caller, std::size_t bytes, Call call = Call::kEither);
// Takes an armed fault back and sets the count to 0.
void disarm();
// How many allocations were failed since the last disarm (0 or 1).
int failures();

}  // namespace alloc_fault
