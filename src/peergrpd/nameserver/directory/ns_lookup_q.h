// The lookups that wait in a directory entry for a group leader: oldest
// first, at most one per pair of node and lookup kind. Dispatch thread only.
#pragma once

#include <cstdint>
#include <list>

#include "peergrpd/metagroup/mg_layer.h"
#include "peergrpd/runtime/node_id.h"

class NsLookupQ {
 public:
  struct Element {
    NodeNum node;
    ELookup lookupType;
  };

  bool Empty() const { return queue.empty(); }
  // A pair already queued is not added again; a subscriber kind moves to the
  // tail, a provider keeps its place. 0.
  int Enqueue(NodeNum node, ELookup lkupTyp);
  // The oldest element; -1 (traced) on an empty queue.
  int Dequeue(NodeNum& node, ELookup& lkupTyp);
  // Removes every element of the node; 0.
  int DeleteNode(NodeNum node);
  // " <node>P" or " <node>s" per element, oldest first.
  void Display() const;
  const std::list<Element>& Elements() const { return queue; }

 private:
  std::list<Element> queue;
};
