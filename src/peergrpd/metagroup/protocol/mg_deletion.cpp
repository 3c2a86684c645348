// Deleting members: crashes, voluntary leaves, kill-offs; erasing groups.
#include "peergrpd/metagroup/protocol/mg_deletion.h"

#include <new>
#include <vector>

#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/pb_group_jobs.h"
#include "peergrpd/broadcast/pb_lazy_ack.h"
#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/mg_inserted_groups.h"
#include "peergrpd/metagroup/protocol/mg_broadcast.h"
#include "peergrpd/metagroup/protocol/mg_checks.h"
#include "peergrpd/metagroup/protocol/mg_delayed_callbacks.h"
#include "peergrpd/metagroup/protocol/mg_group_layer_calls.h"
#include "peergrpd/metagroup/protocol/mg_insertion.h"
#include "peergrpd/metagroup/protocol/mg_join.h"
#include "peergrpd/metagroup/protocol/mg_messages.h"
#include "peergrpd/metagroup/protocol/mg_name_server_calls.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

constexpr unsigned short kNoSource = 0xFFFF;

// A broadcast that was just delivered is acknowledged to the GL that sent it
// before this node stops listening to that GL (it leaves, or the group is
// reset): a lazy acknowledgement still queued would be cancelled with it and
// the GL would wait for it for ever.
void flushLazyAck(MGGroup* group) {
  if (PBLazyAck* lazy = group->pbLazyAck) {
    lazy->main();
    pbDestroy(group->pbLazyAck);
  }
}

MGNodeInfo* liveMember(MGGroup* group, unsigned short node) {
  if (!MGGroupsInNode::ValidNode(node)) return nullptr;
  return MGGroupsInNode::lookup(group->currentGroupToken.groupNum, node, MGGroupsInNode::kOmitFailedNodes);
}

}  // namespace

MGGroup* my_pbs_delete_group(MGGroup* group) {
  if (group->nodeInfoList.pbsKnowsAboutThisList) {
    flushLazyAck(group);
    pbs_delete_group(group);
    group->nodeInfoList.pbsKnowsAboutThisList = false;
  }
  return group;
}

void MGDealWithCrashedNode(unsigned short nodeNum) {
  if (!MGGroupsInNode::ValidNode(nodeNum)) {
    GS_TRACE(TRACE_WARNING) << "Crashed node " << nodeNum << " is out of range; ignored" << endl;
    return;
  }
  MGInsertedGroups::remove(nodeNum);
  PBPendingMessage::removeAll(nodeNum);
  // The index changes with every removal: take the first remaining record
  // each time. Every pass removes one record, so the walk ends.
  for (;;) {
    MGNodeInfo* rec = MGGroupsInNode::initIteration(nodeNum);
    MGGroupsInNode::endIteration(nodeNum);
    if (!rec) break;
    MGGroup* group = MGGroup::Of(rec->groupBackPointer);
    HA_ASSERT(NULL != group);
    bool hadRemoveOnAbort = rec->removeOnAbort;
    int wasGL = deleteNodeFromNodeInfoList(group, rec);
    // A record the member list did not know must still leave the index.
    if (MGGroupsInNode::lookup(group->currentGroupToken.groupNum, nodeNum, MGGroupsInNode::kDontOmitFailedNodes) ==
        rec)
      MGGroupsInNode::remove(rec, true);
    if (!(wasGL && group->MGData.resendLookupOnGLFailure)) {
      group->deletionList.remove(nodeNum);
      if (!(group->protocolInProgress == kAckedDelete && hadRemoveOnAbort))
        group->deletionList.append(nodeNum, kDeleteOnFailure);
    }
    if (amIReadyToRunAProtocol(group) && !group->isNSGroup() && group->deletionList.numberOfElements() == 1) {
      if (!new (std::nothrow) MGDelayedDeleteProtocol(group))
        GS_TRACE(TRACE_WARNING) << group->name << ":could not create MGDelayedDeleteProtocol" << endl;
    }
  }
}

