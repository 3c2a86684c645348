/*
 * Keeps heap-allocated NodeId entries in a set that stores bare pointers, so this class pairs each
 * removal with a delete. Searches go through one member cursor, which is used straight after it is
 * positioned.
 */
#include "peergrpd/metagroup/mg_node_id_list.h"

#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

int NodeNum_Compare(void* a, void* b) {
  return static_cast<int>(*static_cast<std::uint16_t*>(a)) -
         static_cast<int>(*static_cast<std::uint16_t*>(b));
}

// The key is the address of the field inside the entry, so it is valid just as long as the entry
// is.
void* NodeNum_Extract(void* entry) { return &static_cast<NodeId*>(entry)->nodeNum; }

MGNodeIdList::MGNodeIdList() : nodeIdList(NodeNum_Compare, NodeNum_Extract) {}

MGNodeIdList::~MGNodeIdList() {
  while (!nodeIdList.isEmpty()) {
    delete static_cast<NodeId*>(nodeIdList.firstElement());
    nodeIdList.removeFirst();
  }
}

bool MGNodeIdList::append(NodeId nodeId) {
  NodeNum key = nodeId.nodeNum;
  if (nodeIdList.locateElementWithKey(&key, nodeIdListCursor)) {
    auto* stored = static_cast<NodeId*>(nodeIdList.elementAt(nodeIdListCursor));
    // With 5 stored, appending 7 stores 7, and a later 6 changes nothing.
    if (stored->nodeIncarnation < nodeId.nodeIncarnation) {
      if (stored->nodeIncarnation.isAbsent())
        GS_TRACE(TRACE_WEIRD) << "Being asked to replace a node with no incarnation."
                              << " nodeId = " << nodeId << endl;
      // The entry can be changed in place because the order depends on the node number alone.
      stored->nodeIncarnation = nodeId.nodeIncarnation;
    }
    return true;
  }
  auto* entry = new NodeId(nodeId);
  if (!nodeIdList.add(entry)) {
    // The set did not take the entry, so it is still ours to free.
    delete entry;
    GS_TRACE(TRACE_ERROR) << "collection class problem" << endl;
    HA_NOT_REACHED("collection class problem");
  }
  return true;
}

bool MGNodeIdList::append(unsigned short nodeNum, EDeleteType type) {
  return append(NodeId(nodeNum, SequenceNum(static_cast<std::uint16_t>(type))));
}

bool MGNodeIdList::remove(NodeNum nodeNum) {
  if (!nodeIdList.locateElementWithKey(&nodeNum, nodeIdListCursor)) return false;
  delete static_cast<NodeId*>(nodeIdList.elementAt(nodeIdListCursor));
  nodeIdList.removeAt(nodeIdListCursor);
  return true;
}

bool MGNodeIdList::extract(NodeId& nodeId) {
  if (nodeIdList.isEmpty()) return false;
  auto* first = static_cast<NodeId*>(nodeIdList.firstElement());
  // Copied out before the entry is freed.
  nodeId = *first;
  delete first;
  nodeIdList.removeFirst();
  return true;
}

// Reverses the append that takes a delete type, so it fits only lists filled that way.
bool MGNodeIdList::extract(unsigned short& nodeNum, EDeleteType& type) {
  NodeId id;
  if (!extract(id)) return false;
  nodeNum = id.nodeNum;
  type = static_cast<EDeleteType>(id.nodeIncarnation.GetValue());
  return true;
}

bool MGNodeIdList::lookup(NodeNum nodeNum, SequenceNum& nodeIncarnation) {
  if (!nodeIdList.locateElementWithKey(&nodeNum, nodeIdListCursor)) return false;
  nodeIncarnation = static_cast<NodeId*>(nodeIdList.elementAt(nodeIdListCursor))->nodeIncarnation;
  return true;
}

TraceStream& operator<<(TraceStream& ts, MGNodeIdList& list) {
  if (list.numberOfElements() == 0) return ts << "Nil";
  // forEach walks with its own cursor, so tracing leaves nodeIdListCursor where it was.
  list.forEach([&](const NodeId& id) { ts << " " << id; });
  return ts;
}
