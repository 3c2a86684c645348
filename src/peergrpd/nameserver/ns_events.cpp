// What the name server does with node events from the heartbeat client, the
// firing of its timers and the completions of its group's broadcasts; which
// protocol it runs next; and the dissolution of a domain.
#include <vector>

#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/heartbeat/pm_client.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_broadcast.h"
#include "peergrpd/metagroup/protocol/mg_deletion.h"
#include "peergrpd/metagroup/protocol/mg_insertion.h"
#include "peergrpd/metagroup/wire/mg_wire_codec.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/nameserver/ns_mg_group.h"
#include "peergrpd/nameserver/ns_timer.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

template <typename T>
void destroy(T*& slot) {
  // The parameter is a reference to the owner's pointer, and a null one is accepted, so callers
  // need not check whether a timer exists. The pointer itself is not cleared here.
  if (slot) delete slot;
}

const char* stableText() { return is_pulsar_node_membership_stable() ? "(Stable)" : "(Unstable)"; }

// The range check comes before the lookup, so a node number outside the valid range yields
// nullptr, just like a node without a record. The lookup type decides whether failed members
// count: the node event handlers want them, proclaiming does not.
MGNodeInfo* member(NodeNum n, MGGroupsInNode::EMGLookupType type) {
  if (!MGGroupsInNode::ValidNode(n)) return nullptr;
  return MGGroupsInNode::lookup(GroupId::kNsGroupNum, n, type);
}

// A member that was up went down during recovery: true when it is the
// candidate (the caller's rule decides), any other is presumed down now.
bool upMemberDownIsCandidate(MGNodeInfo* rec) {
  // The candidate's record is left untouched here, because its failure also ends the current
  // recovery step. The caller deals with it once the whole list has been walked.
  if (rec == gNS.theCP) return true;
  gNS.RecoveryNodeDown(rec);
  return false;
}

// An answer (what) to the group's broadcast fits only while this daemon leads
// the group and a protocol broadcast is outstanding. These reports end a
// broadcast on the other daemons' answers: an acknowledgement or refusal that
// arrives late, twice, or after the broadcast was cancelled (a take-over, an
// abort, a recovery in between) comes from outside this daemon's state, so a
// report that does not fit is traced and dropped instead of stopping the
// daemon as a failed consistency check would.
bool answerExpected(const char* what) {
  // All three conditions must hold together. With the leading state right but outstandingBroadcast
  // at kNoBcast, for example, the answer belongs to something already finished and is dropped.
  if ((NS::kBecomeNS == gNS.nsState || NS::kAscending == gNS.nsState || NS::kRecoverAscending == gNS.nsState) &&
      gNS.protocolInProgress != NS::kNoProtocol && gNS.outstandingBroadcast != NS::kNoBcast)
    return true;
  GS_TRACE(TRACE_ERROR) << "Unexpected " << what << " in " << gNS.nsState << " " << gNS.protocolInProgress << " "
                        << gNS.outstandingBroadcast << endl;
  return false;
}

// Calls f with the name-server group's record (failed ones included) of
// every listed node that has one.
template <typename F>
void forEachRecordOf(PMNodeList& list, F f) {
  // Nodes in the list without a record in the group are skipped silently, so f can rely on a
  // non-null record. Failed members are passed too, which is why the callbacks look at nodeStatus
  // first.
  for (unsigned short n : list.Members())
    if (MGNodeInfo* rec = member(n, MGGroupsInNode::kDontOmitFailedNodes)) f(rec);
}

// The caller holds a reference to the returned container and must drop it with
// DecrementReferenceCount once the container has been handed to the broadcast layer, as the
// senders below do.
PBContainer* nsMessage(std::uint32_t length) {
  auto* c = new PBContainer(length);
  c->payloadLength = length;
  return c;
}

void weird(const char* text) { GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << text << endl; }

}  // namespace

// An existing proclaim timer is pulled forward to fire at once instead of adding a second one, so
// one series of proclamations runs at a time. Timer() asserts kBecomeNS when it fires, so call
// this only in that state.
void NS::proclaimNow() {
  if (proclaimCallBack)
    proclaimCallBack->reschedule(0, 0);
  else
    new NsTimer(NsTimer::kProclaim, 0, 0);
}

// ---- node events ------------------------------------------------------------------

