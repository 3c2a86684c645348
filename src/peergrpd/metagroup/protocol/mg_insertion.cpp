// Two-phase insertion and the GL's scheduler.
#include "peergrpd/metagroup/protocol/mg_insertion.h"

#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/mg_inserted_groups.h"
#include "peergrpd/metagroup/protocol/mg_broadcast.h"
#include "peergrpd/metagroup/protocol/mg_checks.h"
#include "peergrpd/metagroup/protocol/mg_delayed_callbacks.h"
#include "peergrpd/metagroup/protocol/mg_deletion.h"
#include "peergrpd/metagroup/protocol/mg_group_layer_calls.h"
#include "peergrpd/metagroup/protocol/mg_join.h"
#include "peergrpd/metagroup/protocol/mg_messages.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

int removeAbort(void* nodeInfo) { return static_cast<MGNodeInfo*>(nodeInfo)->removeOnAbort ? 1 : 0; }

// Picks the nodes by their removeOnAbort mark, so it has to run before a commit clears the marks
// or an abort removes the records.
void traceJoined(MGGroup* group, const char* what) {
  const bool ns = group->isNSGroup();
  _traceStream << HA_POS << TraceLevel(TRACE_FYI | TRACE_LONGLOG) << group->currentGroupToken << " "
               << group->name << what;
  group->nodeInfoList.forEach([&](MGNodeInfo* n) {
    if (!n->removeOnAbort) return;
    _traceStream << " " << n->nodeNum;
    if (ns) _traceStream << "." << n->nodeIncarnation;
  });
  _traceStream << endl;
}

// The field is cleared before the job is deleted, so the group never points at a destroyed job.
void deleteRestartJoin(MGGroup* group) {
  if (DelayedJob* job = group->MGData.restartJoinProtocol) {
    group->MGData.restartJoinProtocol = nullptr;
    delete job;
  }
}

}  // namespace

int dumpListsAndCheckIfIAmGl(MGGroup* group) {
  if (TRACEABLE(TRACE_DEBUG))
    GS_TRACE(TRACE_DEBUG) << group->name << ": members" << group->nodeInfoList << "; insertion list "
                          << group->insertionList << endl;
  return group->amIGL() ? 1 : 0;
}

// Callers put their work on a list first and then ask here. On 0 the work simply stays listed
// until doOutstandingProtocols next runs. The NS group is always ready, whatever its protocol
// state.
int amIReadyToRunAProtocol(MGGroup* group) {
  if (group->isNSGroup()) return 1;
  return group->protocolInProgress == noProtocol && !group->MGData.inRecovery && group->amIGL();
}

void MGIncomingkInsertRequest(MGGroup* group, unsigned short source, PBContainer*) {
  MG_CHECK_GROUP(group);
  if (!group->amIGL()) {
    GS_TRACE(TRACE_WARNING) << group->name << ":Received an insert request when I am not GL" << endl;
    return;
  }
  if (group->isNSGroup()) {
    // The name server inserts into its own group by its own protocol.
    GS_TRACE(TRACE_WARNING) << group->name << ":insert request from " << source << " on the NS group dropped"
                            << endl;
    return;
  }
  // Failed nodes are included in this lookup: as long as a record of the node is in the index, a
  // second one must not be queued.
  if (MGGroupsInNode::lookup(group->currentGroupToken.groupNum, source, MGGroupsInNode::kDontOmitFailedNodes)) {
    GS_TRACE(TRACE_WEIRD) << group->name << ":trying to insert [" << source << "] a node that is already a member"
                          << endl;
    return;
  }
  SequenceNum ignored;
  // A node that repeats its request while another protocol runs is dropped here. If node 12 asks
  // twice, the first request lists it and the second finds it listed, so it is inserted once.
  if (group->insertionList.lookup(source, ignored)) {
    GS_TRACE(TRACE_WEIRD) << group->name << ":trying to insert [" << source
                          << "] a node that is already on the insertion list" << endl;
    return;
  }
  // This is traced but not refused. The scheduler empties the deletion list before it looks at
  // insertions, so the old membership is deleted before the node is inserted again.
  if (group->deletionList.lookup(source, ignored))
    GS_TRACE(TRACE_WEIRD) << group->name << ":trying to insert [" << source << "] a node that is on the deletion list"
                          << endl;
  if (!group->insertionList.append(source, kDeleteOnFailure))
    GS_TRACE(TRACE_WARNING) << group->name << ":Could not append on the node insertion list" << endl;
  // Also noted by node, so that MGDealWithCrashedNode can withdraw the pending insertion if the
  // node fails before its turn comes.
  MGInsertedGroups::append(group, source);
  if (amIReadyToRunAProtocol(group)) {
    doOutstandingProtocols(group);
  } else if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << group->name << ":I have an outstanding protocol, insertion list is now:"
                          << group->insertionList << endl;
  }
}

