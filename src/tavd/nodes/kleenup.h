// The clean-up of a forked child before it executes a resource manager: every
// descriptor from `first` up is closed, and every signal from 1 to 63 gets its default
// disposition (an empty mask, no flags), except those of `ignore` (zero-terminated;
// numbers of 64 and above are skipped), which are ignored, and those of `keep`
// (zero-terminated) and SIGTRAP, SIGKILL and SIGSTOP, which stay as they are. Either
// list may be null. Async-signal-safe.
#pragma once

void kleenup(int first, const int* ignore, const int* keep);
