// A group's set of broadcast containers keyed by sequence number, in ascending
// wrap-around order: the recovery cache (broadcasts not yet known to be stable)
// and the future-message cache (broadcasts received ahead of a gap).
//
// The cache holds the reference its caller took for an entry: append stores
// it, lookupAndRemove hands it back, pbs_blow_em_all_away releases it; remove
// and the destructor drop an entry without releasing. One iteration at a time,
// sharing the cursor that lookups use. Dispatch thread only.
#pragma once

#include "peergrpd/runtime/key_sorted_set.h"
#include "peergrpd/runtime/sequence_num.h"

class PBContainer;

struct PBMessageId {
  SequenceNum sequenceNum;
  PBContainer* pbContainer;
};

// 0 when equal, 1 when a is above b in wrap-around order, -1 otherwise.
int SequenceNum_Compare(void* a, void* b);
void* SequenceNum_Extract(void* entry);

class PBMessageCache {
 public:
  PBMessageCache();
  virtual ~PBMessageCache();
  PBMessageCache(const PBMessageCache&) = delete;
  PBMessageCache& operator=(const PBMessageCache&) = delete;

  // Stores the container under its number; false (traced, nothing stored)
  // when the number is present already.
  int append(SequenceNum sequenceNum, PBContainer* pbContainer);
  // Drops the entry without releasing its container.
  int remove(SequenceNum sequenceNum);
  // Removes every entry for which deletionFunction(PBMessageId*) is non-zero;
  // the function owns and frees what it accepts. Returns how many.
  int removeMultiple(int (*deletionFunction)(void*));
  // Takes the entry out; its reference passes to the caller.
  int lookupAndRemove(SequenceNum sequenceNum, PBContainer*& pbContainer);
  int lookup(SequenceNum sequenceNum, PBContainer*& pbContainer);
  // The lowest entry; a second open iteration stops the daemon.
  int initIteration(SequenceNum& sequenceNum, PBContainer*& pbContainer);
  int iterateNext(SequenceNum& sequenceNum, PBContainer*& pbContainer);
  void endIteration();
  int numberOfElements() const { return messageIdList.numberOfElements(); }

 private:
  KeySortedSet messageIdList;
  KeySortedSet::Cursor messageIdListCursor;
  bool iterationInProgress = false;
};

// The deletion function that empties a cache: releases the entry's container
// reference, frees the entry and accepts it.
int pbs_blow_em_all_away(void* pbMessageId);
