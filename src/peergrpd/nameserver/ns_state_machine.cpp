// The name server's 13 election states: the one routine every change passes
// through (NS::ChangeState) and what leaving and entering each state does.
//
// Legal changes (the trigger's file in brackets):
//   kUncertain        -> kAscend, kGrovel                     (this file: on entry)
//   kGrovel           -> kUncertain [events], kPendingInsert [election], kInserting [dispatch]
//   kAscend           -> kAscending [ascent], kUncertain [events], kPendingInsert [election]
//   kPendingInsert    -> kUncertain [events, election], kInserting [dispatch]
//   kInserting        -> kCertain [dispatch], kPendingInsert [election], kUncertain, kRecoverUncertain [events]
//   kAscending        -> kBecomeNS, kUncertain, kPendingInsert   [events: completions]
//   kCertain          -> kRecoverUncertain                    [events]
//   kBecomeNS         -> never left
//   kRecoverUncertain -> kRecoverAscend, kKowtow, kUncertain  (this file: on entry)
//   kKowtow           -> kTakeOver [dispatch], kRecoverUncertain [events, recovery], kCertain, kInserting [recovery]
//   kTakeOver         -> kCertain, kRecoverUncertain          [dispatch, recovery]
//   kRecoverAscend    -> kRecoverAscending [recovery], kKowtow [events]
//   kRecoverAscending -> kBecomeNS, kRecoverUncertain         [recovery]
// Any other change fails the leave or enter assertions below.
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/daemon/mark_file.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_insertion.h"
#include "peergrpd/metagroup/protocol/mg_join.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/nameserver/ns_mg_group.h"
#include "peergrpd/nameserver/ns_timer.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

constexpr unsigned int kStateTrace = 0xA00;

// The slot is taken by reference but not assigned here, so this fits types whose destructor clears
// the owning pointer, as the timers do. An empty slot is accepted, which lets leaveState call it
// for a timer that may not be running. theGrovelQ is a plain list and is deleted and nulled by
// hand instead.
template <typename T>
void destroy(T*& slot) {
  if (slot) delete slot;  // the destructor empties the slot
}

void emptyNodeIdList(MGNodeIdList& list) {
  NodeId id;
  // extract both removes an element and reports whether there was one, so the loop condition does
  // all the work and an empty list ends it at once.
  while (list.extract(id)) {
  }
}

}  // namespace

// Leaves the old state completely before entering the new one. Entering kUncertain or
// kRecoverUncertain calls this method again from inside enterState, so when it returns nsState may
// already be a later state than newState. Callers should reread nsState rather than assume it.
void NS::ChangeState(ENsState oldState, ENsState newState) {
  HA_ASSERT(oldState == nsState);
  ChangeState(kLeave, oldState, newState);
  ChangeState(kEnter, oldState, newState);
}

// During the leave half nsState still holds the old state. The enter half stores the new one first
// and then runs the bookkeeping and the entry actions.
void NS::ChangeState(ENsStateChange chg, ENsState oldState, ENsState newState) {
  if (chg == kLeave) {
    GS_TRACE(kStateTrace) << "Leaving  nsState " << oldState << endl;
    HA_ASSERT(oldState == nsState);
    leaveState(oldState, newState);
    return;
  }
  // This must precede enterState: a nested ChangeState asserts that its oldState equals nsState,
  // and the timers and broadcasts started on entry belong to the new state.
  nsState = newState;
  certaintyBookkeeping(oldState, newState);
  GS_TRACE(kStateTrace) << "Entering nsState " << newState << endl;
  enterState(oldState, newState);
}