int deleteNodeFromNodeInfoList(MGGroup* group, MGNodeInfo* mgNodeInfo) {
  MG_CHECK_GROUP(group);
  MGLayer& my = group->MGData;
  int wasGL = group->groupGL() == mgNodeInfo;
  if (!group->nodeInfoList.remove(mgNodeInfo, false))
    GS_TRACE(TRACE_WARNING) << group->name
                            << ":Could not delete node from nodeInfoList.  Probably an error in MG datastructures"
                            << endl;
  if (!wasGL) return 0;
  if (my.resendLookupOnGLFailure) {
    if (group->nodeInfoList.numberOfElements() != 0)
      GS_TRACE(TRACE_WARNING) << group->name << ":the node insertion list should have exactly 1 element" << endl;
    if (group->deletionList.numberOfElements() != 0)
      GS_TRACE(TRACE_WARNING) << group->name << ":the deletionList should have 0 elements" << endl;
    if (group->insertionList.numberOfElements() != 0)
      GS_TRACE(TRACE_WARNING) << group->name << ":the insertionList should have 0 elements" << endl;
    group->nodeInfoList.removeMultiple(alwaysTrueProperty);
    // The name server's own group is never looked up.
    if (!group->isNSGroup() && !new (std::nothrow) MGDelayedLookup(group))
      GS_TRACE(TRACE_WARNING) << "Could not create MGDelayedLookup" << endl;
    return 1;
  }
  my.inRecovery = 1;
  if (group->amIGL() && !my.justCreated && !group->isNSGroup() && !new (std::nothrow) MGDelayedUpdate(group))
    GS_TRACE(TRACE_WARNING) << "Could not create MGDelayedUpdate" << endl;
  return 1;
}

void reinitializeGroup(MGGroup* group, int performLookup) {
  MG_CHECK_GROUP(group);
  const bool ns = group->isNSGroup();
  my_pbs_delete_group(group);
  group->protocolInProgress = noProtocol;
  group->nodeInfoList.removeMultiple(alwaysTrueProperty);
  unsigned short nodeNum = 0;
  EDeleteType type = kDeleteOnFailure;
  while (group->deletionList.extract(nodeNum, type)) {
  }
  NodeId entry;
  while (group->insertionList.extract(entry))
    if (!ns) MGInsertedGroups::remove(group, entry.nodeNum);
  group->MGData.initialize();
  if (ns)
    group->nodeInfoList.pbsKnowsAboutThisList = true;
  else if (performLookup)
    my_ns_lookup(group, group->MGData.lastLookup);
}

void MGEraseGroup(MGGroup* group, int reinsertGroup) {
  MG_CHECK_GROUP(group);
  if (!group->isNSGroup()) MGNs::Delete(group);
  reinitializeGroup(group, reinsertGroup);
  if (reinsertGroup) return;
  MGUp::SelfDeletedCallback(group->supData);
  group->decrementRefCount();
}

void MGDeleteProtocol(MGGroup* group) {
  MG_CHECK_GROUP(group);
  if (group->deletionList.numberOfElements() == 0)
    GS_TRACE(TRACE_WARNING) << group->name << ":there are no nodes to delete" << endl;
  if (!group->isNSGroup() && group->protocolInProgress != noProtocol)
    GS_TRACE(TRACE_WARNING) << group->name << ":noProtocol != group->protocolInProgress" << endl;
  PBContainer* c = MGDeleteBuild(group);
  pbs_broadcast_and_free(group, c, group->protocolInProgress == kAckedDelete ? kAckRequired : kNoAck);
}

void MGIncomingkDeleteRequest(MGGroup* group, unsigned short source, PBContainer*) {
  MG_CHECK_GROUP(group);
  if (!group->amIGL()) GS_TRACE(TRACE_WEIRD) << group->name << ":Received a delete request whilst not GL" << endl;
  if (!liveMember(group, source)) {
    GS_TRACE(TRACE_WARNING) << group->name << ":Received a delete message from outside group.  NodeNum = " << source
                            << endl;
    // It has left already (its deletion was applied here): tell it so. It is
    // not listed again: a node outside the group would otherwise make every
    // member run an acknowledged delete for it, as often as it asks, and the
    // delete would name a node that no member knows (each member would only
    // trace that). A member that really failed is listed by its crash.
    if (source != gMyNodeId.nodeNum && MGGroupsInNode::ValidNode(source) && group->nodeInfoList.pbsKnowsAboutThisList)
      pbs_send_and_free(group, source, MGDeleteDoneBuild());
    return;
  }
  if (group->isNSGroup()) {
    GS_TRACE(TRACE_WARNING) << group->name << ":Shouldn't ever run on the NS group" << endl;
    return;
  }
  SequenceNum ignored;
  if (group->deletionList.lookup(source, ignored))
    GS_TRACE(TRACE_WEIRD) << group->name << ":Node that is on deletion list requesting deletion again" << endl;
  group->deletionList.append(source, kVoluntaryDelete);
  if (amIReadyToRunAProtocol(group)) MGDeleteProtocol(group);
}

