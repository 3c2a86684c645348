// The broadcast layer's state of every group, for the controller's status
// request and for the trace when a group's water marks look wrong.
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/mg_node_info.h"
#include "peergrpd/runtime/trace_stream.h"

void pbs_status() {
  for (MGGroup* g = MGGroup::initIteration(); g; g = MGGroup::iterateNext()) {
    GS_TRACE(TRACE_FYI) << g->currentGroupToken << " " << g->name << ":" << " HWM " << g->highWaterMark
                        << " LWM " << g->lowWaterMark << (g->weAreTheGL ? " weAreTheGL " : " ")
                        << (g->groupIsInRecovery ? " groupIsInRecovery " : " ") << endl;
    GS_TRACE(TRACE_FYI) << (g->pendingBroadcast ? " pendingBroadcast " : " ") << " pendingAckCount="
                        << g->pendingAckCount << " " << g->ackReason
                        << (g->blackBalled ? " blackBalled " : " ") << " pendingRecoverCount="
                        << g->pendingRecoverCount << endl;
    g->nodeInfoList.forEach([](MGNodeInfo* n) {
      GS_TRACE(TRACE_FYI) << "\t" << n << ": HWM=" << n->highWaterMark << ": lastType1=" << n->lastType1
                          << (n->pendingAck ? " pendingAck " : " ") << (n->pendingRecover ? " pendingRecover " : " ")
                          << (n->lookingForRevival ? " lookingForRevival " : " ") << endl;
    });
  }
  MGGroup::endIteration();
}