// Does its work when a change crosses between certain and uncertain states and returns at once
// otherwise. A move such as kGrovel to kPendingInsert therefore leaves stateTransitionTime alone,
// and the time reported for an uncertain epoch spans all the states passed through in it.
void NS::certaintyBookkeeping(ENsState oldState, ENsState newState) {
  if (CertainNsState(oldState) == CertainNsState(newState)) return;
  const TimeClass& now = DelayedJob::getCurrentTime();
  // With no earlier transition there is nothing to subtract from, so a default TimeClass stands
  // in.
  TimeClass since = stateTransitionTime.isNull() ? TimeClass() : now - stateTransitionTime;
  // This line appears for slow returns to certainty: 299 seconds of uncertainty pass without it,
  // 300 produce it. The old state decides between "recovered" and "established".
  if (CertainNsState(newState) && since.sec >= 300)
    GS_TRACE(0x808) << "Domain finally " << (RecoveringNsState(oldState) ? "recovered" : "established")
                    << "!  It took " << since << endl;
  if (!firstCertainStateTime.isNull()) {
    GS_TRACE(0x810) << "Our epoch of " << (CertainNsState(oldState) ? "certainty" : "uncertainty")
                    << " has ended.  It started on " << stateTransitionTime.Date() << ", " << since << " ago." << endl;
  } else {
    // Until certainty has been reached once, the daemon is uncertain, so the first crossing has to
    // be into certainty. That first wait is measured from nsInitTime, not from a previous
    // transition.
    HA_ASSERT(CertainNsState(newState));
    firstCertainStateTime = now;
    GS_TRACE(0x810) << "First NS Certain state reached! on " << firstCertainStateTime.Date() << ". it took "
                    << (now - nsInitTime) << " to reach certainty." << endl;
  }
  // Set after the elapsed time has been computed from the old value. The status reports measure
  // their durations from here.
  stateTransitionTime = now;
  if (CertainNsState(newState)) {
    // The uncertain timer exists exactly while the state is uncertain. Nothing here assigns the
    // pointer: the two assertions rely on the timer filling uncertainTimer when it is created and
    // clearing it when it is deleted.
    HA_ASSERT(NULL != uncertainTimer);
    delete uncertainTimer;
  } else {
    HA_ASSERT(NULL == uncertainTimer);
    new NsTimer(NsTimer::kUncertain, kUncertainTime, 0);
  }
}

// noNS is cleared first, so that whatever the queued requests and reissued lookups reach already
// sees a usable name server. Entering kRecoverUncertain sets the flag again.
void NS::becomeUsable() {
  noNS = false;
  ProcessRequestQ();
  MGReissueNSLookup();
}

void NS::openClientSocketInCluster() {
  if (!gDomainInfo.IsDomainCLUSTER()) return;
  GS_TRACE(TRACE_FYI) << "Open up supplicant socket if not already done." << endl;
  // The hook is optional, so it is fetched and tested before the call.
  if (auto open = GetDaemonLayerHooks().prepareForSupplicants) open();
}

