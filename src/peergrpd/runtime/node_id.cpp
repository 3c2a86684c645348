#include "peergrpd/runtime/node_id.h"

#include <ostream>
#include <string>

#include "peergrpd/runtime/byte_order.h"
#include "peergrpd/runtime/trace_stream.h"

NodeId gMyNodeId;

String NodeId::ShowName() const {
  std::string s = std::to_string(nodeNum) + "." + nodeIncarnation.ShowName().getText();
  return String(s.c_str());
}

TraceStream& operator<<(TraceStream& ts, const NodeId& id) {
  return ts << static_cast<unsigned>(id.nodeNum) << "." << id.nodeIncarnation;
}

std::ostream& operator<<(std::ostream& os, const NodeId& id) {
  return os << id.nodeNum << "." << id.nodeIncarnation;
}

void decodeEndian_NodeId(NodeId* id) {
  id->nodeNum = swap16(id->nodeNum);
  decodeEndian_SequenceNum(&id->nodeIncarnation);
}

void decodeEndian_DomainId(NodeId* id) { decodeEndian_NodeId(id); }
