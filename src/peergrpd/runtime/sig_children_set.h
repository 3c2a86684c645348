// The child records the dispatch loop waits on, keyed by process id.
//
// Does not own the records. All operations share one cursor, so a Delete or
// Locate during an iteration moves the iteration's position. Dispatch thread only.
#pragma once

#include <sys/types.h>

#include "peergrpd/runtime/hash_key_set.h"

class TSigChildren;

class SigChildrenSet {
 public:
  explicit SigChildrenSet(int hashValue);
  virtual ~SigChildrenSet();

  // False when a record with the same pid is present.
  bool Add(TSigChildren* child);
  bool Delete(TSigChildren* child);
  // False (traced) when no record has the pid.
  bool Delete(pid_t pid);
  // The record with that pid, or null.
  TSigChildren* Locate(pid_t pid);
  TSigChildren* InitIteration();
  TSigChildren* IterateNext();
  void EndIteration();
  int Count() const { return hashKeySetContainer.numberOfElements(); }

 private:
  HashKeySet hashKeySetContainer;
  HashKeySet::Cursor hashKeySetCursor;
  int hashValue;
};

// The set's functions over records (keys are the address of a record's pid).
int comparePids(void* child1, void* child2);
void* getPidKey(void* child);
int comparePidKeys(const void* key1, const void* key2);
unsigned int pidKeyHash(const void* key, int n);