// Starts at most one protocol per run, in fixed priority: deletions, then insertions, then a
// held-back supplicant broadcast. With node 4 to delete and node 9 to insert, this run broadcasts
// the delete and 9 stays listed for a later run.
void doOutstandingProtocols(MGGroup* group) {
  MG_CHECK_GROUP(group);
  if (!dumpListsAndCheckIfIAmGl(group)) GS_TRACE(TRACE_WARNING) << "I should be GL" << endl;
  if (group->protocolInProgress != noProtocol)
    GS_TRACE(TRACE_WARNING) << group->name << ":noProtocol != group->protocolInProgress" << endl;
  if (group->deletionList.numberOfElements() > 0) {
    MGDeleteProtocol(group);
    return;
  }
  if (group->insertionList.numberOfElements() > 0) {
    MGInsertAllP1(group);
    return;
  }
  // Named as the assertion text names it.
  DelayedSupplicantBroadcast* delayedSupplicantBroadcast = group->MGData.delayedSupplicantBroadcast;
  if (!delayedSupplicantBroadcast) return;
  HA_ASSERT(sanityCheck(delayedSupplicantBroadcast));
  if (delayedSupplicantBroadcast->message->MessageType() != kSupplicantBroadcast)
    GS_TRACE(TRACE_WARNING) << group->name << ":expected a kSupplicantBroadcast message, header says "
                            << delayedSupplicantBroadcast->message->MessageType() << endl;
  // Set before the broadcast goes out, so that a completion handled inside the call finds the
  // right protocol in progress.
  setProtocolTypeBasedOnAckFlag(group, delayedSupplicantBroadcast->ackFlag);
  // The record is taken out first: the broadcast may end (and the scheduler
  // run again) before my_pbs_broadcast returns.
  group->MGData.delayedSupplicantBroadcast = nullptr;
  my_pbs_broadcast(group, delayedSupplicantBroadcast->message, delayedSupplicantBroadcast->ackFlag);
  // Deleted only now because the call above reads its message and flag. The local pointer is used,
  // since the group no longer refers to the record.
  delete delayedSupplicantBroadcast;
}

void MGInsertAllP1(MGGroup* group) {
  MG_CHECK_GROUP(group);
  if (!group->isNSGroup()) {
    if (!group->amIGL()) GS_TRACE(TRACE_WARNING) << group->name << ":Running even though I am not yet GL" << endl;
    if (group->protocolInProgress != noProtocol)
      GS_TRACE(TRACE_WARNING) << group->name << ":Cannot run insert P1 whilst already in protocol: "
                              << group->protocolInProgress << endl;
  }
  // Set before the broadcast, because the commit, nack and abort steps that follow expect to find
  // insertP1.
  group->protocolInProgress = insertP1;
  PBContainer* p1 = MGInsertBcastP1Build(group);
  pbs_broadcast_and_free(group, p1, kAckRequired);
}

