// What the managed-node class tells the node groups about managed nodes: the
// node-group class implements it, the managed-node class finds it by class
// name and calls it (possibly holding its own class lock, which comes before
// the node-group class's). The node-group class calls the managed-node class
// back only through operations that take no managed-node lock.
#pragma once

namespace nodefleet {

inline constexpr const char* kNodeGroupClass = "ZEQ.NodeGroup";

class NodeChangeListener {
 public:
  virtual ~NodeChangeListener() = default;
  // A node was created: the groups recompute their lists soon.
  virtual void nodeAddCB() = 0;
  // A node's attributes other than its host name changed.
  virtual void nodeAttrChangeCB() = 0;
  // A node was removed (newHostname null) or renamed.
  virtual void nodeDelOrChangeCB(const char* hostname, const char* newHostname) = 0;
  // Sends the whole node-group table to the monitoring daemon (the caller
  // holds the node-group class lock).
  virtual int sendAllNodeGroupsTAVD() = 0;
};

}  // namespace nodefleet

