/*
 * Builds member records from a node id and prints them for traces. A record of a name server group
 * shows its id, status and pending flags; another shows its node number alone, and a null pointer
 * prints "nil".
 */
#include "peergrpd/broadcast/group/mg_node_info.h"

#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/runtime/trace_stream.h"

MGNodeInfo::MGNodeInfo(const NodeId& id)
    : NodeId(id), removeOnAbort(1), needDumpStateMessageFrom(0), newDomainNode(0) {}

TraceStream& operator<<(TraceStream& ts, MGNodeInfo::ENsNodeStatus s) {
  switch (s) {
    case MGNodeInfo::kUp: return ts << " kUp";
    case MGNodeInfo::kPresumedDown: return ts << " kPresumedDown";
    case MGNodeInfo::kUnDown: return ts << " kUnDown";
    case MGNodeInfo::kPotatoe: return ts << " kPotatoe";
  }
  // Reached only by a value outside the four enumerators, which is printed as a number.
  return ts << "Unknown ENsNodeStatus(" << static_cast<unsigned int>(s) << ")";
}

TraceStream& operator<<(TraceStream& ts, MGNodeInfo* n) {
  if (!n) return ts << "nil";
  if (n->groupBackPointer && n->groupBackPointer->isNSGroup()) {
    ts << static_cast<const NodeId&>(*n);
    switch (n->nodeStatus) {
      case MGNodeInfo::kUp:
      case MGNodeInfo::kPresumedDown:
      case MGNodeInfo::kUnDown:
      case MGNodeInfo::kPotatoe:
        ts << n->nodeStatus;
        break;
      // The status operator already prints an unknown value, so 9 appears as "Unknown
      // ENsNodeStatus(9)" followed by this marker.
      default:
        ts << " " << n->nodeStatus << " Undefined MGNodeInfo::ENsNodeStatus";
        break;
    }
    if (n->needDumpStateMessageFrom) ts << " needDSM";
    if (n->newDomainNode) ts << " newNode";
    return ts;
  }
  return ts << n->nodeNum;
}
