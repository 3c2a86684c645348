// How a domain gets its name server (the ascent) and survives its loss (the
// recovery: candidate choice, member statuses, the take-over protocol).
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_broadcast.h"
#include "peergrpd/metagroup/protocol/mg_deletion.h"
#include "peergrpd/metagroup/protocol/mg_failover.h"
#include "peergrpd/metagroup/protocol/mg_insertion.h"
#include "peergrpd/metagroup/protocol/mg_messages.h"
#include "peergrpd/nameserver/directory/ns_anchor.h"
#include "peergrpd/nameserver/directory/ns_group.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/nameserver/ns_mg_group.h"
#include "peergrpd/nameserver/ns_timer.h"
#include "peergrpd/nameserver/wire/ns_msg_codec.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

const char* popped(bool b) { return b ? "! " : " NOT! "; }

// A name-server message in a new container of `length` payload bytes.
PBContainer* nsMessage(std::uint32_t length) {
  // Each caller in this namespace's users drops its reference with DecrementReferenceCount once
  // MGBcast has been called.
  auto* c = new PBContainer(length);
  c->payloadLength = length;
  return c;
}

}  // namespace

// Larger configurations wait longer. With a threshold of 8 nodes, initial 30, increment 5,
// interval 10 and a cap of 60, 45 nodes give 30 + 4 * 5 = 50, while 8 nodes or fewer give 0. With
// store set, the result is only recorded and the popped flag cleared; without it, an existing
// timer is rescheduled and theCoronationTime stays as it was.
void NS::ComputeCoronationTime(int cap, bool store) {
  int n = theNumberOfConfiguredNodes;
  int t = 0;
  if (n > kCoronationNumOfNodes) {
    t = kCoronationInitial;
    // The division drops the remainder, so a partly filled interval adds nothing; the test keeps
    // an interval of 0 from dividing by zero.
    if (kCoronationNodesInterval > 0) t += (n / kCoronationNodesInterval) * kCoronationIncrement;
    if (cap < t) t = cap;
  }
  if (store) {
    coronationTimerPopped = false;
    theCoronationTime = t;
  } else if (coronationTimer) {
    coronationTimer->reschedule(static_cast<unsigned long>(t), 0);
  }
  if (!store) GS_TRACE(TRACE_FYI) << n << " configured nodes; resetting the coronation timer to " << t << endl;
}

void NS::AscendIfReady() {
  HA_ASSERT(kAscend == nsState);
  if (TRACEABLE(0x3000)) {
    GS_TRACE(0x1000) << "coronationTimerPopped" << popped(coronationTimerPopped) << thePMNodeList->getNumberOfNodes()
                     << " nodes up, " << theGrovelQ->getNumberOfNodes() << " nodes grovelled to us." << endl;
    GS_TRACE(0x2000) << "thePMNodeList:" << *thePMNodeList << "\ntheGrovelQ:" << *theGrovelQ << endl;
  }
  // The timer alone is not enough: the nodes that are up and the nodes that grovelled to us must
  // be the same set, so one silent up node holds the ascent back.
  if (coronationTimerPopped && *thePMNodeList == *theGrovelQ) {
    ChangeState(kAscend, kAscending);
    return;
  }
  // Up nodes that do not grovel may be members of a domain whose name server
  // was an earlier daemon of this node: nobody else tells them it is gone.
  // Grovel to them now and then; their answers (or their take-over) follow.
  if (coronationTimerPopped && !grovelCallBack) {
    numberOfGrovelsSent = 0;
    new NsTimer(NsTimer::kGrovel, kGrovelTime, 0);
  }
}

void NS::NameServerRestarted(const char* how) {
  HA_ASSERT(kCertain == nsState);
  MGNodeInfo* ns = nsGroup->groupGL();
  // The group leader's record must belong to the node that domainId names; otherwise the wrong
  // member would be marked as lost, so the event is dropped and the state stays kCertain.
  if (!ns || ns->nodeNum != domainId.nodeNum) {
    GS_TRACE(TRACE_ERROR) << "The name server " << domainId << " has no record of its own in the group; "
                          << how << " ignored" << endl;
    return;
  }
  _traceStream << HA_POS << TraceLevel(0x802) << TraceLabel(TraceLabel::kNoLabel) << "My NS " << domainId
               << " restarted (" << how << "): its domain is gone with it.  Initiating NS Recovery without it."
               << endl;
  // Its node stays up: it is a potato, never the candidate.
  pbs_node_down(nsGroup, ns);
  // kPresumedDown would not do here: SelectNewCP accepts a presumed-down member that the topology
  // reports up, and this node is still up, so it could be chosen again. A potato is passed over.
  ns->nodeStatus = MGNodeInfo::kPotatoe;
  ChangeState(kCertain, kRecoverUncertain);
}