void MGExecuteVoluntaryDelete(MGGroup* group) {
  MG_CHECK_GROUP(group);
  group->MGData.deleteSubmitted = 1;
  if (group->amIGL()) {
    MGIncomingkDeleteRequest(group, gMyNodeId.nodeNum, nullptr);
    return;
  }
  if (group->nodeInfoList.numberOfElements() == 0) {
    // Still looking the group up: this node is in no metagroup to leave.
    GS_TRACE(TRACE_FYI) << group->name << ":leaving a group that has no members yet" << endl;
    MGEraseGroup(group, group->MGData.performLookupAfterDelete);
    return;
  }
  if (group->groupIsInRecovery) {
    // The broadcast layer takes no metagroup submission while the group
    // recovers; the new GL's first delete broadcast brings the request back.
    GS_TRACE(TRACE_FYI) << group->name << ":delete request waits for the end of the recovery" << endl;
    return;
  }
  if (group->weAreTheGL) {
    // The broadcast layer still has this node lead while the member list
    // others' deletions left names another first: nobody to submit to until
    // the next change of the list brings the request back.
    GS_TRACE(TRACE_WARNING) << group->name << ":delete request waits: this node still leads the broadcasts" << endl;
    return;
  }
  pbs_submit_and_free(group, MGDeleteRequestBuild());
}

void MGApplyDeleteToGroup(MGGroup* group, PBContainer* message) {
  MG_CHECK_GROUP(group);
  MGLayer& my = group->MGData;
  MGDeletePayload d;
  if (!MGReadDelete(message, &d)) return;
  MGNodeInfo* oldRec = group->groupGL();
  unsigned short oldGL = oldRec ? oldRec->nodeNum : kNoSource;
  bool beingDeleted = false;
  if (my.deleteSubmitted) {
    for (std::uint16_t n : d.nodes) {
      if (n != gMyNodeId.nodeNum) continue;
      if (group->isNSGroup()) {
        GS_TRACE(TRACE_ERROR) << group->name << ":voluntary delete on NS group" << endl;
        HA_NOT_REACHED("voluntary delete on NS group");
      }
      if (my.awaitingDeleteDone) GS_TRACE(TRACE_WEIRD) << group->name << ":I am already awaiting delete done" << endl;
      my.awaitingDeleteDone = 1;
      beingDeleted = true;
      break;
    }
  }
  std::uint64_t serial = group->Serial();
  bool removedOldGL = false;
  for (std::uint16_t n : d.nodes) {
    if (n == gMyNodeId.nodeNum) continue;
    if (!(beingDeleted && n == oldGL)) {
      SequenceNum ignored;
      if (group->deletionList.lookup(n, ignored)) {
        // Its crash was processed here already.
        group->deletionList.remove(n);
      } else if (MGNodeInfo* rec = MGGroupsInNode::lookup(group->currentGroupToken.groupNum, n,
                                                          MGGroupsInNode::kDontOmitFailedNodes)) {
        if (rec == group->groupGL()) flushLazyAck(group);
        if (deleteNodeFromNodeInfoList(group, rec)) removedOldGL = true;
      } else {
        GS_TRACE(TRACE_WARNING) << group->name << ":Nodenum " << n << " from delete message not found" << endl;
      }
    }
    MGUp::MetaGroupDeleteDone(group->supData, n);
    if (group->isNSGroup()) MGDealWithCrashedNode(n);
    if (MGGroup::FromSerial(serial) != group) return;
  }
  _traceStream << HA_POS << TraceLevel(TRACE_FYI | TRACE_LONGLOG) << group->currentGroupToken << " " << group->name
               << " deleted:";
  for (std::uint16_t n : d.nodes) _traceStream << " " << n;
  _traceStream << endl;

  MGNodeInfo* newRec = group->groupGL();
  unsigned short newGL = newRec ? newRec->nodeNum : kNoSource;
  bool recovered = my.inRecovery && newRec && d.sender == newGL;
  if (recovered || oldGL != newGL) {
    bool iAmGL = newGL == gMyNodeId.nodeNum;
    if (iAmGL && my.inRecovery) {
      // This node took the lead through this very message (its GL left): the
      // broadcast layer is recovering the group under it. That recovery ends
      // in MGRecovered, which runs the scheduler and tells the group layer;
      // ending it here would leave the other members' recoveries unanswered.
    } else {
      if (iAmGL && group->supData) MGUp::WeAreGroupLeader(group->supData);
      if (MGGroup::FromSerial(serial) != group) return;
      if (recovered) {
        GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << group->name << ":Recovered as Peon" << endl;
        my.inRecovery = 0;
        pbs_recovered(group);
        // The GL left through this very message, so the new GL's recovery
        // began with it and waits for this member's report, which the
        // recovery just ended would otherwise have sent.
        if (removedOldGL && newRec) pbs_send_ARQ(group, newGL, kRecover);
      }
    }
    if (my.deleteSubmitted) MGExecuteVoluntaryDelete(group);
    if (MGGroup::FromSerial(serial) != group) return;
  }
  if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << "New group is: " << group->nodeInfoList << endl;
}