// Undoes what enterState set up for the old state: timers, lists, the pending name server and,
// where needed, a half-done protocol. What is kept depends on newState, because some successors go
// on using it. Each valid case ends inside the switch, so running past it means a value outside
// the enumeration.
void NS::leaveState(ENsState oldState, ENsState newState) {
  switch (oldState) {
    case kUncertain:
      return;
    case kGrovel:
      destroy(grovelCallBack);
      return;
    case kAscend:
      HA_ASSERT(kAscending == newState || kPendingInsert == newState || kUncertain == newState);
      // The pointer must be nulled as well as deleted, because the status reports test it before
      // subtracting the list from the up nodes.
      delete theGrovelQ;
      theGrovelQ = nullptr;
      initialSingleton = false;
      // The grovels an ascending node sends to up nodes that do not grovel
      // (AscendIfReady) end with the ascent.
      destroy(grovelCallBack);
      // The ascent goes ahead once the coronation timer has popped. The insertion list is kept on
      // this path, since entering kAscending requires this node to be on it and starts the first
      // insertion from it.
      if (newState == kAscending) {
        HA_ASSERT(coronationTimerPopped);
        return;
      }
      // The ascent is given up. The list has to be emptied, or the next entry to kAscend would
      // append this node to leftovers and fail its check for exactly one element.
      destroy(coronationTimer);
      emptyNodeIdList(nsGroup->insertionList);
      HA_ASSERT(0 == nsGroup->insertionList.numberOfElements());
      HA_ASSERT(0 == nsGroup->deletionList.numberOfElements());
      return;
    case kPendingInsert:
      destroy(grovelCallBack);
      if (!pendingInsertTimerPopped) destroy(pendingInsertTimer);
      // An absent incarnation means that no name server is pending. Entering kPendingInsert
      // asserts the opposite, so pendingNS must be set again before each such change.
      pendingNS.nodeIncarnation.makeAbsent();
      return;
    case kInserting:
      HA_ASSERT(kCertain == newState || kUncertain == newState || kRecoverUncertain == newState ||
                kPendingInsert == newState);
      // The timer is left alone in one case: it has popped and the change is to kUncertain. A
      // popped timer with a change to kCertain gives !(true && false), so it is destroyed.
      if (!(insertingTimerPopped && newState == kUncertain)) destroy(insertingTimer);
      // Giving up the insertion rolls back its first phase and resets the broadcast layer. Both
      // progress fields must be cleared here, because entering kUncertain asserts that they are.
      if (newState == kUncertain || newState == kPendingInsert) {
        protocolInProgress = kNoProtocol;
        outstandingBroadcast = kNoBcast;
        MGAbortInsertP1(nsGroup);
        pbs_reinit();
      } else if (newState == kRecoverUncertain) {
        // The name server was lost in mid-insertion, so the insertion is neither kept nor aborted
        // yet. unsure records this until recovery has picked a candidate and can tell whether the
        // old domain survives.
        HA_ASSERT(kInsertProtocol == protocolInProgress);
        unsure = true;
      }
      return;
    case kAscending:
      // Entering kAscending destroyed this timer after starting the first insertion.
      HA_ASSERT(NULL == insertingTimer);
      // The commit of the first insertion leads to kBecomeNS, which the
      // assertion must admit: the first ascent of every domain takes it.
      HA_ASSERT(kBecomeNS == newState || kPendingInsert == newState || kUncertain == newState);
      // A failed ascent must leave both lists empty: a later kAscend expects its own node alone on
      // the insertion list and nothing on the deletion list.
      if (newState != kBecomeNS) {
        emptyNodeIdList(nsGroup->insertionList);
        emptyNodeIdList(nsGroup->deletionList);
        HA_ASSERT(0 == nsGroup->insertionList.numberOfElements());
        HA_ASSERT(0 == nsGroup->deletionList.numberOfElements());
      }
      return;
    case kCertain:
      HA_ASSERT(kRecoverUncertain == newState);
      return;
    case kBecomeNS:
      GS_TRACE(TRACE_ERROR) << "ERROR: Don't leave the kBecomeNS state!" << endl;
      HA_NOT_REACHED("Don't leave the kBecomeNS state!");
    case kRecoverUncertain:
      HA_ASSERT(kKowtow == newState || kRecoverAscend == newState || kUncertain == newState);
      return;
    case kKowtow:
      return;
    case kTakeOver:
      HA_ASSERT(kCertain == newState || kRecoverUncertain == newState);
      // kTakeOver runs on the inserting timer too, started on entry with kTakeOverTime.
      destroy(insertingTimer);
      pendingNS.nodeIncarnation.makeAbsent();
      return;
    case kRecoverAscend:
      HA_ASSERT(kKowtow == newState || kRecoverAscending == newState);
      // Another node has become the candidate, so the mark made on entry is put back to peon and
      // the pending coronation is cancelled.
      if (newState == kKowtow) {
        Make_MarkFile(kMarkChangeEvent, kMarkPeon);
        destroy(coronationTimer);
      } else {
        HA_ASSERT(coronationTimerPopped);
      }
      return;
    case kRecoverAscending:
      HA_ASSERT((kRecoverUncertain == newState) || (kBecomeNS == newState));
      if (newState == kRecoverUncertain) Make_MarkFile(kMarkChangeEvent, kMarkPeon);
      return;
  }
  GS_TRACE(TRACE_ERROR) << "invalid switch state " << oldState << " chg = " << kLeave << " oldState = " << oldState
                        << " newState = " << newState << nsState << endl;
  HA_NOT_REACHED("invalid switch state");
}

