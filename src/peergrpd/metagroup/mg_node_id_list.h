// A metagroup's insertion or deletion list: node ids sorted by node number,
// each number at most once. In an insertion list the incarnation field is the
// node's incarnation; in a deletion list the same 16 bits hold its EDeleteType.
// The list owns its entries. Dispatch thread only.
#pragma once

#include <cstdint>

#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/runtime/key_sorted_set.h"

class TraceStream;

int NodeNum_Compare(void* a, void* b);
void* NodeNum_Extract(void* entry);

class MGNodeIdList {
 public:
  MGNodeIdList();
  virtual ~MGNodeIdList();
  MGNodeIdList(const MGNodeIdList&) = delete;
  MGNodeIdList& operator=(const MGNodeIdList&) = delete;

  // Adds the id in order; for a listed node only a higher incarnation (delete
  // type) replaces the stored one. Always true.
  bool append(NodeId nodeId);
  bool append(unsigned short nodeNum, EDeleteType type);
  // False when the node is not listed.
  bool remove(NodeNum nodeNum);
  // Takes out the lowest node number; false, output untouched, when empty.
  bool extract(NodeId& nodeId);
  bool extract(unsigned short& nodeNum, EDeleteType& type);
  // Copies the incarnation field of a listed node.
  bool lookup(NodeNum nodeNum, SequenceNum& nodeIncarnation);
  std::uint32_t numberOfElements() const {
    return static_cast<std::uint32_t>(nodeIdList.numberOfElements());
  }
  // Visits the ids in order.
  template <typename F>
  void forEach(F&& f) const {
    KeySortedSet::Cursor c;
    for (bool more = nodeIdList.setToFirst(c); more; more = nodeIdList.setToNext(c))
      f(*static_cast<NodeId*>(nodeIdList.elementAt(c)));
  }

 private:
  KeySortedSet nodeIdList;
  KeySortedSet::Cursor nodeIdListCursor;
};

// "Nil", or per entry a blank and the NodeId.
TraceStream& operator<<(TraceStream& ts, MGNodeIdList& list);
