/*
 * Locks the process's pages and touches a block of heap in advance.
 */
#include "netmon/runtime/memory_pinning.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "netmon/runtime/nim_log.h"

void pin_memory() {
  if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) nim_logf(1, "Failed to mlockall(): %s.\n", std::strerror(errno));
  nim_logf(2, "Allocating and warming %d bytes of pinned memory.\n", kPinWarmBytes);
  // The volatile pointer keeps the compiler from dropping the allocation and the memset as unused
  // work.
  void* volatile block = std::malloc(kPinWarmBytes);
  if (block != nullptr) {
    std::memset(block, 0, kPinWarmBytes);
    std::free(block);
  }
}

void unpin_memory() {}
