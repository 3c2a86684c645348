// The broadcast layer's state of every group, for the controller's status
// request and for the trace when a group's water marks look wrong.
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/runtime/trace_stream.h"

// Writes two trace lines for each group and one for each of its members, reading the fields
// without changing them.
void pbs_status() {
  // The iteration is kept by PBGroup, not in a local cursor, so the loop body must not start
  // another one.
  for (PBGroup* g = PBGroup::initIteration(); g; g = PBGroup::iterateNext()) {
    GS_TRACE(TRACE_FYI) << g->currentGroupToken << " " << g->name << ":" << " HWM " << g->highWaterMark
                        << " LWM " << g->lowWaterMark << (g->weAreTheGL ? " weAreTheGL " : " ")
                        << (g->groupIsInRecovery ? " groupIsInRecovery " : " ") << endl;
    // A flag prints its name when set and a blank otherwise, so a missing word means false.
    GS_TRACE(TRACE_FYI) << (g->pendingBroadcast ? " pendingBroadcast " : " ") << " pendingAckCount="
                        << g->pendingAckCount << " " << g->ackReason
                        << (g->blackBalled ? " blackBalled " : " ") << " pendingRecoverCount="
                        << g->pendingRecoverCount << endl;
    // The first entry is listed too, unlike in the recovery walks, which skip it.
    g->nodeInfoList.forEach([](MGNodeInfo* n) {
      GS_TRACE(TRACE_FYI) << "\t" << n << ": HWM=" << n->highWaterMark << ": lastType1=" << n->lastType1
                          << (n->pendingAck ? " pendingAck " : " ") << (n->pendingRecover ? " pendingRecover " : " ")
                          << (n->lookingForRevival ? " lookingForRevival " : " ") << endl;
    });
  }
  PBGroup::endIteration();
}