void NS::PMEvents(PMNodeList& listOfNodes, EPMEvents eventType) {
  GS_TRACE_BLOCK("NS::PMEvents");
  // The old lowest node has to be saved before the membership changes. The handlers compare it
  // with the new one to see whether the node they were turning to, or this node's own claim to
  // lead, has been overtaken.
  NodeNum oldLowest = lowestNumberedNode;
  GS_TRACE(0x4000) << "thePMNodeList before:" << *thePMNodeList << endl;
  GS_TRACE(0x810) << (eventType == gkUP ? "UP:" : eventType == gkDOWN ? "DOWN:" : "NewGroup:") << listOfNodes
                  << stableText() << endl;
  // Timer() sets theCoronationTime to 0 once the coronation delay has run out. From then on the
  // timer only waits in steps for the membership to settle, so when that has happened it can fire
  // now instead of at the end of the current step.
  if (coronationTimer && is_pulsar_node_membership_stable() && theCoronationTime == 0)
    coronationTimer->reschedule(0, 0);

  switch (eventType) {
    // The + and - of PMNodeList are used as in-place union and difference: the left operand is
    // changed and the result is dropped.
    case gkUP:
      *thePMNodeList + listOfNodes;
      break;
    case gkDOWN:
      if (listOfNodes.nodeIn(gMyNodeId.nodeNum)) {
        // The topology daemon never reports its own node down to its clients
        // while they run: keep this node up.
        GS_TRACE(TRACE_ERROR) << "The topology reports this node " << gMyNodeId.nodeNum
                              << " down; the report for it is ignored." << endl;
        // The caller's list is changed as well, so the handlers further down do not see this node
        // as failed. If it was the only entry, no event is left and the method returns before any
        // handler runs.
        listOfNodes.resetNode(gMyNodeId.nodeNum);
        if (listOfNodes.getNumberOfNodes() == 0) return;
      }
      *thePMNodeList - listOfNodes;
      break;
    case gkNewGroup: {
      if (!listOfNodes.nodeIn(gMyNodeId.nodeNum)) {
        GS_TRACE(TRACE_ERROR) << "Ignoring a new node membership without this node " << gMyNodeId.nodeNum << ":"
                              << listOfNodes << endl;
        return;
      }
      // A membership equal to the one already held is no event, so no state handler runs for it.
      if (listOfNodes == *thePMNodeList) return;
      GS_TRACE(TRACE_ERROR) << "thePMNodeList is out-of-sync with HB." << "  We will now take action to get back in sync."
                            << endl;
      // The difference is replayed as ordinary events. With {1,2,3} held and {2,3,4} reported,
      // added becomes {4} and removed becomes {1}; node 4 is handled as up first, then node 1 as
      // down.
      PMNodeList added(listOfNodes);
      added - *thePMNodeList;
      PMNodeList removed(*thePMNodeList);
      removed - listOfNodes;
      if (added.getNumberOfNodes()) {
        GS_TRACE(TRACE_ERROR) << "Adding these nodes: " << added << endl;
        PMEvents(added, gkUP);
      }
      if (removed.getNumberOfNodes()) {
        GS_TRACE(TRACE_ERROR) << "Deleting these nodes: " << removed << endl;
        PMEvents(removed, gkDOWN);
      }
      // This holds because the new membership contains this node, as checked above. The removed
      // list therefore cannot contain it, and the gkDOWN branch has no reason to strike anything
      // from that list.
      HA_ASSERT(listOfNodes == *thePMNodeList);
      // The nested calls have already updated the lowest node and run the handlers, so the common
      // tail below must not run again for the whole list.
      return;
    }
    default:
      HA_NOT_REACHED("bad EPMEvents");
  }
  // This must follow the list update and precede pmUp and pmDown, which both decide by comparing
  // lowestNumberedNode with oldLowest or with this node's number.
  lowestNumberedNode = LowestNumberedNode();
  GS_TRACE(0x4000) << "thePMNodeList after :" << *thePMNodeList << endl;
  if (eventType == gkUP) {
    pmUp(listOfNodes, oldLowest);
    deliverEarlyMessages(listOfNodes);
  } else {
    // Messages kept for a node that is now down are discarded before the state changes. Otherwise
    // they would be delivered when the node comes up again, although it sent them before it
    // failed.
    for (unsigned short n : listOfNodes.Members()) earlyMessages.drop(n);
    pmDown(listOfNodes, oldLowest);
  }
}

// The messages that came from these nodes before they were reported up, now
// that they are (each handler sees the state the event left).
void NS::deliverEarlyMessages(PMNodeList& up) {
  if (earlyMessages.size() == 0) return;
  for (unsigned short n : up.Members()) {
    PBContainer* c = earlyMessages.take(n);
    if (!c) continue;
    GS_TRACE(TRACE_FYI) << "Delivering the " << NsEarlyMessages::Describe(c) << " node " << n
                        << " sent before it was reported up" << endl;
    Incoming(n, c);
    // take() hands over the container together with its reference, which is released here after
    // Incoming() has dealt with the message.
    c->DecrementReferenceCount();
  }
}

// The topology's reports come from another daemon: one that does not fit the
// state (an event in a state never waited in, a member whose status the
// event cannot have, here and in the candidate checks below) is traced and
// left, where an assertion would stop this daemon for the topology daemon's
// sake.
void NS::pmUp(PMNodeList& list, NodeNum oldLowest) {
  switch (nsState) {
    case kUncertain:
      // Only a list of exactly one node is examined. If that node is this one, initialSingleton
      // records that the daemon started alone, and the coronation delay is computed anew when
      // another node shows up during kAscend.
      if (list.getNumberOfNodes() == 1) {
        if (!list.nodeIn(gMyNodeId.nodeNum)) {
          GS_TRACE(TRACE_ERROR) << "The first node membership lists only another node:" << list
                                << "; waiting for one with this node" << endl;
          return;
        }
        initialSingleton = true;
      }
      ChangeState(kEnter, kUncertain, kUncertain);
      return;
    case kGrovel:
      // In kGrovel the requests go to the lowest up node, so a new lowest node means starting
      // over. If this node was grovelling to node 5 and node 3 comes up, it returns to kUncertain;
      // if node 8 comes up, nothing changes.
      if (lowestNumberedNode != oldLowest) ChangeState(kGrovel, kUncertain);
      return;
    case kAscend:
      if (oldLowest != gMyNodeId.nodeNum)
        GS_TRACE(TRACE_ERROR) << "In kAscend while node " << oldLowest << " was the lowest up node" << endl;
      // Only the lowest up node may go on ascending. As soon as a lower one appears, this node
      // gives up its claim and starts over from kUncertain.
      if (lowestNumberedNode != gMyNodeId.nodeNum) {
        ChangeState(kAscend, kUncertain);
        return;
      }
      // The daemon is no longer alone, so the delay is computed again with kCoronationMax.
      // Clearing the flag makes this happen once, not for each further node that comes up.
      if (initialSingleton) {
        HA_ASSERT(coronationTimer);
        ComputeCoronationTime(kCoronationMax, false);
        initialSingleton = false;
      }
      return;
    case kPendingInsert:
    case kInserting:
    case kCertain:
    case kTakeOver:
      return;
    case kAscending:
      // Only an insertion still in phase 1 is given up for a lower node; once the commit is out,
      // it runs to its end. The broadcast is cancelled before the abort is sent, and the state
      // changes only when Ack() handles the answer to that abort.
      if (lowestNumberedNode != gMyNodeId.nodeNum && outstandingBroadcast == kInsertPhase1Bcast) {
        pbs_cancel_broadcast(nsGroup);
        destroy(insertingTimer);
        BroadcastAbortMessage(kInsertPhase1Bcast);
      }
      return;
    case kBecomeNS:
      // A running proclaim timer needs no help: it reads thePMNodeList each time it fires and so
      // reaches the new nodes by itself. A domain about to dissolve no longer invites anyone.
      if (!proclaimCallBack && !queuedDieProtocol) new NsTimer(NsTimer::kProclaim, 0, 0);
      return;
    case kRecoverUncertain:
      GS_TRACE(TRACE_ERROR) << "Node event in " << nsState << ", which is never waited in; ignored" << endl;
      return;
    case kKowtow:
    case kRecoverAscend:
      betterCandidateCheck(list);
      return;
    case kRecoverAscending:
      // While an abort is outstanding, the take-over is already being given up and leads back to
      // kRecoverUncertain, so a better candidate need not be looked for now.
      if (outstandingBroadcast != kAbortBcast) betterCandidateCheck(list);
      return;
  }
  HA_ASSERT(0);
}

