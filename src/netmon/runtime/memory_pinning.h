// Keeps the module's pages in memory so that heartbeat work never waits for paging.
#pragma once

inline constexpr int kPinWarmBytes = 128000;

// Locks all current and future pages (a failure is logged) and grows the heap by
// warming 128000 bytes. Main thread at start-up.
void pin_memory();
// Does nothing: the pages stay locked until the process ends.
void unpin_memory();
