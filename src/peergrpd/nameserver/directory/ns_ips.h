// The set of nodes that hold a group in the directory: an unordered array of
// node numbers that grows and shrinks in chunks of kIPSChunkSize.
// Dispatch thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "peergrpd/runtime/node_id.h"

class NsIPS {
 public:
  static constexpr int kIPSChunkSize = 16;

  explicit NsIPS(short chunk = kIPSChunkSize);

  // Appends the node (callers test In() first); 0.
  int Insert(NodeNum nod);
  // Removes the first match (the last node takes its place); 0 whether or not
  // it was there, -1 on an empty set.
  int Remove(NodeNum nod);
  bool In(NodeNum nod) const;
  bool Empty() const { return n == 0; }
  int Count() const { return n; }
  int Capacity() const { return max; }
  const NodeNum* Nodes() const { return node.data(); }
  // " <node>" for each node, in array order, into the line being built.
  void Display() const;

 private:
  void resize(int newMax);

  int n = 0;
  int max;
  std::vector<NodeNum> node;
};
