/*
 * Narrows the metagroup's leader choice and member walk to records in status kUp or kUnDown. The
 * leader is the first such record in list order, and both walk steps share the list's own
 * iteration state, so a walk runs from init through next to end.
 */
#include "peergrpd/nameserver/ns_mg_group.h"

#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

int UpOrUnDownNode(void* p) {
  // No trace here: the filter runs inside other lines being built.
  auto* n = static_cast<MGNodeInfo*>(p);
  return n->nodeStatus == MGNodeInfo::kUp || n->nodeStatus == MGNodeInfo::kUnDown;
}

NsMGGroup::NsMGGroup(const char* name) : MGGroup(name) {}

NsMGGroup::~NsMGGroup() = default;

MGNodeInfo* NsMGGroup::groupGL() {
  GS_TRACE_BLOCK("NsMGGroup::groupGL");
  return nodeInfoList.firstElementWithProperty(UpOrUnDownNode);
}

MGNodeInfo* NsMGGroup::initIterationMGNodeInfoList() {
  // Leading records that fail the filter are skipped; null means none passed.
  MGNodeInfo* n = nodeInfoList.initIteration();
  while (n && !UpOrUnDownNode(n)) n = nodeInfoList.iterateNext();
  return n;
}

MGNodeInfo* NsMGGroup::iterateNextMGNodeInfoList() {
  MGNodeInfo* n = nodeInfoList.iterateNext();
  while (n && !UpOrUnDownNode(n)) n = nodeInfoList.iterateNext();
  return n;
}

void NsMGGroup::endIterationMGNodeInfoList() { nodeInfoList.endIteration(); }