void NS::RecoverAscendIfReady() {
  HA_ASSERT(kRecoverAscend == nsState);
  GS_TRACE(0x1000) << "coronationTimerPopped" << popped(coronationTimerPopped) << "pbsHasRecovered"
                   << popped(pbsHasRecovered) << " unDownNodeCount = " << unDownNodeCount << ", "
                   << thePMNodeList->getNumberOfNodes() << " nodes up. " << endl;
  if (coronationTimerPopped && pbsHasRecovered) {
    // Holds because RecoveryNodeUnDown clears pbsHasRecovered when a member goes unDown in
    // kRecoverAscend, so the flag cannot stay set from before that member was awaited.
    HA_ASSERT(0 == unDownNodeCount);
    ChangeState(kRecoverAscend, kRecoverAscending);
  }
}

void NS::CommitTakeOverIfReady() {
  HA_ASSERT(kBecomeNS == nsState);
  HA_ASSERT(kTakeOverPhase2Bcast == outstandingBroadcast);
  GS_TRACE(0x1000) << "DumpStateMessages: need " << neededDumpStateMessages << " have " << gottenDumpStateMessages
                   << " gotTakeOverPhase2Ack" << popped(gotTakeOverPhase2Ack) << endl;
  // Both the dumps and the phase 2 acknowledgement are needed, in either order. The count of dumps
  // starts at 1 for our own state, so with three members up two more must arrive. DeclareNodeDown
  // also calls this, since a failure can remove the last dump still owed.
  if (gottenDumpStateMessages < neededDumpStateMessages || !gotTakeOverPhase2Ack) return;
  BroadcastTakeOverCommitMessage();
  // With a die protocol queued, the commit still goes out but this daemon does not become usable.
  if (!queuedDieProtocol) becomeUsable();
}

// The candidate is the first member in list order that is up in the topology and is no potato.
// List order therefore decides the succession, and the old name server, asserted to be at the
// head, is tried first.
void NS::SelectNewCP() {
  GS_TRACE_BLOCK("NS::SelectNewCP");
  HA_ASSERT(kKowtow == nsState || kRecoverUncertain == nsState);
  HA_ASSERT(0 == unDownNodeCount);
  theCP = nullptr;
  bool firstSeen = false;
  nsGroup->nodeInfoList.forEach([&](MGNodeInfo* n) {
    // forEach visits the remaining members even after a choice, so this test keeps the first match
    // from being replaced.
    if (theCP) return;
    if (!firstSeen) {
      firstSeen = true;
      HA_ASSERT(n == theOldNS);
    }
    if (!thePMNodeList->nodeIn(n->nodeNum)) return;
    switch (n->nodeStatus) {
      case MGNodeInfo::kUp:
      case MGNodeInfo::kPresumedDown:
        theCP = n;
        return;
      case MGNodeInfo::kPotatoe:
        return;
      default:
        HA_ASSERT(0);
    }
  });
  HA_ASSERT(theCP != NULL);
  // The topology says the candidate is up although the group has it presumed down. Making it
  // unDown raises unDownNodeCount from 0 to 1, the one awaited revival that NodeIsRevived asserts
  // in kKowtow.
  if (theCP->nodeStatus == MGNodeInfo::kPresumedDown) RecoveryNodeUnDown(theCP);
}

void NS::RecoveryNodeDown(MGNodeInfo* node) {
  GS_TRACE(0x1000) << node << " unDownNodeCount = " << unDownNodeCount << endl;
  HA_ASSERT((MGNodeInfo::kUnDown == node->nodeStatus) || (MGNodeInfo::kUp == node->nodeStatus));
  pbs_node_down(nsGroup, node);
  // unDownNodeCount counts members in kUnDown, so a member coming from kUp must not lower it. The
  // old status has to be tested before the next line overwrites it.
  if (node->nodeStatus == MGNodeInfo::kUnDown) --unDownNodeCount;
  node->nodeStatus = MGNodeInfo::kPresumedDown;
}

