// A node number with the incarnation of its daemon; also a domain id.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/runtime/gs_string.h"
#include "peergrpd/runtime/sequence_num.h"

class TraceStream;

using NodeNum = std::uint16_t;

class NodeId {
 public:
  static constexpr NodeNum kNullNode = 0xFFFF;

  // The null id: node 0xFFFF, incarnation Nil.
  constexpr NodeId() : nodeNum(kNullNode), nodeIncarnation() {}
  // That node with a Nil incarnation.
  constexpr NodeId(NodeNum node) : nodeNum(node), nodeIncarnation() {}
  constexpr NodeId(NodeNum node, SequenceNum incarnation)
      : nodeNum(node), nodeIncarnation(incarnation) {}
  constexpr NodeId(const NodeId&) = default;
  constexpr NodeId& operator=(const NodeId&) = default;

  void makeNull() {
    nodeNum = kNullNode;
    nodeIncarnation.makeAbsent();
  }
  constexpr NodeNum getNodeNum() const { return nodeNum; }
  constexpr SequenceNum getIncarnation() const { return nodeIncarnation; }

  constexpr bool operator==(const NodeId& o) const {
    return nodeNum == o.nodeNum && nodeIncarnation == o.nodeIncarnation;
  }
  constexpr bool operator!=(const NodeId& o) const { return !(*this == o); }

  // Node number, "." and the incarnation ("65535.Nil" for the null id).
  String ShowName() const;

  NodeNum nodeNum;
  SequenceNum nodeIncarnation;
};

TraceStream& operator<<(TraceStream& ts, const NodeId& id);
std::ostream& operator<<(std::ostream& os, const NodeId& id);

// Swap both fields of an id written in the other byte order.
void decodeEndian_NodeId(NodeId* id);
void decodeEndian_DomainId(NodeId* id);

// This daemon's own node number and incarnation; null until start-up sets it
// from the environment. Read and written on the dispatch thread only.
extern NodeId gMyNodeId;