// Handles failed nodes while this daemon leads or is about to lead. A member that is kUp is
// declared down; a node without a record can only be waiting for insertion, and it is taken off
// that list so that no protocol is started for it.
void NS::downInDomain(PMNodeList& down) {
  for (unsigned short n : down.Members()) {
    MGNodeInfo* rec = member(n, MGGroupsInNode::kDontOmitFailedNodes);
    if (rec) {
      if (rec->nodeStatus != MGNodeInfo::kUp) {
        GS_TRACE(TRACE_WEIRD) << "Down node " << rec << " is not kUp; left alone" << endl;
        continue;
      }
      DeclareNodeDown(rec, kDeleteTheNodeNow);
    } else {
      nsGroup->insertionList.remove(n);
    }
  }
}

void NS::pmDown(PMNodeList& list, NodeNum oldLowest) {
  switch (nsState) {
    case kUncertain:
      GS_TRACE(TRACE_ERROR) << "Node down event before the first membership; ignored" << endl;
      return;
    case kGrovel:
      if (lowestNumberedNode != oldLowest) ChangeState(kGrovel, kUncertain);
      return;
    case kAscend:
      if (oldLowest != gMyNodeId.nodeNum)
        GS_TRACE(TRACE_ERROR) << "In kAscend while node " << oldLowest << " was the lowest up node" << endl;
      // The failed nodes are taken out of both lists so that they are neither counted as having
      // grovelled nor inserted. The one that failed may have been the last one waited for, hence
      // the new attempt to ascend afterwards.
      for (unsigned short n : list.Members()) {
        theGrovelQ->resetNode(n);
        nsGroup->insertionList.remove(n);
      }
      AscendIfReady();
      return;
    case kPendingInsert:
      // Insertion was expected from pendingNS. With that node gone nobody would answer, so the
      // search for a name server starts again.
      if (!thePMNodeList->nodeIn(pendingNS.nodeNum)) ChangeState(kPendingInsert, kUncertain);
      return;
    case kInserting:
      // Here the insertion is under way in the domain led by domainId.nodeNum, so losing that node
      // leads into recovery, not back to kUncertain.
      if (!thePMNodeList->nodeIn(domainId.nodeNum)) ChangeState(kInserting, kRecoverUncertain);
      return;
    case kAscending:
      downInDomain(list);
      // The latch would make Ack() abort this node's own insertion in favour of the proclaimer.
      // With the proclaimer gone it has to be released, so that the insertion can commit.
      if (gotProclaimWhileAscending && list.nodeIn(pendingNS.nodeNum)) {
        gotProclaimWhileAscending = false;
        _traceStream << HA_POS << TraceLevel(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel)
                     << "We had gotten a Proclaim while we were Ascending, " << "but the proclaimer " << pendingNS
                     << " has failed.  Unlatching." << endl;
      }
      return;
    case kCertain:
      if (!thePMNodeList->nodeIn(domainId.nodeNum)) {
        GS_TRACE(0x810) << "NS died!! Initiating NS Recovery." << endl;
        ChangeState(kCertain, kRecoverUncertain);
      }
      return;
    case kBecomeNS:
      downInDomain(list);
      // Starts the deletion of the members just declared down. If a protocol is still running, the
      // call returns at once and the deletion begins when that protocol completes.
      DriveNextProtocol();
      return;
    case kRecoverUncertain:
      GS_TRACE(TRACE_ERROR) << "Node event in " << nsState << ", which is never waited in; ignored" << endl;
      return;
    case kKowtow:
      candidateFailureCheck(list);
      return;
    case kTakeOver: {
      bool cpFailed = false;
      forEachRecordOf(list, [&](MGNodeInfo* rec) {
        switch (rec->nodeStatus) {
          case MGNodeInfo::kUp:
            // The call stands left of || on purpose: with cpFailed first, evaluation would stop
            // once the candidate had been found, and further failed members in the same list would
            // not be marked down.
            cpFailed = upMemberDownIsCandidate(rec) || cpFailed;
            break;
          case MGNodeInfo::kUnDown:
            GS_TRACE(TRACE_ERROR) << "Down node " << rec << " is kUnDown in " << nsState << endl;
            break;
          default:
            break;
        }
      });
      HA_ASSERT(theCP && *theCP == pendingNS);
      if (cpFailed) {
        GS_TRACE(0x810) << "NS CP " << pendingNS << " failed!  We are in " << nsState << ", and we are reverting to "
                        << kRecoverUncertain << endl;
        AbortTakeOver(theCP);
      }
      return;
    }
    case kRecoverAscend:
      // This node is itself the candidate in this state, and PMEvents() has struck it from the
      // list, so no test for a failed candidate is needed. Members that had come back (kUnDown)
      // can go down again here just like those that are kUp.
      forEachRecordOf(list, [&](MGNodeInfo* rec) {
        if (rec->nodeStatus == MGNodeInfo::kUp || rec->nodeStatus == MGNodeInfo::kUnDown)
          RecoveryNodeDown(rec);
        else if (rec->nodeStatus == MGNodeInfo::kPresumedDown)
          GS_TRACE(TRACE_ERROR) << "Down node " << rec << " is kPresumedDown in " << nsState << endl;
      });
      return;
    case kRecoverAscending:
      forEachRecordOf(list, [&](MGNodeInfo* rec) {
        if (rec->nodeStatus == MGNodeInfo::kUp) RecoveryNodeDown(rec);
        else if (rec->nodeStatus == MGNodeInfo::kUnDown)
          GS_TRACE(TRACE_ERROR) << "Down node " << rec << " is kUnDown in " << nsState << endl;
      });
      return;
  }
  HA_ASSERT(0);
}