// Starts the timers and sets the fields the new state needs, after checking what the previous
// state must have left behind. kUncertain and kRecoverUncertain are passing states: their entry
// ends in another change, except where an assertion stops it.
void NS::enterState(ENsState oldState, ENsState newState) {
  switch (newState) {
    case kUncertain:
      // Whoever leaves a protocol for this state must clear these fields first. leaveState does so
      // for kInserting, and the recovery entry below does it before falling back here.
      HA_ASSERT((kNoProtocol == protocolInProgress) && (kNoBcast == outstandingBroadcast));
      HA_ASSERT(!unsure);
      pendingNS.nodeIncarnation.makeAbsent();
      // The lowest-numbered node tries to form a domain and the others ask it to let them in. With
      // lowestNumberedNode 3, node 3 goes to kAscend and node 5 to kGrovel.
      ChangeState(kUncertain, lowestNumberedNode == gMyNodeId.nodeNum ? kAscend : kGrovel);
      return;
    case kGrovel:
      HA_ASSERT(kUncertain == oldState);
      numberOfGrovelsSent = 0;
      // A zero time makes the first grovel due at once, whereas kPendingInsert waits kGrovelTime
      // before its next one.
      new NsTimer(NsTimer::kGrovel, 0, 0);
      return;
    case kAscend: {
      HA_ASSERT(kUncertain == oldState);
      // This fills theCoronationTime, which the trace and the timer below read.
      ComputeCoronationTime(kCoronationMax, true);
      GS_TRACE(TRACE_FYI) << theNumberOfConfiguredNodes << " configured nodes; setting the coronation timer to "
                          << theCoronationTime << endl;
      new NsTimer(NsTimer::kCoronation, static_cast<unsigned long>(theCoronationTime), 0);
      theGrovelQ = new PMNodeList(PMNodeList::kCapacity);
      // This node counts as having grovelled to itself. With up nodes 1, 2 and 4 and this node
      // being 1, the status reports then wait for 2 and 4.
      theGrovelQ->setNode(gMyNodeId.nodeNum);
      if (!nsGroup->insertionList.append(gMyNodeId))
        GS_TRACE(TRACE_ERROR) << "to kAscend: " << "Could not append node " << gMyNodeId << " on the insertion list"
                              << endl;
      // Catches a failed append as well as entries left from an earlier attempt.
      HA_ASSERT(1 == nsGroup->insertionList.numberOfElements());
      theNextCodeLevel = gCodeLevel;
      return;
    }
    case kPendingInsert:
      HA_ASSERT(!pendingNS.nodeIncarnation.isAbsent());
      numberOfGrovelsSent = 0;
      new NsTimer(NsTimer::kGrovel, kGrovelTime, 0);
      grovelRescheduled = false;
      pendingInsertTimerPopped = false;
      new NsTimer(NsTimer::kPendingInsert, kPendingInsertTime, 0);
      return;
    case kInserting:
      HA_ASSERT((kGrovel == oldState) || (kPendingInsert == oldState) || (kKowtow == oldState));
      new NsTimer(NsTimer::kInserting, kPeonInsertingTime, 0);
      insertingTimerPopped = false;
      return;
    case kAscending: {
      HA_ASSERT(kAscend == oldState);
      // A new domain takes its founder's node id as its own, and the broadcast layer must know the
      // domain before the first insertion is sent.
      domainId = gMyNodeId;
      pbs_form_domain(nsGroup, domainId);
      if (TRACEABLE(0x1000))
        GS_TRACE(0x1000) << "InfoList: " << nsGroup->nodeInfoList << "\nInsertionList: " << nsGroup->insertionList
                         << "\ngMyNodeId.nodeNum: " << gMyNodeId.nodeNum << endl;
      SequenceNum nodeIncarnation;
      HA_ASSERT(nsGroup->insertionList.numberOfElements());
      HA_ASSERT(nsGroup->insertionList.lookup(gMyNodeId.nodeNum, nodeIncarnation));
      // DriveNextProtocol starts the first insertion, so both fields must say that nothing is
      // running when it is called.
      protocolInProgress = kNoProtocol;
      outstandingBroadcast = kNoBcast;
      HA_ASSERT(0 == nsGroup->deletionList.numberOfElements());
      DriveNextProtocol();
      // The first insertion of a new domain has no time limit.
      destroy(insertingTimer);
      return;
    }
    case kCertain:
      HA_ASSERT((kInserting == oldState) || (kTakeOver == oldState) || (kKowtow == oldState));
      // A member can become certain while still unsure in one situation: the second phase of a
      // take-over is still outstanding.
      HA_ASSERT(!unsure || kTakeOverPhase2Bcast == outstandingBroadcast);
      HA_ASSERT(0 == nsGroup->insertionList.numberOfElements());
      GS_TRACE(0x810) << "We have entered the kCertain state!  " << "Our NameServer is: " << domainId << endl;
      Make_MarkFile(kMarkChangeEvent, kMarkPeon);
      openClientSocketInCluster();
      // The lowest-numbered mark is made after the peon mark above, so it is the later of the two.
      // A node fresh from insertion computes the lowest member itself, while after a take-over the
      // existing value is rechecked.
      if (oldState == kInserting) {
        lowestNumberedDomainNode = LowestNumberedDomainNode();
        if (lowestNumberedDomainNode == gMyNodeId.nodeNum) Make_MarkFile(kMarkChangeEvent, kMarkLowestNumberedNode);
      } else if (oldState == kTakeOver) {
        CheckLowestNumberedDomainNode();
      }
      // After a take-over the directory waits for the take-over commit.
      if (oldState == kInserting || oldState == kKowtow) becomeUsable();
      return;
    case kBecomeNS:
      GS_TRACE(0x810) << "We (" << domainId << ") have entered the kBecomeNS state, and become NS!" << endl;
      HA_ASSERT((kAscending == oldState) || (kRecoverAscending == oldState));
      openClientSocketInCluster();
      // A first ascent has an empty directory to serve, so requests can run now. After a recovery
      // the members' dumps are still to come, and they are accepted in this state, so becomeUsable
      // is not called here. theNextCodeLevel was set on entry to kAscend for the first path and
      // needs setting here for the second.
      if (oldState == kAscending) {
        Make_MarkFile(kMarkChangeEvent, kMarkLNNandNameServer);
        becomeUsable();
      } else {
        theNextCodeLevel = gCodeLevel;
        Make_MarkFile(kMarkChangeEvent, kMarkNameServer);
      }
      proclaimNow();
      return;
    case kRecoverUncertain: {
      // The block runs once per recovery. Coming back from kKowtow, kTakeOver or kRecoverAscending
      // with inRecovery set skips it and just chooses a candidate again.
      if (!inRecovery) {
        HA_ASSERT(kCertain == oldState || kInserting == oldState || kTakeOver == oldState);
        GS_TRACE(0x1000) << "Entering " << newState << " for the first time!" << endl;
        inRecovery = true;
        noNS = true;
        insertProtocolInProgress = false;
        unDownNodeCount = 0;
        if (!pendingNS.nodeIncarnation.isAbsent()) {
          GS_TRACE(0x802) << "pendingNS = " << pendingNS << " but it should not be set on entry to the "
                          << "kRecoverUncertain state." << "  Resetting and continuing." << endl;
          pendingNS.nodeIncarnation.makeAbsent();
        }
        // The first entry of the member list is taken to be the old name server. Its incarnation
        // is copied from domainId before the comparison, so the assertion in effect checks the
        // node number.
        theOldNS = nsGroup->nodeInfoList.firstElementWithProperty(alwaysTrueProperty);
        HA_ASSERT(theOldNS);
        if (thePMNodeList->nodeIn(theOldNS->nodeNum)) {
          // A take-over phase 2 relayed by another member can bring us here
          // before the topology reports the daemon that sent it down: it is
          // treated as failed now, and chosen again as candidate until the
          // topology says so (the candidate failure check moves on then).
          GS_TRACE(0x802) << "The old name server " << theOldNS << " is still up in the heartbeat membership;"
                          << " treating it as failed." << endl;
        }
        theOldNS->nodeIncarnation = domainId.nodeIncarnation;
        HA_ASSERT(domainId == *theOldNS);
        GS_TRACE(0x1000) << "theOldNS = " << theOldNS << endl;
        HA_ASSERT(thePMNodeList->nodeIn(gMyNodeId.nodeNum));
        bool second = false;
        // Brings each member's status into line with the heartbeat membership. A member marked
        // presumed down but present there becomes kUp, and one marked kUp but absent goes to
        // RecoveryNodeDown. The old name server is skipped and handled after the walk, since it
        // counts as failed even if the heartbeat still lists it.
        nsGroup->nodeInfoList.forEach([&](MGNodeInfo* n) {
          if (n == theOldNS) return;
          second = true;
          if (n->nodeNum == gMyNodeId.nodeNum && n->nodeIncarnation != gMyNodeId.nodeIncarnation) {
            GS_TRACE(0x802) << "My incarnation number is incorrect in my MGNodeInfo!" << " gMyNodeId = " << gMyNodeId
                            << " *nodeInfo = " << n << " I will patch and continue." << endl;
            n->nodeIncarnation = gMyNodeId.nodeIncarnation;
          }
          GS_TRACE(0x1000) << n << endl;
          if (thePMNodeList->nodeIn(n->nodeNum)) {
            if (n->nodeStatus != MGNodeInfo::kUp) {
              GS_TRACE(0x802) << n << " not UP! correcting..." << endl;
              n->nodeStatus = MGNodeInfo::kUp;
            }
          } else if (n->nodeStatus == MGNodeInfo::kUp || n->nodeStatus == MGNodeInfo::kUnDown) {
            // A member already presumed down or a potato is failed already.
            RecoveryNodeDown(n);
          }
        });
        // At least one member besides the old name server must exist, as this daemon is itself in
        // the domain.
        HA_ASSERT(second);
        HA_ASSERT(MGNodeInfo::kUnDown != theOldNS->nodeStatus);
        if (theOldNS->nodeStatus == MGNodeInfo::kUp) RecoveryNodeDown(theOldNS);
        GS_TRACE(0x810) << thePMNodeList->getNumberOfNodes() << " UP nodes:" << *thePMNodeList << endl;
        MGGroup::DisplayAll();
      }
      SelectNewCP();
      HA_ASSERT(theCP);
      GS_TRACE(0x810) << "theCP = " << theCP << ", gMyNodeId = " << gMyNodeId << endl;
      // The best candidate is itself a node that was still being inserted, so no established
      // member is left to take over. This can happen just when the loss interrupted our own
      // insertion, which is what unsure recorded.
      if (theCP->newDomainNode) {
        HA_ASSERT(unsure);
        _traceStream << HA_POS << TraceLevel(0x804) << TraceLabel(TraceLabel::kNoLabel)
                     << "Domain died while we were joining it;" << " Reverting to the Uncertain state!" << endl;
        // All of this must be undone before the change below: entering kUncertain asserts that no
        // protocol or broadcast is running and that unsure is false.
        inRecovery = false;
        protocolInProgress = kNoProtocol;
        outstandingBroadcast = kNoBcast;
        theCP = nullptr;
        theOldNS = nullptr;
        MGAbortInsertP1(nsGroup);
        pbs_reinit();
        unsure = false;
        ChangeState(kRecoverUncertain, kUncertain);
        return;
      }
      // The candidate prepares to take over, and the other members wait for it. The nested change
      // means nsState is no longer kRecoverUncertain afterwards.
      ChangeState(kRecoverUncertain, static_cast<NodeId>(*theCP) == gMyNodeId ? kRecoverAscend : kKowtow);
      return;
    }
    case kKowtow: {
      HA_ASSERT((kRecoverUncertain == oldState) || (kRecoverAscend == oldState));
      // The candidate can be the old name server itself. If it is still kUp, it is made the single
      // kUnDown node before NodeIsRevived is called, and the checks below are skipped.
      if (theCP == theOldNS && theCP->nodeStatus == MGNodeInfo::kUp) {
        theCP->nodeStatus = MGNodeInfo::kUnDown;
        unDownNodeCount = 1;
        NodeIsRevived(nsGroup, theCP);
        return;
      }
      // A waiting member tracks the return of its candidate alone. With nodes 2 and 5 in kUnDown
      // and candidate 2, node 5 is put down again and the count must end at 1. If the candidate is
      // not in kUnDown, it must end at 0.
      nsGroup->nodeInfoList.forEach([&](MGNodeInfo* n) {
        if (n != theCP && n->nodeStatus == MGNodeInfo::kUnDown) RecoveryNodeDown(n);
      });
      if (theCP->nodeStatus == MGNodeInfo::kUnDown)
        HA_ASSERT(1 == unDownNodeCount);
      else
        HA_ASSERT(0 == unDownNodeCount);
      return;
    }
    case kTakeOver:
      HA_ASSERT(kKowtow == oldState);
      HA_ASSERT(0 == unDownNodeCount);
      // This reuses the inserting timer with the take-over limit, and leaveState destroys it
      // through insertingTimer.
      new NsTimer(NsTimer::kInserting, kTakeOverTime, 0);
      return;
    case kRecoverAscend: {
      Make_MarkFile(kMarkChangeEvent, kMarkRecoverAscend);
      HA_ASSERT(kRecoverUncertain == oldState);
      pbsHasRecovered = false;
      ComputeCoronationTime(kRecoverCoronationMax, true);
      GS_TRACE(TRACE_FYI) << theNumberOfConfiguredNodes << " configured nodes; setting the coronation timer to "
                          << theCoronationTime << endl;
      new NsTimer(NsTimer::kCoronation, static_cast<unsigned long>(theCoronationTime), 0);
      HA_ASSERT(theCP);
      HA_ASSERT((NodeId) * theCP == gMyNodeId);
      HA_ASSERT(MGNodeInfo::kUp == theCP->nodeStatus);
      int foundCP = 0;
      // Members that are back in the heartbeat membership are collected first and handled after
      // the walk, so the walk and its assertions see the statuses as they were on entry.
      std::vector<MGNodeInfo*> undown;
      nsGroup->nodeInfoList.forEach([&](MGNodeInfo* n) {
        if (n == theCP) ++foundCP;
        if (thePMNodeList->nodeIn(n->nodeNum)) {
          if (n->nodeStatus == MGNodeInfo::kPresumedDown) undown.push_back(n);
        } else {
          // An absent member must already have been declared failed, which the first entry to
          // kRecoverUncertain does.
          HA_ASSERT(n->nodeStatus == MGNodeInfo::kPresumedDown || n->nodeStatus == MGNodeInfo::kPotatoe);
        }
      });
      HA_ASSERT(1 == foundCP);
      for (MGNodeInfo* n : undown) RecoveryNodeUnDown(n);
      return;
    }
    case kRecoverAscending: {
      Make_MarkFile(kMarkChangeEvent, kMarkRecoverAscending);
      HA_ASSERT(kRecoverAscend == oldState);
      HA_ASSERT(theCP && (NodeId) * theCP == gMyNodeId && MGNodeInfo::kUp == theCP->nodeStatus);
      // Each returning member has to be settled, up or failed, before the take-over begins. The
      // walk below checks that the statuses agree with the heartbeat membership.
      HA_ASSERT(0 == unDownNodeCount);
      int foundCP = 0;
      nsGroup->nodeInfoList.forEach([&](MGNodeInfo* n) {
        if (n == theCP) ++foundCP;
        if (thePMNodeList->nodeIn(n->nodeNum))
          HA_ASSERT(n->nodeStatus == MGNodeInfo::kUp || n->nodeStatus == MGNodeInfo::kPotatoe);
        else
          HA_ASSERT(n->nodeStatus == MGNodeInfo::kPresumedDown || n->nodeStatus == MGNodeInfo::kPotatoe);
      });
      HA_ASSERT(1 == foundCP);
      // The checks come first because this starts the take-over among the members just verified.
      BroadcastTakeOverPhase1Message();
      return;
    }
  }
  GS_TRACE(TRACE_ERROR) << "invalid switch state " << newState << " chg = " << kEnter << " oldState = " << oldState
                        << " newState = " << newState << nsState << endl;
  HA_NOT_REACHED("invalid switch state");
}