// A new member builds its list from the message, old nodes first, while an established member
// keeps the list it has and only compares it. Both then append the new nodes in message order,
// which keeps the member lists in step and the GL in front.
void MGApplyInsertP1ToGroup(MGGroup* group, PBContainer* message) {
  MG_CHECK_GROUP(group);
  MGLayer& my = group->MGData;
  MGInsertP1 p1;
  // A phase 1 that fails its check changes nothing: applying half of it, or
  // moving to insertP1 without it, would give this node a member list that
  // differs from the GL's. The join retry stays armed.
  if (!MGReadInsertBcastP1(message, &p1)) return;
  deleteRestartJoin(group);
  {
    const bool ns = group->isNSGroup();
    if (my.outstandingLookup) {
      GS_TRACE(TRACE_WEIRD) << group->name << ":got InsertP1 whilst awaiting a lookup callback" << endl;
      my.outstandingLookup = 0;
    }
    if (my.justCreated) {
      // Index of the first old node that still needs a record. A joining node normally knows just
      // the GL: with 3 in its list and old nodes 3, 5, 8, this becomes 1 and only 5 and 8 are
      // created. If the message starts with another node, record 3 is dropped and the index stays
      // 0, so the whole list is built from the message.
      std::size_t firstOld = 0;
      std::uint32_t known = group->nodeInfoList.numberOfElements();
      if (known == 1) {
        MGNodeInfo* only = group->groupGL();
        if (!p1.oldNodes.empty() && only->nodeNum == p1.oldNodes.front()) {
          firstOld = 1;
        } else {
          GS_TRACE(TRACE_WEIRD) << group->name << ":The GL is not who I think it should be" << endl;
          group->nodeInfoList.remove(only, false);
        }
      } else {
        // An empty list with resendLookupOnGLFailure set means that the known GL failed and
        // deleteNodeFromNodeInfoList emptied the list; this phase 1 then comes from its successor.
        if (ns || (known == 0 && my.resendLookupOnGLFailure))
          GS_TRACE(TRACE_WEIRD) << group->name
                                << ":received an insertP1 from strange sender (presumably from new GL) after the "
                                   "original GL failed"
                                << endl;
        else
          GS_TRACE(TRACE_WARNING) << group->name << ":MGNodeInfoList should contain exactly 1 element after insert"
                                  << endl;
        // Emptied so that the loop below, starting at index 0, does not create records twice.
        if (known > 1) group->nodeInfoList.removeMultiple(alwaysTrueProperty);
      }
      for (std::size_t i = firstOld; i < p1.oldNodes.size(); ++i) MGCreateMGNodeInfo(group, NodeId(p1.oldNodes[i]));
      if (!ns && !my.resendLookupOnGLFailure)
        GS_TRACE(TRACE_WARNING) << group->name << ":resendLookupOnGLFailure should be 1" << endl;
      // From here on this node knows the whole group, so losing the GL must lead to recovery under
      // the next member. Left set, the flag would make deleteNodeFromNodeInfoList empty the list
      // and look the group up again.
      my.resendLookupOnGLFailure = 0;
    } else {
      // An existing member only checks that it agrees with the GL.
      std::size_t i = 0;
      bool same = true;
      // Old nodes on the deletion list are skipped, because their crash has already removed them
      // here while the message still names them. With old nodes 3, 5, 8, node 5 on the deletion
      // list and 3, 8 as members, 3 matches, 5 is passed over and 8 matches. A mismatch is only
      // traced; the list is not changed.
      group->nodeInfoList.forEach([&](MGNodeInfo* n) {
        if (!same) return;
        SequenceNum ignored;
        while (i < p1.oldNodes.size() && group->deletionList.lookup(p1.oldNodes[i], ignored)) ++i;
        if (i >= p1.oldNodes.size() || p1.oldNodes[i] != n->nodeNum) same = false;
        ++i;
      });
      if (!same) GS_TRACE(TRACE_WEIRD) << group->name << ":nodeInfoList != old members of group" << endl;
    }
    _traceStream << HA_POS << TraceLevel(TRACE_FYI | TRACE_LONGLOG) << group->currentGroupToken << " "
                 << group->name << " Old:";
    for (std::uint16_t n : p1.oldNodes) _traceStream << " " << n;
    _traceStream << ". New:";
    for (std::size_t k = 0; k < p1.newNodes.size(); ++k) {
      _traceStream << " " << p1.newNodes[k];
      // Incarnations are read for the NS group only; for other groups the node number alone
      // identifies a new member.
      if (ns) _traceStream << "." << p1.newIncarnations[k];
    }
    _traceStream << endl;
    for (std::size_t k = 0; k < p1.newNodes.size(); ++k)
      MGCreateMGNodeInfo(group, ns ? NodeId(p1.newNodes[k], p1.newIncarnations[k]) : NodeId(p1.newNodes[k]));
  }
  group->protocolInProgress = insertP1;
}

