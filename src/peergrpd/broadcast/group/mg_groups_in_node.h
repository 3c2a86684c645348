// The per-node index of member records: which groups node n belongs to, and
// with which record, without walking the groups' member lists.
//
// Node numbers index a flat table of kMAX_NODES (4096) entries. Node numbers
// come from the daemon's own records here; a number outside the table is a
// fault of the daemon and stops it. Callers holding a number that came from
// outside (a sender of a message) check it first (MGGroupsInNode::ValidNode).
// The index never owns the records. Dispatch thread only.
#pragma once

#include <cstdint>

#include "peergrpd/runtime/hash_key_set.h"

class MGNodeInfo;

constexpr unsigned int kMAX_NODES = 4096;

// One node's records, keyed by group number.
class GroupsInNode {
 public:
  explicit GroupsInNode(int hashvalue);
  virtual ~GroupsInNode() = default;
  GroupsInNode(const GroupsInNode&) = delete;
  GroupsInNode& operator=(const GroupsInNode&) = delete;

  int add(MGNodeInfo* nodeInfo);
  int deleteNodeInfo(MGNodeInfo* nodeInfo);
  MGNodeInfo* locateNodeInfo(unsigned short groupNum);
  int numberOfElements() const { return hashKeySetContainer.numberOfElements(); }
  MGNodeInfo* initIteration();
  MGNodeInfo* iterateNext();
  void endIteration() {}

 private:
  HashKeySet hashKeySetContainer;
  HashKeySet::Cursor hashKeySetCursor;
  int hashValue;
};

class MGGroupsInNode {
 public:
  enum EMGLookupType { kOmitFailedNodes = 0, kDontOmitFailedNodes = 1 };

  static constexpr bool ValidNode(unsigned int nodeNum) { return nodeNum < kMAX_NODES; }

  // Enters the record in its node's index (and, unless called internally, in
  // its group's member list); false when the node already has a record of
  // that group.
  static int append(MGNodeInfo* nodeInfo, int beingCalledInternally);
  // Takes the record out of the index (and, unless called internally, out of
  // its group's member list, which frees it); false when it was not indexed.
  static int remove(MGNodeInfo* nodeInfo, int beingCalledInternally);
  // The node's record in the group; with kOmitFailedNodes null for a member
  // presumed down or a potato.
  static MGNodeInfo* lookup(unsigned short groupNum, unsigned short nodeNum,
                            EMGLookupType lookupType);
  // One walk per node at a time; a look-up on the same node moves it.
  static MGNodeInfo* initIteration(unsigned short nodeNum);
  static MGNodeInfo* iterateNext(unsigned short nodeNum);
  static void endIteration(unsigned short nodeNum);
  static void initialize();

 private:
  static GroupsInNode* tableOfGroupsInNode[kMAX_NODES];
  static int iterationInProgress[kMAX_NODES];
};
