// Last-resort teardown when the test process dies of a signal: kills what runs
// in the harness's namespaces and removes their names, then lets the signal
// take its usual course. Only signals left at their default (fatal) action are
// taken over. SIGKILL cannot be caught; the stale sweep covers it.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace cluster {

// A plain record the signal handler can read without locks or allocation.
struct FatalCleanupRecord {
  static constexpr size_t kMaxNamespaces = 256;
  struct Entry {
    char path[128];  // "/run/netns/<name>"
    dev_t dev;       // namespace identity, 0 until the namespace exists
    ino_t ino;
  };
  pid_t owner = 0;         // only this process tears down (forked children skip it)
  size_t count = 0;        // entries in use; grows only after an entry is complete
  Entry entries[kMaxNamespaces];
};

// Installs the handlers (once per process) and lists `record`, which must stay
// alive and unmoved until unregistered. Thread-safe.
void register_fatal_cleanup(FatalCleanupRecord* record);

// Removes `record` from the list; after return the handler no longer reads it.
// Thread-safe.
void unregister_fatal_cleanup(FatalCleanupRecord* record);

}  // namespace cluster