void MGCommitInsertP1(MGGroup* group) {
  MG_CHECK_GROUP(group);
  if (!group->isNSGroup() && group->protocolInProgress != insertP1)
    GS_TRACE(TRACE_WARNING) << group->name << ":Protocol in progress should be insertP1, not "
                            << group->protocolInProgress << endl;
  // Makes this node a full member: a later abort removes just the marked nodes instead of erasing
  // the group.
  group->MGData.justCreated = 0;
  traceJoined(group, " joined:");
  // The group layer may act on each call; collect the joined nodes first.
  std::vector<unsigned short> joined;
  group->nodeInfoList.forEach([&](MGNodeInfo* n) {
    // This node is left out, since its own join is reported through SelfInsertedCallback. With
    // marks on 5 and 8 on node 8, only 5 is collected.
    if (n->removeOnAbort && n->nodeNum != gMyNodeId.nodeNum) joined.push_back(n->nodeNum);
    // Clearing the mark is what makes the insertion final: removeAbort no longer selects the
    // record.
    n->removeOnAbort = 0;
  });
  for (unsigned short n : joined) MGUp::MetaGroupInsertDone(group->supData, n);
  if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << "New group is: " << group->nodeInfoList << endl;
}

void MGSendCommitToAll(MGGroup* group) {
  MG_CHECK_GROUP(group);
  if (!group->amIGL()) GS_TRACE(TRACE_WARNING) << "I should be GL" << endl;
  if (group->protocolInProgress != insertP1)
    GS_TRACE(TRACE_WARNING) << group->name << ":Must be in insertP1 to run MGSendCommitToAll" << endl;
  // Not noProtocol yet: until this state is left, amIReadyToRunAProtocol returns 0 for an ordinary
  // group, so new requests are queued behind the commit.
  group->protocolInProgress = metagroupProtocol;
  pbs_broadcast_and_free(group, MGInsertCommitBuild(), kNoAck);
}

void MGIncomingkInsertCommit(MGGroup* group, PBContainer*) {
  MG_CHECK_GROUP(group);
  MGLayer& my = group->MGData;
  if (group->protocolInProgress != insertP1) {
    GS_TRACE(TRACE_WARNING) << group->name << ":Should be in insertP1, not " << group->protocolInProgress << endl;
    // A new member that has not applied phase 1 has no member list to commit, so it must not
    // report itself as joined. An established member carries on.
    if (my.justCreated) return;
  }
  // Has to come before MGCommitInsertP1, which clears justCreated. It also lets the group layer
  // hear of its own join before it hears of the other new nodes.
  if (my.justCreated) {
    bool gl = group->amIGL();
    std::uint64_t serial = group->Serial();
    MGUp::SelfInsertedCallback(group->supData, true, gl);
    // The callback may lead to the group being erased, so the record is looked up by serial before
    // it is used again.
    if (MGGroup::FromSerial(serial) != group) return;
    // The old GL was lost while this node was still joining. deleteNodeFromNodeInfoList schedules
    // no name server update while justCreated is set, so the update is made here.
    if (gl) {
      if (!my.inRecovery) GS_TRACE(TRACE_WARNING) << group->name << ":I must be in recovery" << endl;
      my_ns_update(group, SequenceNum(0));
    }
  }
  MGCommitInsertP1(group);
  group->protocolInProgress = noProtocol;
}