// Looks for a member that came up and ranks ahead of the current candidate. Rank is the position
// in nodeInfoList, not the node number: with the order 4, 7, 2, 9, candidate 9 and nodes 2 and 7
// coming up, 7 becomes the better one because it is met first.
void NS::betterCandidateCheck(PMNodeList& up) {
  MGNodeInfo* first = nsGroup->nodeInfoList.firstElementWithProperty(alwaysTrueProperty);
  HA_ASSERT(first == theOldNS);
  HA_ASSERT(theCP);
  if (nsState == kKowtow)
    HA_ASSERT(MGNodeInfo::kUnDown == theCP->nodeStatus || MGNodeInfo::kUp == theCP->nodeStatus);
  else
    HA_ASSERT(MGNodeInfo::kUp == theCP->nodeStatus && (NodeId) * theCP == gMyNodeId);
  if (up.nodeIn(theCP->nodeNum)) {
    GS_TRACE(TRACE_ERROR) << "The candidate " << theCP << " came up again; no better candidate" << endl;
    return;
  }
  MGNodeInfo* better = nullptr;
  bool reached = false;
  nsGroup->nodeInfoList.forEach([&](MGNodeInfo* n) {
    // forEach runs over the whole list, so these flags do the work of a break: after the candidate
    // or a better node has been found, the remaining members are ignored.
    if (reached || better) return;
    if (n == theCP) {
      reached = true;
      return;
    }
    if (!up.nodeIn(n->nodeNum)) return;
    if (n->nodeStatus == MGNodeInfo::kPresumedDown)
      better = n;
    else if (n->nodeStatus != MGNodeInfo::kPotatoe)
      GS_TRACE(TRACE_ERROR) << "Up node " << n << " before the candidate is not kPresumedDown in " << nsState
                            << "; passed over" << endl;
  });
  HA_ASSERT(reached || better);
  switch (nsState) {
    case kKowtow:
      if (better) {
        // At most one member may be kUnDown in kKowtow, and it must be the candidate. The old
        // candidate is therefore put down again before the better one is marked, which keeps
        // unDownNodeCount at 1 and not 2.
        if (theCP->nodeStatus == MGNodeInfo::kUnDown) {
          HA_ASSERT(1 == unDownNodeCount);
          RecoveryNodeDown(theCP);
          HA_ASSERT(0 == unDownNodeCount);
        }
        theCP = better;
        RecoveryNodeUnDown(theCP);
      }
      if (theCP->nodeStatus == MGNodeInfo::kUnDown)
        HA_ASSERT(1 == unDownNodeCount);
      else
        HA_ASSERT(0 == unDownNodeCount);
      return;
    case kRecoverAscend:
      if (better) {
        // This node was the candidate and now yields: it marks the better one and changes to
        // kKowtow to wait for it.
        theCP = better;
        RecoveryNodeUnDown(theCP);
        ChangeState(kRecoverAscend, kKowtow);
        return;
      }
      // No better candidate came up, so this node keeps its claim and takes the returned members
      // back into the recovery. Nodes without a record are not touched.
      forEachRecordOf(up, [&](MGNodeInfo* rec) {
        if (rec->nodeStatus == MGNodeInfo::kPresumedDown)
          RecoveryNodeUnDown(rec);
        else if (rec->nodeStatus != MGNodeInfo::kPotatoe)
          GS_TRACE(TRACE_ERROR) << "Up node " << rec << " is not kPresumedDown in " << nsState << endl;
      });
      return;
    case kRecoverAscending:
      if (!better) return;
      theCP = better;
      HA_ASSERT(0 == unDownNodeCount);
      GS_TRACE(0x810) << "Cancelling take-over. exitRecoverAscendingForABetterCP." << " the better CP is " << theCP
                      << endl;
      // The take-over broadcast is cancelled first and then revoked at the members. The state
      // remains kRecoverAscending until the abort is answered; Ack() then undoes the take-over and
      // goes to kRecoverUncertain.
      pbs_cancel_broadcast(nsGroup);
      BroadcastAbortMessage(kTakeOverPhase1Bcast);
      return;
    default:
      return;
  }
}

// Used in kKowtow, where this daemon waits for another node to take over. Other failed members are
// only marked; the recovery starts over just when the candidate itself, whether kUp or kUnDown, is
// in the list.
void NS::candidateFailureCheck(PMNodeList& down) {
  bool failed = false;
  forEachRecordOf(down, [&](MGNodeInfo* rec) {
    switch (rec->nodeStatus) {
      case MGNodeInfo::kUp:
        // As in pmDown(), the call comes first so that every failed member is handled even after
        // the candidate has been found.
        failed = upMemberDownIsCandidate(rec) || failed;
        break;
      case MGNodeInfo::kPresumedDown:
        _traceStream << HA_POS << TraceLevel(0x804) << TraceLabel(TraceLabel::kNoLabel) << "down in " << nsState
                     << " kPresumedDown node " << static_cast<NodeId>(*rec) << " failed!" << endl;
        break;
      case MGNodeInfo::kUnDown:
        HA_ASSERT(rec == theCP && 1 == unDownNodeCount);
        failed = true;
        break;
      default:
        break;
    }
  });
  if (!failed) return;
  RecoveryNodeDown(theCP);
  ChangeState(kKowtow, kRecoverUncertain);
}

// ---- timers --------------------------------------------------------------------------

