// A group's queue of sticky submissions, first in first out. Each queued
// container holds one reference owned by the queue. The queue cannot change
// while it is walked (one walk at a time). Dispatch thread only.
#pragma once

#include "peergrpd/runtime/equality_sequence.h"

class PBContainer;

class PBStickyCache {
 public:
  PBStickyCache();
  // Releases every queued container; no walk may be open.
  virtual ~PBStickyCache();
  PBStickyCache(const PBStickyCache&) = delete;
  PBStickyCache& operator=(const PBStickyCache&) = delete;

  // Appends and takes a reference; a container queued already stops the daemon.
  void insert(PBContainer* pbContainer);
  // Unlinks and releases; false when the container is not queued.
  int remove(PBContainer* pbContainer);
  // Releases and removes every container, from the front.
  void deleteAll();
  bool contains(PBContainer* pbContainer) const;
  int numberOfElements() const { return pbContainerQueue.numberOfElements(); }

  // The first container or null; the walk is open even for an empty queue.
  PBContainer* initIteration();
  PBContainer* iterateNext();
  void endIteration();

 private:
  EqualitySequence pbContainerQueue;
  EqualitySequence::Cursor pbContainerQueueCursor;
  bool iterationInProgress = false;
};