void MGIncomingkInsertAbortMG(MGGroup* group, PBContainer*) {
  MG_CHECK_GROUP(group);
  GS_TRACE(TRACE_WEIRD) << group->name
                        << ":received kInsertAbortMG.  The old group must have died, and a new member became GL"
                        << endl;
  if (group->protocolInProgress != insertP1)
    GS_TRACE(TRACE_WARNING) << group->name << ":Should be in insertP1, not " << group->protocolInProgress << endl;
  if (!group->MGData.justCreated) GS_TRACE(TRACE_WARNING) << group->name << ":I should be a new member" << endl;
  // The receiving end of the kill-off that MGRecovered starts. The lists are emptied and the group
  // is looked up again, but unlike MGEraseGroup this sends no delete to the name server.
  reinitializeGroup(group, true);
}

void MGNackInsertP1(MGGroup* group) {
  MG_CHECK_GROUP(group);
  MGLayer& my = group->MGData;
  if (!my.justCreated)
    GS_TRACE(TRACE_WARNING) << group->name << ":Full fledged member of MG received nack after insertP1" << endl;
  if (!my.inRecovery)
    GS_TRACE(TRACE_WARNING) << group->name << ":I must be in recovery to receive a nack to insertP1" << endl;
  if (my.resendLookupOnGLFailure)
    GS_TRACE(TRACE_WARNING) << group->name << ":I must not have resendLookupOnGLFailure set on a nack" << endl;
  // A node that was itself joining, or that does not lead, drops what it has and looks the group
  // up again. Only an established GL goes on below.
  if (my.justCreated || !group->amIGL()) {
    reinitializeGroup(group, true);
    return;
  }
  GS_TRACE(TRACE_WEIRD) << group->name << ":Received a nack on a stable group.  This can happen, but is highly unlikely"
                        << endl;
  // The insertion is completed despite the nack. This node commits first, then tells the others;
  // the commit leaves protocolInProgress at insertP1, which MGSendCommitToAll expects.
  MGCommitInsertP1(group);
  MGSendCommitToAll(group);
}

void MGAbortInsertP1(MGGroup* group) {
  MG_CHECK_GROUP(group);
  if (!group->isNSGroup() && group->protocolInProgress != insertP1)
    GS_TRACE(TRACE_WARNING) << group->name << ":Protocol in progress should be insertP1, not "
                            << group->protocolInProgress << endl;
  traceJoined(group, " aborting:");
  // Looked up only for the trace, and before the removal below, which may take this record away.
  // It may be null, in which case 0 is traced.
  MGNodeInfo* self = MGGroupsInNode::lookup(group->currentGroupToken.groupNum, gMyNodeId.nodeNum,
                                            MGGroupsInNode::kDontOmitFailedNodes);
  GS_TRACE(TRACE_FYI | TRACE_LONGLOG) << group->name << ": justCreated=" << group->MGData.justCreated
                                      << " removeOnAbort(me)=" << (self ? self->removeOnAbort : 0) << endl;
  if (group->MGData.justCreated) {
    // Reinsertion keeps the record alive, so the trace at the end may still read the group.
    MGEraseGroup(group, true);
  } else {
    // Takes back only what phase 1 added: with members 3, 5, 9 and 12, of which 9 and 12 are
    // marked, 3 and 5 remain.
    group->nodeInfoList.removeMultiple(removeAbort);
  }
  if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << "New group is: " << group->nodeInfoList << endl;
}