void NS::RecoveryNodeUnDown(MGNodeInfo* node) {
  HA_ASSERT(MGNodeInfo::kPresumedDown == node->nodeStatus);
  node->nodeStatus = MGNodeInfo::kUnDown;
  ++unDownNodeCount;
  // The earlier recovery did not cover this member. Clearing the flag makes RecoverAscendIfReady
  // wait until it is set again.
  if (pbsHasRecovered && nsState == kRecoverAscend) {
    _traceStream << HA_POS << TraceLevel(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "node "
                 << static_cast<NodeId>(*node) << " went unDown after pbsHasRecovered!"
                 << " unDownNodeCount = " << unDownNodeCount << ".  We're waiting for another NS::Recovered callback!"
                 << endl;
    pbsHasRecovered = false;
  } else {
    _traceStream << HA_POS << TraceLevel(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "node "
                 << static_cast<NodeId>(*node) << " went unDown!" << " unDownNodeCount = " << unDownNodeCount
                 << " nsState = " << nsState << endl;
  }
  pbs_node_undown(nsGroup, node);
}

void NS::NodeIsRevived(MGGroup* group, MGNodeInfo* node) {
  GS_TRACE(TRACE_FYI) << node << ", " << nsState << endl;
  HA_ASSERT(group == nsGroup);
  if (node->nodeStatus != MGNodeInfo::kUnDown) {
    // The broadcast layer reports what a peer answered; a member we do not
    // await is not revived.
    GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring revival of " << node << ", which is not awaited, in " << nsState << endl;
    return;
  }
  switch (nsState) {
    case kKowtow:
      HA_ASSERT(1 == unDownNodeCount);
      HA_ASSERT(node == theCP);
      // Returning before the status changes leaves the candidate unDown and counted, so it is
      // still awaited.
      if (!thePMNodeList->nodeIn(node->nodeNum)) {
        GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring revival of " << node << ", which is not up" << endl;
        return;
      }
      node->nodeStatus = MGNodeInfo::kUp;
      --unDownNodeCount;
      // A revived candidate other than the old name server is just marked up, and the state stays
      // kKowtow.
      if (node == theOldNS) {
        // The name server was never lost.
        nsGroup->nodeInfoList.forEach([](MGNodeInfo* n) { n->nodeStatus = MGNodeInfo::kUp; });
        pbs_recovered(nsGroup);
        inRecovery = false;
        // unsure selects the state to return to: kInserting if it was set, else kCertain. It is
        // cleared before the change so that it serves one recovery only.
        if (unsure) {
          unsure = false;
          ChangeState(kKowtow, kInserting);
        } else {
          ChangeState(kKowtow, kCertain);
        }
      }
      return;
    case kRecoverAscend:
      HA_ASSERT(0 < unDownNodeCount);
      if (!thePMNodeList->nodeIn(node->nodeNum)) {
        GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring revival of " << node << ", which is not up" << endl;
        return;
      }
      node->nodeStatus = MGNodeInfo::kUp;
      --unDownNodeCount;
      return;
    default:
      GS_TRACE(TRACE_ERROR) << nsState << endl;
      HA_NOT_REACHED("Bad NS State for NodeIsRevived call!");
  }
}

void NS::NodeIsaPotatoe(MGGroup* group, MGNodeInfo* node) {
  HA_ASSERT(group == nsGroup);
  GS_TRACE(TRACE_FYI) << node << ", " << nsState << endl;
  // The answer came from another daemon: a member the topology does not
  // report up is left to the topology's down event.
  bool up = thePMNodeList->nodeIn(node->nodeNum);
  // In this switch a return means the answer was acted on, while a break leads to the trace at the
  // end that reports it as ignored.
  switch (nsState) {
    case kAscending:
    case kBecomeNS:
      GS_TRACE(TRACE_FYI) << "Potatoe Alert!  Frying " << node << endl;
      node->nodeStatus = MGNodeInfo::kPotatoe;
      // These states do not consult the topology: the record leaves the group at once, and the
      // node number goes on the deletion list.
      DeclareNodeDown(node, kDeleteTheNodeNow);
      if (nsState == kBecomeNS) DriveNextProtocol();
      return;
    case kKowtow: {
      if (!up) break;
      bool cp = node == theCP;
      // An awaited member must be the candidate. Its count is taken back here because the status
      // is about to leave kUnDown.
      if (node->nodeStatus == MGNodeInfo::kUnDown) {
        HA_ASSERT(cp && 1 == unDownNodeCount);
        --unDownNodeCount;
      } else if (node->nodeStatus != MGNodeInfo::kUp) {
        break;
      }
      node->nodeStatus = MGNodeInfo::kPotatoe;
      // Losing the candidate forces a new choice; another member is only marked, and the current
      // candidate is kept.
      if (cp) ChangeState(kKowtow, kRecoverUncertain);
      return;
    }
    case kTakeOver:
      if (node->nodeStatus == MGNodeInfo::kUnDown) HA_NOT_REACHED("Unexpected NodeIsaPotatoe call");
      if (!up || node->nodeStatus != MGNodeInfo::kUp) break;
      node->nodeStatus = MGNodeInfo::kPotatoe;
      if (node == theCP) {
        GS_TRACE(TRACE_FYI) << "NS CP " << pendingNS << " is a Potatoe!  We are in " << nsState
                            << ", and we are reverting to " << kRecoverUncertain << endl;
        HA_ASSERT(*theCP == pendingNS);
        // Null is passed because the status is already kPotatoe: RecoveryNodeDown asserts kUp or
        // kUnDown and would overwrite the mark with kPresumedDown, making the node eligible again.
        AbortTakeOver(nullptr);
      }
      return;
    case kRecoverAscend:
      if (!up) break;
      if (node->nodeStatus == MGNodeInfo::kUnDown) {
        HA_ASSERT(unDownNodeCount);
        --unDownNodeCount;
      } else if (node->nodeStatus != MGNodeInfo::kUp) {
        break;
      }
      node->nodeStatus = MGNodeInfo::kPotatoe;
      return;
    case kRecoverAscending:
      if (node->nodeStatus == MGNodeInfo::kUnDown) HA_NOT_REACHED("Unexpected NodeIsaPotatoe call");
      if (!up || node->nodeStatus != MGNodeInfo::kUp) break;
      // The mark is enough for now: TakeOverPhase1Acked gathers potatoes along with presumed-down
      // members and declares them down.
      node->nodeStatus = MGNodeInfo::kPotatoe;
      return;
    default:
      GS_TRACE(TRACE_ERROR) << nsState << " Bad NS State for NodeIsaPotatoe call!" << endl;
      HA_NOT_REACHED("Bad NS State for NodeIsaPotatoe call!");
  }
  GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring the potato answer of " << node << " in " << nsState
                        << (up ? "" : ": it is not up") << endl;
}

void NS::DeclareNodeDown(MGNodeInfo* node, ENsDeclareNodeDownFlag flag) {
  HA_ASSERT(kBecomeNS == nsState || kAscending == nsState || kRecoverAscending == nsState);
  HA_ASSERT(nsGroup == node->groupBackPointer);
  // The id is copied up front because the deletion list and the directory still need it after the
  // record may have left the member list.
  NodeId id = *node;
  GS_TRACE(0x4000) << node << endl;
  if (nsState == kBecomeNS && protocolInProgress == kTakeOverProtocol &&
      outstandingBroadcast == kTakeOverPhase2Bcast) {
    // A failed member will send no dump, so it is no longer waited for. With 3 needed and 2
    // gotten, its loss makes that 2 of 2 and can complete the take-over. Clearing the flag first
    // keeps the member from being subtracted twice.
    if (node->needDumpStateMessageFrom) {
      node->needDumpStateMessageFrom = 0;
      --neededDumpStateMessages;
      CommitTakeOverIfReady();
    }
    GS_TRACE(0x810) << "node " << node << " failed during TakeOverPhase2." << " DumpStateMessages needed: "
                    << neededDumpStateMessages << " gotten: " << gottenDumpStateMessages << endl;
  }
  if (static_cast<NodeId>(*node) != id)
    GS_TRACE(TRACE_ERROR) << "nodeId mis-match.  nodeId = " << id << " nodeinfo = " << node << endl;
  if (flag == kDeleteTheNodeNow) {
    // theCP and theOldNS point into the member list, so they are cleared before a record they
    // refer to is removed.
    if (node == theCP) theCP = nullptr;
    if (node == theOldNS) theOldNS = nullptr;
    nsGroup->nodeInfoList.remove(node, false);
  }
  // The deletion list is what BroadcastTakeOverPhase2Message sends to the group; the anchor call
  // takes the node out of the local directory.
  nsGroup->deletionList.append(id.nodeNum, kDeleteOnFailure);
  gNsAnchor.Delete(id.nodeNum);
}

void NS::BroadcastTakeOverPhase1Message() {
  HA_ASSERT(kRecoverAscending == nsState);
  // An insertion caught under way is set aside rather than dropped: the flag remembers it, and
  // phase 2 commits it before building its own message.
  if (protocolInProgress == kInsertProtocol) {
    insertProtocolInProgress = true;
    protocolInProgress = kNoProtocol;
  }
  HA_ASSERT((kNoProtocol == protocolInProgress) ||
            ((kTakeOverProtocol == protocolInProgress) && (kTakeOverPhase2Bcast == outstandingBroadcast)));
  protocolInProgress = kTakeOverProtocol;
  outstandingBroadcast = kTakeOverPhase1Bcast;
  PBContainer* c = nsMessage(nswire::kTakeOverLength);
  NsTakeOverPhase1Msg m;
  m.sender = gMyNodeId;
  // Phase 1 only announces the new domain. Our own domainId keeps the old value until
  // TakeOverPhase1Acked, which asserts that it still matches theOldNS.
  m.newDomainId = gMyNodeId;
  nsWriteTakeOverPhase1(c->PayloadAddr(), m, kHostByteOrder);
  MGBcast(nsGroup, c, kNackableBroadcast, kSupplicantBroadcast);
  c->DecrementReferenceCount();
}

void NS::TakeOverPhase1Acked() {
  HA_ASSERT(kRecoverAscending == nsState);
  HA_ASSERT(0 == unDownNodeCount);
  HA_ASSERT(theOldNS && domainId == *theOldNS);
  // Saved before domainId is overwritten below, because the broadcast and metagroup layers are
  // told both the old and the new id.
  theOldDomainId = domainId;
  int numGroups = MGGroup::numberOfGroups();
  int found = 0;
  int skipped = 0;
  for (MGGroup* g = MGGroup::initIteration(); g; g = MGGroup::iterateNext()) {
    if (!g->NS_GroupIsDumpable()) {
      ++skipped;
      continue;
    }
    ++found;
    // Our own groups go straight into the directory under our node number; the other members'
    // groups come in their dump messages.
    NsGroup::LoadState(gMyNodeId.nodeNum, g->name.getText(), g->currentGroupToken, g->amIGL(), g->highWaterMark);
  }
  MGGroup::endIteration();
  if (found + skipped != numGroups)
    GS_TRACE(TRACE_ERROR) << "The collection of MGGroups is inconsistent" << " numGroups = " << numGroups
                          << " found = " << found << " skipped = " << skipped << endl;
  neededDumpStateMessages = 0;
  // Starts at 1 because the loop above has already loaded our own state. With five members of
  // which two are down, 3 are needed and 1 is gotten, so two dumps remain to come.
  gottenDumpStateMessages = 1;
  HA_ASSERT(nsGroup->nodeInfoList.numberOfElements() > 0);
  std::vector<MGNodeInfo*> down;
  nsGroup->nodeInfoList.forEach([&](MGNodeInfo* n) {
    GS_TRACE(0x4000) << n << endl;
    if (n->nodeStatus == MGNodeInfo::kPresumedDown || n->nodeStatus == MGNodeInfo::kPotatoe) {
      down.push_back(n);
    } else {
      HA_ASSERT(MGNodeInfo::kUp == n->nodeStatus);
      ++neededDumpStateMessages;
      // We count among the needed but are never flagged, as no message is expected from ourselves.
      if (n->nodeNum != gMyNodeId.nodeNum) n->needDumpStateMessageFrom = 1;
    }
  });
  // The records stay in the list here and are removed together by removeMultiple below. This must
  // come before the state change or be in another state that DeclareNodeDown asserts.
  for (MGNodeInfo* n : down) DeclareNodeDown(n, kDoNotDeleteTheNodeNow);
  theOldNS = nullptr;
  nsGroup->nodeInfoList.removeMultiple(RemoveDownNodes);
  inRecovery = false;
  domainId = gMyNodeId;
  ChangeState(kRecoverAscending, kBecomeNS);
  pbs_new_domain_ID(theOldDomainId, gMyNodeId, nullptr);
  MGChangeDomainId(theOldDomainId, gMyNodeId);
  // Cleared before phase 2 is sent, so that an acknowledgement from an earlier round cannot
  // satisfy CommitTakeOverIfReady.
  gotTakeOverPhase2Ack = false;
  MGGroup::DisplayAll();
  BroadcastTakeOverPhase2Message();
  GS_TRACE(TRACE_FYI) << thePMNodeList->getNumberOfNodes() << " UP nodes:" << *thePMNodeList << endl;
  MGGroup::DisplayAll();
}

void NS::BroadcastTakeOverPhase2Message() {
  HA_ASSERT(kBecomeNS == nsState);
  HA_ASSERT(kTakeOverProtocol == protocolInProgress);
  HA_ASSERT(kTakeOverPhase1Bcast == outstandingBroadcast);
  outstandingBroadcast = kTakeOverPhase2Bcast;
  GS_TRACE(0x1000) << "About to start NS TOP2/delete protocol for DeletionList: " << nsGroup->deletionList << "."
                   << endl;
  if (insertProtocolInProgress) {
    // The insertion parked by phase 1 is committed before the deletion message is built from the
    // group.
    MGCommitInsertP1(nsGroup);
    insertProtocolInProgress = false;
  }
  PBContainer* c = MGDeleteBuild(nsGroup);
  // The message is built as an ordinary deletion and then relabelled, so a single broadcast both
  // removes the failed members and carries phase 2.
  c->SetMgMessageHeader(kTakeOverBcastP2);
  MGBcast(nsGroup, c, kResponseRequired, kMetagroupBroadcast);
  c->DecrementReferenceCount();
}

void NS::BroadcastTakeOverCommitMessage() {
  HA_ASSERT(kBecomeNS == nsState);
  HA_ASSERT(kTakeOverProtocol == protocolInProgress);
  HA_ASSERT(kTakeOverPhase2Bcast == outstandingBroadcast);
  outstandingBroadcast = kTakeOverCommitBcast;
  PBContainer* c = nsMessage(nswire::kCommitLength);
  NsTakeOverCommitMsg m;
  m.sender = gMyNodeId;
  nsWriteTakeOverCommit(c->PayloadAddr(), m, kHostByteOrder);
  MGBcast(nsGroup, c, kNoAck, kSupplicantBroadcast);
  c->DecrementReferenceCount();
}

void NS::BroadcastAbortMessage(ENsBroadcast broadcastType) {
  // Only a phase 1 can be aborted, and it must belong to the protocol in progress. The type is
  // passed in because outstandingBroadcast is overwritten next.
  HA_ASSERT(((kInsertProtocol == protocolInProgress) && (kInsertPhase1Bcast == broadcastType)) ||
            ((kTakeOverProtocol == protocolInProgress) && (kTakeOverPhase1Bcast == broadcastType)));
  outstandingBroadcast = kAbortBcast;
  PBContainer* c = nsMessage(nswire::kAbortLength);
  NsAbortMsg m;
  m.broadcastType = broadcastType == kInsertPhase1Bcast ? NsMsg::kInsertPhase1 : NsMsg::kTakeOverPhase1;
  nsWriteAbort(c->PayloadAddr(), m, kHostByteOrder);
  MGBcast(nsGroup, c, kAckRequired, kSupplicantBroadcast);
  c->DecrementReferenceCount();
}

void NS::AbortTakeOver(MGNodeInfo* nodeDown) {
  GS_TRACE(TRACE_FYI) << "Aborting TakeOver attempt from " << pendingNS << " in " << nsState << endl;
  HA_ASSERT(kTakeOver == nsState);
  pbs_unget(nsGroup);
  // Done before the state change, so that the failed node is already presumed down when recovery
  // starts over. Null means the caller has set the status itself.
  if (nodeDown) RecoveryNodeDown(nodeDown);
  protocolInProgress = kNoProtocol;
  // Recovery refers to the old domain, so domainId goes back to the old name server's id if it has
  // moved away; a later TakeOverPhase1Acked asserts that the two agree.
  if (theOldNS && static_cast<NodeId>(*theOldNS) != domainId) {
    _traceStream << HA_POS << TraceLevel(0x804) << TraceLabel(TraceLabel::kNoLabel)
                 << "*theOldNS != domainId. setting domainId = *theOldNS;. " << " domainId was " << domainId
                 << " *theOldNS was " << theOldNS << endl;
    domainId = *theOldNS;
  }
  ChangeState(kTakeOver, kRecoverUncertain);
}