void NS::Timer(NsTimer& timer) {
  GS_TRACE_BLOCK("NS::Timer");
  switch (timer.type) {
    case NsTimer::kGrovel: {
      HA_ASSERT(kGrovel == nsState || kPendingInsert == nsState || kAscend == nsState);
      std::vector<NodeNum> to;
      // While ascending, this node asks each up node that is not yet in theGrovelQ. In the other
      // two states there is a single addressee: the lowest node, or the name server whose
      // insertion is awaited.
      if (nsState == kAscend) {
        for (unsigned short n : thePMNodeList->Members())
          if (!theGrovelQ->nodeIn(n)) to.push_back(n);
      } else {
        to.push_back(nsState == kGrovel ? lowestNumberedNode : pendingNS.nodeNum);
      }
      for (NodeNum n : to) {
        GS_TRACE(0x1000) << "Grovelling to node " << n << " from nsState " << nsState << endl;
        if (n == gMyNodeId.nodeNum || !MGGroupsInNode::ValidNode(n)) {
          GS_TRACE(TRACE_ERROR) << "Not grovelling to node " << n << endl;
          continue;
        }
        PBContainer* c = nsMessage(nswire::kGrovelLength);
        NsGrovelMsg g;
        g.incarnationNumber = gMyNodeId.nodeIncarnation;
        nsWriteGrovel(c->PayloadAddr(), g, kHostByteOrder);
        c->SetMessageType(kSupplicantMessage);
        pbs_send(grovelGroup, n, c);
        c->DecrementReferenceCount();
      }
      grovelRescheduled = false;
      // The wait is taken from the table for counter values up to 5 and is kMaxGrovelTime from 6
      // on. The counter goes up once per firing, no matter how many nodes were addressed.
      int wait = numberOfGrovelsSent <= 5 ? kGrovelTimes[numberOfGrovelsSent] : kMaxGrovelTime;
      timer.reschedule(static_cast<unsigned long>(wait), 0);
      ++numberOfGrovelsSent;
      return;
    }
    case NsTimer::kInserting:
      _traceStream << HA_POS << TraceLevel(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel)
                   << "Inserting Timer Popped! in " << nsState << endl;
      switch (nsState) {
        case kInserting:
          _traceStream << HA_POS << TraceLevel(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "been in the "
                       << nsState << " for " << kPeonInsertingTime << " seconds.  "
                       << "I'm giving up and reverting to the Uncertain state!" << endl;
          // The protocol fields are reset and the popped flag is set before the state changes, so
          // ChangeState() already finds the insertion ended.
          protocolInProgress = kNoProtocol;
          outstandingBroadcast = kNoBcast;
          insertingTimerPopped = true;
          ChangeState(kInserting, kUncertain);
          return;
        case kTakeOver:
          // No particular candidate is known to have failed, only the time has run out, so none is
          // passed. When the candidate goes down, pmDown() passes theCP instead.
          AbortTakeOver(nullptr);
          return;
        case kBecomeNS: {
          _traceStream << HA_POS << TraceLevel(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel)
                       << "InsertPhase1 not ACKed for " << kNSInsertingTime << " seconds.  Declaring these "
                       << nsGroup->pendingAckCount << " slackers down!:";
          // The members that have not answered are collected first, so that the list is not
          // changed while it is being walked. The count check avoids the walk when no
          // acknowledgement is missing.
          std::vector<MGNodeInfo*> slackers;
          if (nsGroup->pendingAckCount != 0)
            nsGroup->nodeInfoList.forEach([&](MGNodeInfo* n) {
              if (n->pendingAck && UpOrUnDownNode(n)) slackers.push_back(n);
            });
          for (MGNodeInfo* n : slackers) _traceStream << " " << n;
          _traceStream << endl;
          // The records must outlive this loop because slackers holds pointers to them; hence
          // kDoNotDeleteTheNodeNow, with the removal from the list done in one go afterwards.
          for (MGNodeInfo* n : slackers) DeclareNodeDown(n, kDoNotDeleteTheNodeNow);
          nsGroup->nodeInfoList.removeMultiple(RemoveSlackers);
          // The nodes just declared down may well be up and merely slow. No longer counted as live
          // members, they are among the addressees of this proclamation if they are still in
          // thePMNodeList.
          proclaimNow();
          return;
        }
        default:
          HA_NOT_REACHED("bad state for call");
      }
    case NsTimer::kCoronation:
      HA_ASSERT(kAscend == nsState || kRecoverAscend == nsState);
      // Tells PMEvents() that the regular delay is over, so that a node event arriving with a
      // stable membership can fire this timer at once.
      theCoronationTime = 0;
      // With fewer than two configured nodes there is no other node to wait for, so stability is
      // not required.
      if (is_pulsar_node_membership_stable() || theNumberOfConfiguredNodes < 2) {
        coronationTimerPopped = true;
        GS_TRACE(0x1000) << "Coronation Timer Popped!" << endl;
        if (nsState == kAscend)
          AscendIfReady();
        else
          RecoverAscendIfReady();
      } else {
        GS_TRACE(TRACE_FYI) << "PULSAR Node membership is still unstable." << " Wait " << kCoronationIncrement
                            << " seconds more..." << endl;
        timer.reschedule(static_cast<unsigned long>(kCoronationIncrement), 0);
      }
      return;
    case NsTimer::kProclaim: {
      HA_ASSERT(kBecomeNS == nsState);
      // Returning without a reschedule ends the series of proclamations once the domain is to
      // dissolve.
      if (queuedDieProtocol) return;
      NsProclaimMsg p;
      p.domainId = domainId;
      p.seqNum = nsGroup->highWaterMark;
      p.domainSize = GetMyDomainSize();
      GS_TRACE(0x1000) << "Proclaiming to nodes:" << endl;
      int proclaimed = 0;
      for (unsigned short n : thePMNodeList->Members()) {
        // Addressees are the up nodes other than this one that are not live members. The lookup
        // omits failed members, so a member that failed and is up again is invited like a new
        // node.
        if (n == gMyNodeId.nodeNum || member(n, MGGroupsInNode::kOmitFailedNodes)) continue;
        ++proclaimed;
        // One container per addressee: each carries its own first-failure id,
        // and a sent container stays pending in the broadcast layer.
        PBContainer* c = nsMessage(nswire::kProclaimLength);
        FFDCID* id = pulsar_get_node_ffdc_id(n);
        p.ffdc.set(id);
        nsWriteProclaim(c->PayloadAddr(), p, kHostByteOrder);
        c->SetMessageType(kSupplicantMessage);
        char text[FFDCID::kLength + 1];
        GS_TRACE(0x1000) << "Proclaiming node " << n << " with FFDCID=" << p.ffdc.text(text) << endl;
        pbs_send(grovelGroup, n, c);
        c->DecrementReferenceCount();
      }
      // The timer is rearmed only if someone was invited. With nodes 1, 2 and 3 up and 1 and 2 in
      // the domain, node 3 is invited repeatedly; once it is a member the count is 0 and the
      // series stops until pmUp() or proclaimNow() starts another.
      if (proclaimed) timer.reschedule(kProclaimTime, 0);
      return;
    }
    case NsTimer::kDie: {
      // The cast requires that each timer of type kDie is created as an NsDieTimer, as
      // DriveNextProtocol() does. A plain NsTimer of this type would not have the fields read
      // below.
      auto& die = static_cast<NsDieTimer&>(timer);
      _traceStream << HA_POS << TraceLevel(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << nsState
                   << " Die timer popped - we're outta here!" << endl;
      if (nsState == kBecomeNS) {
        GS_TRACE(0x808) << TraceLabel(GS_DOM_MERGE_ER, &die.reason_fcid) << "A better domain (" << die.betterDomId
                        << ") has been discovered, or domain master requested to dissolve the domain. " << endl;
        // The leader gets here when the die broadcast was not acknowledged in time. Ack() ends the
        // daemon with a different exit code when the answers did arrive.
        exitWith(kExitOnMergeOldNSDissolveNotACKed);
      }
      GS_TRACE(0x808) << TraceLabel(GS_DOM_MERGE_ER, &die.reason_fcid) << "My NS discovered a better domain("
                      << die.betterDomId << "), or requested to dissolve my domain." << endl;
      exitWith(kExitOnMergePeon);
    }
    case NsTimer::kUncertain: {
      HA_ASSERT(!CertainNsState(nsState));
      if (PMSimulatingDeath()) {
        GS_TRACE(TRACE_FYI) << "Reschedule uncertain timer, still simulating death." << endl;
        timer.reschedule(kUncertainTime, 0);
        return;
      }
      NS_State_Detail_For_Log(TRACE_WARNING, GS_DOM_NOT_FORM_WA);
      TimeClass t = DelayedJob::getCurrentTime() - stateTransitionTime;
      // The longer the daemon has been without a domain, the rarer the report: after 300 seconds
      // in the state the next one comes in 1500, after an hour in 1800, and after three hours in
      // 7200 seconds.
      timer.reschedule(t.sec < 600 ? 1500 : t.sec < 7200 ? 1800 : 7200, 0);
      return;
    }
    case NsTimer::kPendingInsert:
      HA_ASSERT(kPendingInsert == nsState);
      _traceStream << HA_POS << TraceLevel(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel)
                   << "PendingInsert Timer Popped!  in " << nsState << endl;
      pendingInsertTimerPopped = true;
      ChangeState(kPendingInsert, kUncertain);
      return;
  }
  GS_TRACE(TRACE_ERROR) << "invalid type " << timer.type << endl;
}

// ---- the next protocol and the completions ----------------------------------------

void NS::DriveNextProtocol() {
  GS_TRACE_BLOCK("NS::DriveNextProtocol");
  HA_ASSERT(kBecomeNS == nsState || kAscending == nsState);
  // One protocol runs at a time. Callers may therefore call this after any event; work that cannot
  // start now is picked up when the running protocol completes and calls here again.
  if (protocolInProgress != kNoProtocol) return;
  HA_ASSERT(kNoBcast == outstandingBroadcast);
  // The phase 1 message of the last insertion was kept only in case that insertion had to be
  // aborted. No protocol is running now, so the reference is released.
  if (insertP1Container) {
    insertP1Container->DecrementReferenceCount();
    insertP1Container = nullptr;
  }
  // Dissolution goes before everything else, since changing the members of a domain about to end
  // is pointless. The timer is set before the broadcast, so the daemon ends even if the answers
  // fail to come.
  if (queuedDieProtocol) {
    GS_TRACE(0x810) << "About to start NS Die, Domain, Die protocol." << endl;
    protocolInProgress = kDieProtocol;
    outstandingBroadcast = kDieBcast;
    new NsDieTimer(NsTimer::kDie, kNSDieTime, 0, &queuedDieFFDCID, queuedDieBetterDomId, queuedDieMyDomId);
    BroadcastDieMessage();
    return;
  }
  // Deletions go before insertions: with both lists filled, the deletion runs first, and its
  // completion in Sent() calls this method again for the insertion.
  if (nsGroup->deletionList.numberOfElements()) {
    GS_TRACE(TRACE_FYI) << "About to start NS Delete protocol for DeletionList: " << nsGroup->deletionList << "."
                        << endl;
    protocolInProgress = kDeleteProtocol;
    // Both fields are set before the broadcast starts, so Sent() recognizes the completion however
    // early it arrives. The other protocols keep the same order.
    outstandingBroadcast = kDeleteBcast;
    MGDeleteProtocol(nsGroup);
    return;
  }
  if (nsGroup->insertionList.numberOfElements()) {
    GS_TRACE(TRACE_FYI) << "About to start NS Insert protocol for InsertionList: " << nsGroup->insertionList << "."
                        << endl;
    protocolInProgress = kInsertProtocol;
    outstandingBroadcast = kInsertPhase1Bcast;
    destroy(insertingTimer);
    new NsTimer(NsTimer::kInserting, kNSInsertingTime, 0);
    gCodeLevel.SetCodeLevel(theNextCodeLevel.GetCodeLevel(), 2048, "gCodeLevel");
    gDomainInfo.SetDomainMix(gkTrueDaemonLevel == gCodeLevel);
    MGInsertAllP1(nsGroup);
    HA_ASSERT(0 == insertP1Container);
    PBContainer* sent = nullptr;
    // The message just sent is found in the recovery cache under the current highWaterMark. Ack()
    // reads the list of new nodes from it if the insertion is aborted.
    if (nsGroup->recoveryCache.lookup(nsGroup->highWaterMark, sent)) {
      HA_ASSERT(kInsertBcastP1 == sent->MgMessageHeader());
      HA_ASSERT(GroupId::kNsGroupNum == sent->Group().groupNum);
      // The cache holds its own reference. This additional one keeps the message alive until
      // DriveNextProtocol() releases it before the next protocol.
      sent->IncrementReferenceCount();
      insertP1Container = sent;
    }
    return;
  }
  GS_TRACE(TRACE_FYI) << "No NS protocol to run!" << endl;
}

void NS::Sent() {
  GS_TRACE_BLOCK("NS::Sent");
  // Traced and dropped rather than fatal, as for an answer (answerExpected).
  if (!(kBecomeNS == nsState || kAscending == nsState || kRecoverAscending == nsState) ||
      protocolInProgress == kNoProtocol || outstandingBroadcast == kNoBcast) {
    GS_TRACE(TRACE_ERROR) << "Unexpected Sent in " << nsState << " " << protocolInProgress << " "
                          << outstandingBroadcast << endl;
    return;
  }
  // Only the commits and the deletion are finished by having been sent. The phases, the abort and
  // the die broadcast wait for the members' answers, which come through Ack() or Nack().
  if (outstandingBroadcast != kCommitBcast && outstandingBroadcast != kDeleteBcast &&
      outstandingBroadcast != kTakeOverCommitBcast)
    return;
  // The values are kept for the decisions and the trace below. The fields must be cleared before
  // DriveNextProtocol() runs, which would otherwise see a running protocol and do nothing.
  ENsProtocol lastProtocol = protocolInProgress;
  ENsBroadcast lastBroadcast = outstandingBroadcast;
  protocolInProgress = kNoProtocol;
  outstandingBroadcast = kNoBcast;
  const char* what = " Delete ";
  if (lastBroadcast == kCommitBcast) {
    what = " Insert ";
    // The new members are entered here only after the commit has gone out. For an ascending node
    // this first committed insertion is also what makes it name server.
    MGCommitInsertP1(nsGroup);
    if (nsState == kAscending) ChangeState(kAscending, kBecomeNS);
  } else if (lastBroadcast == kTakeOverCommitBcast) {
    what = " TakeOver ";
    pbs_cleanup_domain_IDs(domainId);
  }
  GS_TRACE(TRACE_FYI) << "NS " << what << " protocol completed." << " lastProtocolInProgress = " << lastProtocol
                      << " lastOutstandingBroadcast = " << lastBroadcast << endl;
  if (lastBroadcast == kTakeOverCommitBcast) NS_Status();
  DriveNextProtocol();
}

void NS::Ack() {
  GS_TRACE_BLOCK("NS::Ack");
  if (!answerExpected("Ack")) return;
  switch (outstandingBroadcast) {
    case kInsertPhase1Bcast:
      if (queuedDieProtocol) GS_TRACE(TRACE_ERROR) << "Unexpected ACK of InsertP1 while dieing." << endl;
      destroy(insertingTimer);
      // Another name server proclaimed itself while this node was forming its own domain. Although
      // all members agreed, the insertion is aborted instead of committed; the latch is cleared so
      // that it does not act a second time.
      if (nsState == kAscending && gotProclaimWhileAscending) {
        gotProclaimWhileAscending = false;
        GS_TRACE(TRACE_ERROR) << "Unexpected ACK of InsertP1." << endl;
        BroadcastAbortMessage(kInsertPhase1Bcast);
        return;
      }
      outstandingBroadcast = kCommitBcast;
      MGSendCommitToAll(nsGroup);
      return;
    case kAbortBcast:
      if (protocolInProgress == kInsertProtocol) {
        MGAbortInsertP1(nsGroup);
        protocolInProgress = kNoProtocol;
        outstandingBroadcast = kNoBcast;
        GS_TRACE(TRACE_FYI) << "NS Insert protocol completed -- by abortion." << " lastProtocolInProgress = "
                            << kInsertProtocol << " lastOutstandingBroadcast = " << kAbortBcast << endl;
        if (insertP1Container) {
          MGInsertP1 p1;
          if (mgReadInsertP1(insertP1Container->PayloadAddr(), insertP1Container->payloadLength, true,
                             kHostByteOrder, &p1)
                  .kind == MGPayloadFault::kNone) {
            // The nodes of the aborted insertion did not become members, so a deletion queued for
            // them is void. If nodes 6 and 7 were being inserted and 7 failed meanwhile, 7 is
            // taken off the deletion list here.
            for (std::uint16_t n : p1.newNodes)
              if (nsGroup->deletionList.remove(n)) GS_TRACE(TRACE_FYI) << "Removed node " << n << " from deletion list." << endl;
          }
        } else {
          GS_TRACE(TRACE_WEIRD) << "No insert phase 1 kept for the aborted insertion" << endl;
        }
        if (nsState == kAscending) {
          pbs_reinit();
          // A proclaimer latched in the meantime is a name server to join, so this node waits for
          // its insertion. Without one, the search starts over.
          if (gotProclaimWhileAscending) {
            gotProclaimWhileAscending = false;
            ChangeState(kAscending, kPendingInsert);
          } else {
            ChangeState(kAscending, kUncertain);
          }
          return;
        }
        HA_ASSERT(kBecomeNS == nsState);
        if (!queuedDieProtocol) proclaimNow();
        // If dissolution was requested during the insertion, this is where it starts: the abort
        // has cleared the way, and the die protocol has priority over the lists.
        DriveNextProtocol();
        return;
      }
      if (protocolInProgress == kTakeOverProtocol) {
        pbs_unget(nsGroup);
        pbs_unget(nsGroup);
        pbs_recovered__NOT(nsGroup);
        protocolInProgress = kNoProtocol;
        outstandingBroadcast = kNoBcast;
        ChangeState(kRecoverAscending, kRecoverUncertain);
        return;
      }
      HA_NOT_REACHED("bad outstandingBroadcast for Abort Ack");
    case kDieBcast:
      HA_ASSERT(queuedDieProtocol);
      if (queuedDieByRequest)
        GS_TRACE(0x808) << TraceLabel(GS_DOM_MERGE_ER, &queuedDieFFDCID) << "The master requests to dissolve my domain "
                        << "because of the merge with other domain " << queuedDieBetterDomId << endl;
      else
        GS_TRACE(TRACE_FYI) << TraceLabel(GS_DOM_MERGE_ER, &queuedDieFFDCID) << "A better domain ("
                            << queuedDieBetterDomId << ") has been discovered. " << endl;
      exitWith(kExitOnMergeOldNSDissolvedOK);
    case kTakeOverPhase1Bcast:
      TakeOverPhase1Acked();
      return;
    case kTakeOverPhase2Bcast:
      // The answers to phase 2 are one condition for the commit. CommitTakeOverIfReady() decides
      // whether the take-over can be completed now.
      gotTakeOverPhase2Ack = true;
      pbs_recovered(nsGroup);
      CommitTakeOverIfReady();
      return;
    default:
      GS_TRACE(TRACE_ERROR) << "bad outstandingBroadcast " << outstandingBroadcast << endl;
      return;
  }
}

void NS::Nack() {
  GS_TRACE_BLOCK("NS::Nack");
  if (!answerExpected("Nack")) return;
  switch (outstandingBroadcast) {
    case kInsertPhase1Bcast:
      HA_ASSERT(kInsertProtocol == protocolInProgress);
      // The insertion has been refused, so after the abort an ascending node goes back to
      // kUncertain and not to the proclaimer. Clearing the latch decides that choice in Ack().
      gotProclaimWhileAscending = false;
      destroy(insertingTimer);
      BroadcastAbortMessage(kInsertPhase1Bcast);
      return;
    // For an abort or a dissolution there is nothing left to negotiate: a refusal shows that the
    // members have answered, and that is enough to go on.
    case kAbortBcast:
    case kDieBcast:
      Ack();
      return;
    case kTakeOverPhase1Bcast:
      HA_ASSERT(kTakeOverProtocol == protocolInProgress);
      BroadcastAbortMessage(kTakeOverPhase1Bcast);
      return;
    case kTakeOverPhase2Bcast:
      // Every member answered; one that refused the new name server will not
      // send its dump and is declared down when the topology says so.
      GS_TRACE(TRACE_ERROR) << "A member refused take-over phase 2; taken as its answer" << endl;
      Ack();
      return;
    default:
      GS_TRACE(TRACE_ERROR) << "bad outstandingBroadcast " << outstandingBroadcast << endl;
      return;
  }
}

void NS::Recovered() {
  // pbsHasRecovered lets one report through per recovery. The coronation timer also calls
  // RecoverAscendIfReady(), so whichever comes last finds both conditions met.
  if (nsState == kRecoverAscend && !pbsHasRecovered) {
    HA_ASSERT(inRecovery);
    HA_ASSERT(noNS);
    HA_ASSERT(0 == unDownNodeCount);
    pbsHasRecovered = true;
    RecoverAscendIfReady();
    return;
  }
  GS_TRACE(TRACE_ERROR) << "Unexpected Recovered call.  nsState = " << nsState << " pbsHasRecovered"
                        << (pbsHasRecovered ? "" : "...NOT!") << endl;
}

// ---- dissolution ---------------------------------------------------------------------

int NS::DissolveMyDomain() {
  GS_TRACE_BLOCK("NS::DissolveMyDomain");
  // Returns 0 if the dissolution was started and -1 if it was not, because this daemon is not name
  // server or is already dissolving. A second request therefore leaves the reason of the first one
  // in place.
  if (nsState != kBecomeNS) {
    GS_TRACE(TRACE_FYI) << "I'm not a NS, but " << nsState << ", and ignored" << endl;
    return -1;
  }
  if (queuedDieProtocol) {
    weird(".  I'm already Dieing (or planning to), so I'm ignoring this message.");
    return -1;
  }
  GS_TRACE(TRACE_FYI) << "Initiate the domain dissolution" << endl;
  // The flags are set before any broadcast is cancelled, since DriveNextProtocol(), Ack() and the
  // proclaim timer read them to choose the next step. queuedDieByRequest only selects the text
  // Ack() logs before the exit.
  queuedDieProtocol = true;
  queuedDieByRequest = true;
  // Phase 1 can still be withdrawn, but the members must be told. The die broadcast therefore
  // waits for the answer to the abort, after which Ack() calls DriveNextProtocol().
  if (protocolInProgress == kInsertProtocol && outstandingBroadcast == kInsertPhase1Bcast) {
    GS_TRACE(TRACE_FYI) << " NS Insert protocol cancelled -- by Die merge death." << endl;
    pbs_cancel_broadcast(nsGroup);
    destroy(insertingTimer);
    BroadcastAbortMessage(kInsertPhase1Bcast);
  } else {
    // Phase 2 of a take-over is dropped without an abort, so the fields are reset here and the die
    // protocol can start at once. Any other protocol runs to its end first, and its completion
    // starts the dissolution.
    if (protocolInProgress == kTakeOverProtocol && outstandingBroadcast == kTakeOverPhase2Bcast) {
      GS_TRACE(TRACE_FYI) << " NS TakeOver protocol cancelled -- by Die merge death." << endl;
      pbs_cancel_broadcast(nsGroup);
      protocolInProgress = kNoProtocol;
      outstandingBroadcast = kNoBcast;
    }
    DriveNextProtocol();
  }
  destroy(proclaimCallBack);
  return 0;
}

void NS::BroadcastDieMessage() {
  PBContainer* c = nsMessage(nswire::kDieLength);
  NsDieDomainDieMsg m;
  m.ffdc = queuedDieFFDCID;
  nsWriteDie(c->PayloadAddr(), m, kHostByteOrder);
  // The id is sent even when it is empty; this test concerns only the trace.
  if (!queuedDieFFDCID.IsEmpty()) {
    char text[FFDCID::kLength + 1];
    GS_TRACE(TRACE_FYI) << " FFDCID=" << queuedDieFFDCID.text(text) << " is broadcasted." << endl;
  }
  // Acknowledgements are required because the daemon exits on them in Ack(). If they do not come,
  // the kDie timer set by DriveNextProtocol() ends it instead.
  MGBcast(nsGroup, c, kAckRequired, kSupplicantBroadcast);
  c->DecrementReferenceCount();
}
