// The per-node index of pending insertions: for each node, the groups whose
// insertion list holds it, so that a crashed node leaves every pending
// insertion at once. Never owns the groups. Dispatch thread only.
#pragma once

#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/runtime/hash_key_set.h"

class MGGroup;
class TraceStream;

// One node's groups, keyed by group number.
class InsertedGroups {
 public:
  explicit InsertedGroups(int hashvalue);
  virtual ~InsertedGroups() = default;
  InsertedGroups(const InsertedGroups&) = delete;
  InsertedGroups& operator=(const InsertedGroups&) = delete;

  int add(MGGroup* group);
  int deleteGroup(MGGroup* group);
  void deleteMultipleGroups(int (*predicate)(void*));
  MGGroup* locateElement(unsigned short groupNum);
  int numberOfElements() const { return hashKeySetContainer.numberOfElements(); }
  MGGroup* initIteration();
  MGGroup* iterateNext();
  void endIteration() {}

 private:
  HashKeySet hashKeySetContainer;
  HashKeySet::Cursor hashKeySetCursor;
  int hashValue;
};

class MGInsertedGroups {
 public:
  // The GL took nodeNum into the group's insertion list.
  static void append(MGGroup* group, unsigned short nodeNum);
  // nodeNum left that insertion list.
  static void remove(MGGroup* group, unsigned short nodeNum);
  // A crashed node: taken out of every insertion list it waits in.
  static void remove(unsigned short nodeNum);
  // One line per node with pending insertions.
  static void dumpState(TraceStream& t);
  static void initialize();

 private:
  static InsertedGroups* tableOfInsertedGroups[kMAX_NODES];
  static unsigned short nodeNumToBeDeleted;
  static int removeFromInsertionList(void* group);
};
