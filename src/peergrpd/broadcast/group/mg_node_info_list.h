// The ordered member list of a metagroup. Members are only appended, never
// reordered, so the first member is the longest-standing one and the group
// leader. The list owns its records and keeps them in step with the per-node
// index (MGGroupsInNode): whichever side is called from outside calls the
// other with beingCalledInternally set.
//
// One iteration at a time; code that may run inside an open iteration uses
// firstElementWithProperty or backs the cursor up and restores it.
// Dispatch thread only.
#pragma once

#include <cstdint>

#include "peergrpd/runtime/equality_sequence.h"

class MGNodeInfo;
class TraceStream;

// A saved iteration of a member list.
struct NodeInfoListCursor {
  EqualitySequence::Cursor seqCursor;
  bool iterInProgress = false;
  void invalidate() {
    seqCursor.invalidate();
    iterInProgress = false;
  }
};

// Accepts every record.
int alwaysTrueProperty(void* nodeInfo);

class MGNodeInfoList {
 public:
  MGNodeInfoList();
  // Frees every record (taking each out of the node index); tells the
  // broadcast layer nothing.
  virtual ~MGNodeInfoList();
  MGNodeInfoList(const MGNodeInfoList&) = delete;
  MGNodeInfoList& operator=(const MGNodeInfoList&) = delete;

  // Adds at the end (a record already listed is traced, not added twice) and,
  // unless called internally, enters it in the node index.
  void append(MGNodeInfo* node, bool beingCalledInternally);
  // Reports the leaving member to the broadcast layer where it must know,
  // takes it out of the list (and the index unless called internally) and
  // frees it; false, record kept, when it is not listed.
  bool remove(MGNodeInfo* node, bool beingCalledInternally);
  // Removes and frees every record the predicate accepts, in list order.
  void removeMultiple(int (*deletionFunction)(void*));

  MGNodeInfo* initIteration();
  MGNodeInfo* iterateNext();
  void endIteration();
  void backupIterationCursor(NodeInfoListCursor& cursor);
  void restoreIterationCursor(const NodeInfoListCursor& cursor);

  std::uint32_t numberOfElements() const {
    return static_cast<std::uint32_t>(nodeInfoList.numberOfElements());
  }
  // The first record the function accepts; walks with its own cursor.
  MGNodeInfo* firstElementWithProperty(int (*acceptFunction)(void*)) const;
  // The member list in order, for callers that must not disturb the iteration.
  template <typename F>
  void forEach(F&& f) const {
    EqualitySequence::Cursor c;
    for (bool more = nodeInfoList.setToFirst(c); more; more = nodeInfoList.setToNext(c))
      f(static_cast<MGNodeInfo*>(nodeInfoList.elementAt(c)));
  }

  bool pbsKnowsAboutThisList = false;

 private:
  friend TraceStream& operator<<(TraceStream& ts, MGNodeInfoList& list);
  const char* groupName() const;
  // Steps 1 to 3 of a removal: the broadcast layer's part.
  void tellBroadcastLayer(MGNodeInfo* node);

  EqualitySequence nodeInfoList;
  EqualitySequence::Cursor nodeInfoListCursor;
  bool iterationInProgress = false;
};

// "Nil", or per member " <node>[removeOnAbort:<0|-1>]".
TraceStream& operator<<(TraceStream& ts, MGNodeInfoList& list);
