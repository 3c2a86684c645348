// A new GL after a failure, and the move of groups to a new domain id.
#include "peergrpd/metagroup/protocol/mg_failover.h"

#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/wire/pb_wire_format.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_broadcast.h"
#include "peergrpd/metagroup/protocol/mg_checks.h"
#include "peergrpd/metagroup/protocol/mg_deletion.h"
#include "peergrpd/metagroup/protocol/mg_group_layer_calls.h"
#include "peergrpd/metagroup/protocol/mg_insertion.h"
#include "peergrpd/metagroup/protocol/mg_messages.h"
#include "peergrpd/metagroup/protocol/mg_name_server_calls.h"
#include "peergrpd/metagroup/protocol/mg_upcalls.h"
#include "peergrpd/runtime/trace_stream.h"

// The order of the steps matters. The NS group is handed to the name server code and goes no
// further, a leave that only waits for its done message is completed next, and only a group that
// stays has its interrupted protocol taken up again.
void MGRecovered(MGGroup* group) {
  MG_CHECK_GROUP(group);
  MGLayer& my = group->MGData;
  if (!group->amIGL()) GS_TRACE(TRACE_WARNING) << "I should be GL" << endl;
  if (!group->isNSGroup() && !my.inRecovery) GS_TRACE(TRACE_WARNING) << group->name << ":Not in recovering state" << endl;
  GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << group->name << ":Recovered as GL" << endl;
  if (group->isNSGroup()) {
    MGNs::Recovered();
    return;
  }
  // The old GL can no longer send the done message, so this node, now GL, delivers it to itself.
  // That ends in MGEraseGroup, which may destroy the record, so group must not be touched
  // afterwards.
  if (my.awaitingDeleteDone) {
    MGIncomingkDeleteDone(group, gMyNodeId.nodeNum, nullptr);
    return;
  }
  // While inRecovery is still set, amIReadyToRunAProtocol returns 0 and the request is only put on
  // the deletion list; the switch below then starts it. Clearing inRecovery first could start the
  // delete here, ahead of the switch.
  if (my.deleteSubmitted) MGIncomingkDeleteRequest(group, gMyNodeId.nodeNum, nullptr);
  my.inRecovery = 0;
  std::uint64_t serial = group->Serial();
  switch (group->protocolInProgress) {
    case noProtocol:
      doOutstandingProtocols(group);
      break;
    case insertP1:
      if (!my.justCreated) {
        MGAck(group);
        break;
      }
      GS_TRACE(TRACE_WEIRD | TRACE_LONGLOG)
          << group->name
          << ":GL failed, the new GL is a new node.  The new GL will now kill off the group using a kInsertAbortMG "
             "message."
          << endl;
      // All of this is set before the broadcast, whose completion may be handled before the call
      // returns. With awaitingDeleteDone set, MGRemoveVoluntaryDeleteNodes goes on to erase the
      // group, and performLookupAfterDelete turns that erasure into a new lookup, so the record
      // survives and this node tries to join again.
      group->protocolInProgress = kAckedDelete;
      my.deleteSubmitted = 1;
      my.awaitingDeleteDone = 1;
      my.performLookupAfterDelete = 1;
      if (MGNodeInfo* self = group->groupGL()) self->removeOnAbort = 1;
      pbs_broadcast_and_free(group, MGInsertAbortMGBuild(), kAckRequired);
      return;
    default:
      GS_TRACE(TRACE_WARNING) << group->name << ":When recovery is over, we shouldn't be in this state:"
                              << group->protocolInProgress << endl;
      break;
  }
  if (MGGroup::FromSerial(serial) != group) return;
  MGUp::WeAreGroupLeader(group->supData);
}

void MGChangeDomainId(NodeId oldDomain, NodeId newDomain) {
  HA_ASSERT(kWildCardDomainId != oldDomain.getNodeNum());
  HA_ASSERT(kWildCardDomainId != newDomain.getNodeNum());
  GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << "from oldDomain = " << oldDomain << " to newDomain = " << newDomain << endl;
  for (MGGroup* g = MGGroup::initIteration(); g; g = MGGroup::iterateNext()) {
    if (g->currentDomainId == oldDomain) {
      g->currentDomainId = newDomain;
      GS_TRACE(TRACE_FYI) << g->currentGroupToken << " " << g->name << " domain changed from " << oldDomain << " to "
                          << newDomain << endl;
      continue;
    }
    // A group still in the wildcard domain, or one waiting for a lookup answer, has no settled
    // domain yet, so a mismatch there is normal. It keeps its id; other mismatches are traced as
    // weird.
    bool expected = g->currentDomainId.getNodeNum() == kWildCardDomainId || g->MGData.outstandingLookup;
    _traceStream << HA_POS << TraceLevel(expected ? TRACE_FYI : TRACE_WEIRD) << g->currentGroupToken << " "
                 << g->name;
    if (g->MGData.outstandingLookup) _traceStream << " outstandingLookup " << ELookupName(g->MGData.lastLookup);
    if (expected)
      _traceStream << " domain NOT changed." << endl;
    else
      _traceStream << " has a strange domainId " << g->currentDomainId << ".  Expected " << oldDomain << endl;
  }
  MGGroup::endIteration();
}