int removeAbortAndSendDeleteDone(void* p) {
  auto* rec = static_cast<MGNodeInfo*>(p);
  if (!rec->removeOnAbort) return 0;
  MGGroup* group = MGGroup::Of(rec->groupBackPointer);
  if (!group) {
    GS_TRACE(TRACE_WARNING) << ":nodeInfo->groupBackPointer is NULL" << endl;
    return 0;
  }
  if (rec->nodeNum == gMyNodeId.nodeNum) {
    GS_TRACE(TRACE_DEBUG) << group->name << ":Removing myself" << endl;
    if (!group->MGData.deleteSubmitted) GS_TRACE(TRACE_WARNING) << group->name << ":deleteSubmitted == 0" << endl;
    group->MGData.awaitingDeleteDone = 1;
  } else {
    pbs_send_and_free(group, rec->nodeNum, MGDeleteDoneBuild());
  }
  return 1;
}

int MGRemoveVoluntaryDeleteNodes(MGGroup* group) {
  MG_CHECK_GROUP(group);
  if (group->protocolInProgress != kAckedDelete)
    GS_TRACE(TRACE_WARNING) << group->name << ":Protocol in progress should be kAckedDelete, not "
                            << group->protocolInProgress << endl;
  group->nodeInfoList.removeMultiple(removeAbortAndSendDeleteDone);
  if (group->MGData.awaitingDeleteDone) {
    MGIncomingkDeleteDone(group, gMyNodeId.nodeNum, nullptr);
    return 1;
  }
  return 0;
}

void MGIncomingkDeleteDone(MGGroup* group, unsigned short source, PBContainer* message) {
  MG_CHECK_GROUP(group);
  MGLayer& my = group->MGData;
  MGNodeInfo* gl = group->groupGL();
  if (!gl) {
    GS_TRACE(TRACE_WARNING) << "group->groupGL() returns NULL." << endl;
  } else if (source != gl->nodeNum) {
    GS_TRACE(TRACE_WEIRD) << group->name << ":Received message from non-GL.  Should be: " << gl->nodeNum << " not "
                          << source << endl;
  }
  if (group->isNSGroup()) {
    GS_TRACE(TRACE_WARNING) << group->name << ":Shouldn't ever run on the NS group" << endl;
    return;
  }
  if (!my.awaitingDeleteDone) {
    GS_TRACE(TRACE_WARNING) << group->name << ":awaitingDeleteDone == 0" << endl;
    // A done message for a node that never asked to leave (one meant for an
    // earlier membership of this group, or sent by mistake) would erase the
    // group under its local providers and subscribers, who asked for nothing:
    // such a node stays. A node that did ask, whoever answers, leaves.
    if (message && !my.deleteSubmitted) return;
  }
  MGEraseGroup(group, my.performLookupAfterDelete);
}

void MGDeleteInNs(MGGroup*) { GS_TRACE(TRACE_WARNING) << "Not implemented" << endl; }
