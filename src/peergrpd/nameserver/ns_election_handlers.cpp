// How a daemon finds its domain: the proclaim, grovel and my-leader-is
// messages in every name-server state, which name server a waiting daemon
// latches on to, at which code level a groveller is taken in, and which of
// two meeting name servers dissolves its domain.
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/nameserver/ns_client_layer_calls.h"
#include "peergrpd/nameserver/ns_mg_group.h"
#include "peergrpd/nameserver/ns_msg_ffdc.h"
#include "peergrpd/nameserver/ns_timer.h"
#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// Filled by NsRegisterClientLayerCalls. Its entries may be unset, so incomingProclaim tests the
// merge call before using it.
NsClientLayerCalls gClientLayer;

// Null stands both for a node number out of range and for a node the name-server group does not
// list as live, so the handlers read null as "not in my domain".
MGNodeInfo* liveMember(NodeNum n) {
  if (!MGGroupsInNode::ValidNode(n)) return nullptr;
  return MGGroupsInNode::lookup(GroupId::kNsGroupNum, n, MGGroupsInNode::kOmitFailedNodes);
}

// fsm and weird only open a trace line: the caller streams the text after them and ends it with
// endl.
void fsm() { _traceStream << HA_POS << TraceLevel(TRACE_FSM_FYI); }
void weird() { _traceStream << HA_POS << TraceLevel(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel); }

// A proclaim or my-leader-is that names a domain from this node's point of
// view: newer incarnation of its name server (it restarted), or the same
// daemon further on.
bool restartedOrAhead(const NodeId& msg, SequenceNum msgSeq, const NodeId& known, SequenceNum knownSeq) {
  // The incarnation is compared first because a restarted daemon counts its sequence numbers
  // afresh. With incarnation 5 and sequence 40 known, (6, 1) and (5, 40) pass, while (5, 39) and
  // (4, 99) do not.
  if (msg.nodeIncarnation > known.nodeIncarnation) return true;
  return msg.nodeIncarnation == known.nodeIncarnation && msgSeq >= knownSeq;
}

}  // namespace

void NsRegisterClientLayerCalls(const NsClientLayerCalls& calls) { gClientLayer = calls; }
const NsClientLayerCalls& NsClientLayer() { return gClientLayer; }

// The three pending fields are set together because betterProclaim weighs the next proclaim
// against all of them; a size left over from another name server would spoil that comparison.
void NS::latch(const NsProclaimMsg& msg) {
  pendingNS = msg.domainId;
  pendingNSseqNum = msg.seqNum;
  pendingNSdomainSize = msg.domainSize;
}

// Ranks a proclaim against the latched name server. From the same node, incarnation and then
// sequence number decide, and strictlyNewer says whether an equal sequence number still counts.
// Between different nodes the larger domain wins, then the lower node number: latched to node 4
// with size 3, node 7 with size 5 and node 2 with size 3 are better, node 6 with size 3 is not.
bool NS::betterProclaim(const NsProclaimMsg& msg, bool strictlyNewer) const {
  if (msg.domainId.nodeNum == pendingNS.nodeNum) {
    if (msg.domainId.nodeIncarnation > pendingNS.nodeIncarnation) return true;
    if (msg.domainId.nodeIncarnation != pendingNS.nodeIncarnation) return false;
    return strictlyNewer ? msg.seqNum > pendingNSseqNum : msg.seqNum >= pendingNSseqNum;
  }
  if (msg.domainSize > pendingNSdomainSize) return true;
  return msg.domainSize == pendingNSdomainSize && msg.domainId.nodeNum < pendingNS.nodeNum;
}

// Acts on a proclaim according to nsState: a daemon without a domain latches on to the sender, a
// member checks whether its own name server has restarted or moved on without it, and a name
// server settles which of the two domains gives way. Each state has its own test for stale
// proclaims, since what is known of the sender is kept in a different place.
void NS::incomingProclaim(NodeNum source, const NsProclaimMsg& msgIn, PBContainer* c) {
  GS_TRACE_BLOCK("NS::NsIncoming ProclaimMsg");
  // A copy is needed because the FFDC id extracted from the message is stored in it, and msgIn is
  // const.
  NsProclaimMsg msg = msgIn;
  FFDCID id;
  bool haveFfdc = get_FFDC_from_NsProclaimMsg(&msgIn, c, &id);
  msg.ffdc = id;
  char text[FFDCID::kLength + 1];
  _traceStream << HA_POS << TraceLevel(TRACE_FYI) << "from " << source << " Proclaim ";
  if (haveFfdc) _traceStream << " FFDCID=" << msg.ffdc.text(text);
  _traceStream << " domainId = " << msg.domainId << " seqNum = " << msg.seqNum << " domainSize = " << msg.domainSize
               << " our domainId = " << domainId << " our seqNum = " << nsGroup->highWaterMark
               << " our nsState = " << nsState << "." << endl;
  // A name server proclaims itself: a proclaim naming another node, this
  // node, or a domain larger than the configuration could be is refused.
  int limit = theNumberOfConfiguredNodes > 0 ? theNumberOfConfiguredNodes : static_cast<int>(PMNodeList::kCapacity);
  // Past this test source and msg.domainId.nodeNum are the same node, and the cases below rely on
  // it when they look the sender up by source. The lower bound of 1 also keeps a proclaim apart
  // from the size 0 that incomingMyLeaderIs latches.
  if (msg.domainId.nodeNum != source || msg.domainId.nodeNum == gMyNodeId.nodeNum || msg.domainSize < 1 ||
      msg.domainSize > limit) {
    GS_TRACE(TRACE_ERROR) << "Ignoring a proclaim from node " << source << " for domain " << msg.domainId
                          << " of size " << msg.domainSize << ": not a name server proclaiming itself" << endl;
    return;
  }
  switch (nsState) {
    case kGrovel:
      latch(msg);
      ChangeState(kGrovel, kPendingInsert);
      return;
    case kAscend: {
      SequenceNum saved;
      // The insertion list remembers the incarnation with which a node grovelled. A higher saved
      // one means that the proclaim comes from an earlier daemon on that node: with 12 saved, a
      // proclaim of 11 is ignored, one of 12 or 13 is latched. saved is read only when the lookup
      // succeeded.
      if (nsGroup->insertionList.lookup(source, saved) && saved > msg.domainId.nodeIncarnation) {
        weird();
        _traceStream << "Ignorning stale proclaim from " << source << ". msg incarnation # = "
                     << msg.domainId.nodeIncarnation << ", grovel incarnation number is " << saved << endl;
        return;
      }
      latch(msg);
      ChangeState(kAscend, kPendingInsert);
      return;
    }
    case kPendingInsert: {
      fsm();
      _traceStream << "I'm in the kPendingInsert state, latched to " << pendingNS;
      if (betterProclaim(msg, false)) {
        latch(msg);
        _traceStream << "It's better than what I've got, so I'm Latching it." << endl;
      } else {
        _traceStream << "It's <= what I've got, so I'm NOT latching it." << endl;
      }
      HA_ASSERT(grovelCallBack);
      // Tested after the latching above, so it covers a proclaim that has just won as well as any
      // further one from the latched node: the grovel callback is then rescheduled with no delay.
      // A losing proclaim of another node moves the callback to kGrovelTime, but only while
      // grovelRescheduled is unset, so a run of them cannot keep putting it off.
      if (msg.domainId.nodeNum == pendingNS.nodeNum) {
        grovelCallBack->reschedule(0, 0);
      } else if (!grovelRescheduled) {
        grovelRescheduled = true;
        grovelCallBack->reschedule(kGrovelTime, 0);
      }
      return;
    }
    case kInserting:
      if (source == domainId.nodeNum) {
        // An equal sequence number counts as ahead here. With a high-water mark of 20, a proclaim
        // of the same incarnation numbered 20 or 21 sends this node back to kPendingInsert, and 19
        // is ignored.
        if (!restartedOrAhead(msg.domainId, msg.seqNum, domainId, nsGroup->highWaterMark)) {
          fsm();
          _traceStream << " Got a stale Proclaim message from my NS, node " << source << ". I'm in the " << nsState
                       << " state and am ignoring it." << endl;
          return;
        }
        GS_TRACE(2052) << " Got a non-stale Proclaim message from my NS, node " << source << ". I'm in the "
                       << nsState << " state and am going to the kPendingInsert state." << endl;
        pendingNS = domainId;
        pendingNSseqNum = msg.seqNum;
        pendingNSdomainSize = msg.domainSize;
        ChangeState(kInserting, kPendingInsert);
        return;
      }
      fsm();
      _traceStream << " Got a Proclaim message from node " << source << ". I'm in the " << nsState << " state with NS "
                   << domainId << ", and am ignoring it!" << endl;
      return;
    case kAscending: {
      MGNodeInfo* m = liveMember(source);
      // An ascending node has its grovellers in the group already, so the incarnation to compare
      // with comes from the member entry, not from the insertion list as in kAscend.
      if (m && m->nodeIncarnation > msg.domainId.nodeIncarnation) {
        weird();
        _traceStream << "Ignorning stale proclaim from " << source << ". msg incarnation # = "
                     << msg.domainId.nodeIncarnation << ", grovel incarnation number is " << m->nodeIncarnation << endl;
        return;
      }
      weird();
      _traceStream << " Got a proclaim while in the Ascending state. ";
      // The first proclaim is latched without a comparison, as the pending fields need not
      // describe a current candidate yet. Later ones must beat it, and a mere repeat with the same
      // sequence number does not.
      if (!gotProclaimWhileAscending) {
        gotProclaimWhileAscending = true;
        latch(msg);
        _traceStream << "Latching it." << endl;
      } else if (betterProclaim(msg, true)) {
        latch(msg);
        _traceStream << "It's better than what I've got, so I'm Latching it." << endl;
      } else {
        _traceStream << "It's <= what I've got, so I'm NOT latching it." << endl;
      }
      // This node's own insert is withdrawn only while its phase 1 is the outstanding broadcast:
      // sending is cancelled first, then the abort is broadcast for the nodes that may have
      // received it. Otherwise the proclaim is just latched.
      if (outstandingBroadcast == kInsertPhase1Bcast) {
        GS_TRACE(TRACE_WEIRD) << " Cancelling our InsertP1." << endl;
        pbs_cancel_broadcast(nsGroup);
        if (insertingTimer) delete insertingTimer;
        BroadcastAbortMessage(kInsertPhase1Bcast);
      }
      return;
    }
    case kCertain:
      if (source == domainId.nodeNum) {
        if (msg.domainId.nodeIncarnation > domainId.nodeIncarnation) {
          // Its sequence numbers start low again: by them alone the proclaim
          // would be stale for ever.
          NameServerRestarted("a proclaim of a newer incarnation");
          return;
        }
        // Unlike in kInserting, an equal sequence number is stale here. With the mark at 30, a
        // proclaim numbered 30 from the same incarnation is ignored, while 31 shows the domain has
        // gone on without this node and ends the daemon. An older incarnation is stale whatever
        // its number.
        if (!(msg.domainId.nodeIncarnation == domainId.nodeIncarnation && msg.seqNum > nsGroup->highWaterMark)) {
          fsm();
          _traceStream << " Got a stale Proclaim message from my NS " << domainId << " msg.domainId = " << msg.domainId
                       << " msg.seqNum = " << msg.seqNum << " nsGroup->highWaterMark = " << nsGroup->highWaterMark
                       << ". I'm in the " << nsState << " state and am ignoring it." << endl;
          return;
        }
        GS_TRACE(2052) << TraceLabel(TraceLabel::kNoLabel) << " Got a non-stale Proclaim message from my NS "
                       << domainId << " msg.domainId = " << msg.domainId << " msg.seqNum = " << msg.seqNum
                       << " nsGroup->highWaterMark = " << nsGroup->highWaterMark << ". I'm in the " << nsState
                       << " state and am exiting!" << endl;
        GS_TRACE(TRACE_ERROR) << TraceLabel(GS_XSTALE_PRCLM_ER, &msg.ffdc) << "Got a non-stale Proclaim message "
                              << "from my NS(domId=" << msg.domainId << "). "
                              << "He must have deleted me, so I'm exiting to comply." << endl;
        exitWith(kExitOnGotNonStaleProclaimFromNS);
      }
      fsm();
      _traceStream << " Got a Proclaim message from node " << source << ". I'm in the " << nsState << " state with NS "
                   << domainId << ", and am ignoring it!" << endl;
      return;
    case kBecomeNS: {
      MGNodeInfo* m = liveMember(source);
      if (m && m->nodeIncarnation > msg.domainId.nodeIncarnation) {
        weird();
        _traceStream << "Ignorning stale proclaim from " << source << " in my domain. msg incarnation # = "
                     << msg.domainId.nodeIncarnation << ", grovel incarnation number is " << m->nodeIncarnation << endl;
        return;
      }
      // A sender still listed as a member is leading a domain of its own, so it must not count
      // towards this one. With five members including the sender, mySize is 4, and a proclaimed
      // size of 5 outranks it.
      int mySize = GetMyDomainSize() - (m ? 1 : 0);
      bool delegated = gDomainInfo.IsDomainMergeDelegated();
      _traceStream << HA_POS << TraceLevel(TRACE_FYI) << TraceLabel(TraceLabel::kNoLabel) << " Got a Proclaim from "
                   << source << " msg incarnation # = " << msg.domainId.nodeIncarnation
                   << " msg.domainId = " << msg.domainId << " my domainId = " << domainId
                   << " msg.domainSize = " << msg.domainSize << " my domainSize = " << mySize
                   << " msg.seqNum = " << msg.seqNum << " nsGroup->highWaterMark = " << nsGroup->highWaterMark;
      if (delegated) _traceStream << " ... and will ask the domain master to decide.";
      _traceStream << endl;
      // Checked before the queuedDie fields are written, so a later proclaim cannot overwrite the
      // domain ids and FFDC id of a dissolution already queued.
      if (queuedDieProtocol) {
        weird();
        _traceStream << ".  I'm already Dieing (or planning to), " << "so I'm ignoring this message." << endl;
        return;
      }
      // With the decision delegated, sizes are not compared here. The two domain ids and the FFDC
      // id are recorded before the domain master is asked, so they are in place by the time it can
      // answer.
      if (delegated) {
        queuedDieBetterDomId = msg.domainId;
        queuedDieMyDomId = domainId;
        queuedDieFFDCID = msg.ffdc;
        if (gClientLayer.TellDomainMasterToDecideOnDomainMerge)
          gClientLayer.TellDomainMasterToDecideOnDomainMerge(domainId, mySize, msg.domainId, msg.domainSize);
        else
          GS_TRACE(TRACE_FYI) << "No domain master to decide on the merge with " << msg.domainId << endl;
        return;
      }
      // The tie-break makes the outcome opposite on the two sides when both compare the same
      // sizes, so one domain survives. If nodes 2 and 5 each lead four nodes, node 5 dissolves its
      // domain and node 2 proclaims again.
      bool outranked = mySize < msg.domainSize ||
                       (mySize == msg.domainSize && msg.domainId.nodeNum < domainId.nodeNum);
      if (outranked) {
        weird();
        _traceStream << ". He outranks me, so I'm killing my domain!" << endl;
        queuedDieBetterDomId = msg.domainId;
        queuedDieMyDomId = domainId;
        queuedDieFFDCID = msg.ffdc;
        DissolveMyDomain();
        return;
      }
      weird();
      _traceStream << ".  I outrank him, so I'm ignoring it." << endl;
      // The sender leads another domain, so its old membership here is ended at once and the
      // protocol that follows from it is started.
      if (m) {
        DeclareNodeDown(m, kDeleteTheNodeNow);
        DriveNextProtocol();
      }
      // Answering with a proclaim lets the other name server run the same comparison and find
      // itself outranked, instead of waiting for this node's next regular one.
      proclaimNow();
      return;
    }
    default:
      GS_TRACE(TRACE_FYI) << " I'm in nsState " << nsState << " and am ignoring the Proclaim Message. " << endl;
      return;
  }
}

// Answers a daemon looking for a domain. A name server, or a node collecting grovellers to become
// one, puts the sender on the insertion list; a node that follows a name server points the sender
// to it with a my-leader-is. A grovel from the followed name server itself is different: a newer
// incarnation means that it restarted and leads nothing now.
void NS::incomingGrovel(NodeNum source, const NsGrovelMsg& msg, PBContainer* c) {
  GS_TRACE_BLOCK("NS::NsIncoming GrovelMsg");
  NodeId groveller(source, msg.incarnationNumber);
  GS_TRACE(TRACE_FYI) << "from " << source << " Grovel " << " nodeIncarnation = " << msg.incarnationNumber
                      << " my nsState = " << nsState << "." << endl;
  switch (nsState) {
    case kGrovel:
      fsm();
      _traceStream << " Got a Grovel message from node " << source << ". I'm in the " << nsState
                   << " state and am ignoring it." << endl;
      return;
    case kAscend:
      fsm();
      _traceStream << " Got a Grovel message from node " << source << ". I'm in the " << nsState
                   << " state and am collecting it." << endl;
      AppendGrovelerToInsertionList(groveller, c);
      // The node is marked as heard even if the line above refused it for its code level. Both
      // steps come before AscendIfReady, so its check can take this grovel into account.
      theGrovelQ->setNode(source);
      AscendIfReady();
      return;
    case kPendingInsert:
    case kInserting: {
      // Before the insert starts the name server is known only as pendingNS; in kInserting it is
      // domainId. The sequence number sent along below is chosen by the same state.
      NodeId mine = nsState == kPendingInsert ? pendingNS : domainId;
      if (source != mine.nodeNum) {
        fsm();
        _traceStream << " Got a Grovel message from node " << source << ". I'm in the " << nsState
                     << " state and am sending him an MLI." << endl;
        if (nsState == kPendingInsert)
          SendMLIMessage(source, pendingNS, pendingNSseqNum);
        else
          SendMLIMessage(source, domainId, nsGroup->highWaterMark);
        return;
      }
      if (msg.incarnationNumber > mine.nodeIncarnation) {
        GS_TRACE(3072) << " Got a non-stale Grovel message from my pendingNS, node " << source << ". I'm in the "
                       << nsState << " state and am going to the kUncertain state." << endl;
        // An insert led by the restarted name server cannot be completed by its new daemon, so the
        // protocol and broadcast marks are cleared before the state changes. In kPendingInsert no
        // insert has begun and there is nothing to clear.
        if (nsState == kInserting) {
          protocolInProgress = kNoProtocol;
          outstandingBroadcast = kNoBcast;
        }
        ChangeState(nsState, kUncertain);
        return;
      }
      fsm();
      if (nsState == kPendingInsert)
        _traceStream << " Got a stale Grovel message from my pendingNS, node " << source << ". I'm in the " << nsState
                     << " state and am ignoring it." << endl;
      else
        _traceStream << " Got a stale Grovel message from my pendingNS, node " << domainId << ".  I'm in the "
                     << nsState << " state and am ignoring it." << endl;
      return;
    }
    case kAscending: {
      MGNodeInfo* m = liveMember(source);
      // A node already in the group is left alone here whatever its incarnation; a differing one
      // is only traced.
      if (m) {
        fsm();
        _traceStream << " Got a duplicate Grovel message from node " << source << ". I'm in the " << nsState
                     << " state and am ignoring it." << endl;
        if (m->nodeIncarnation != msg.incarnationNumber) {
          weird();
          _traceStream << " different incarnation number in grovel: " << " msg = " << msg.incarnationNumber
                       << " saved = " << m->nodeIncarnation << endl;
        }
        return;
      }
      // The newcomer is just listed: no protocol is driven from here while the ascent is under
      // way, unlike in kBecomeNS.
      AppendGrovelerToInsertionList(groveller, c);
      return;
    }
    case kCertain:
      if (source == domainId.nodeNum) {
        // A restarted name server has lost the domain it led, so the member goes through the same
        // path as for a proclaim of a newer incarnation. An equal or lower incarnation is an old
        // grovel that arrived late.
        if (msg.incarnationNumber > domainId.nodeIncarnation) {
          GS_TRACE(2050) << "Got a non-stale grovel from the NS!!!" << endl;
          NameServerRestarted("a grovel of a newer incarnation");
        } else {
          fsm();
          _traceStream << " Got a stale Grovel message from my NS " << domainId << ". I'm in the " << nsState
                       << " state and am ignoring it." << endl;
        }
        return;
      }
      fsm();
      _traceStream << " Got a Grovel message from node " << source << ". I'm in the " << nsState
                   << " state and am sending him an MLI." << endl;
      SendMLIMessage(source, domainId, nsGroup->highWaterMark);
      return;
    case kBecomeNS: {
      MGNodeInfo* m = liveMember(source);
      if (!m) {
        fsm();
        _traceStream << " Got a Grovel message from node " << source << " not in my domain. I'm inserting this node."
                     << endl;
        AppendGrovelerToInsertionList(groveller, c);
        DriveNextProtocol();
        return;
      }
      // A higher incarnation means the member's daemon restarted, so the entry of the old one has
      // to go before the new one is listed and the next protocol driven. With incarnation 7 in the
      // group, a grovel of 8 replaces the member, and one of 7 or less is ignored.
      if (m->nodeIncarnation < msg.incarnationNumber) {
        GS_TRACE(3072) << " Got a non-stale Grovel message from node " << source
                       << " in my domain. I'm deleting and inserting this node." << endl;
        DeclareNodeDown(m, kDeleteTheNodeNow);
        AppendGrovelerToInsertionList(groveller, c);
        DriveNextProtocol();
        return;
      }
      fsm();
      _traceStream << " Got a stale Grovel message from node " << source << " in my domain. I'm in the " << nsState
                   << " state and am ignoring it." << endl;
      return;
    }
    default:
      GS_TRACE(TRACE_FYI) << " I'm in nsState " << nsState << " and am ignoring the Grovel Message. " << endl;
      return;
  }
}

// Follows a pointer to a name server, in kGrovel from any sender and in kPendingInsert only from
// the latched node. The message names the leader in domainId, while myIncarnationNumber belongs to
// the sender, which is usually another node.
void NS::incomingMyLeaderIs(NodeNum source, const NsMyLeaderIsMsg& msg, PBContainer*) {
  GS_TRACE_BLOCK("NS::NsIncoming MyLeaderIsMsg");
  GS_TRACE(TRACE_FYI) << "from " << source << " MLI " << " domainId = " << msg.domainId
                      << " nodeIncarnation = " << msg.myIncarnationNumber << " seqNum = " << msg.seqNum
                      << " my nsState = " << nsState << "." << endl;
  // Tested ahead of the states so that no state can latch on to a node that is not up, from which
  // no insert could come.
  if (!thePMNodeList->nodeIn(msg.domainId.nodeNum)) {
    fsm();
    _traceStream << "Ignoring MLI message directing me to down node " << msg.domainId.nodeNum << "." << endl;
    return;
  }
  if (msg.domainId.nodeNum == gMyNodeId.nodeNum) {
    // This node's own earlier daemon: it is no name server any more.
    fsm();
    _traceStream << "Ignoring MLI message directing me to my own node." << endl;
    return;
  }
  switch (nsState) {
    case kGrovel:
      pendingNS = msg.domainId;
      pendingNSseqNum = msg.seqNum;
      // The message carries no domain size. Zero lets any accepted proclaim from another node win
      // in betterProclaim, since its size is at least 1.
      pendingNSdomainSize = 0;
      ChangeState(kGrovel, kPendingInsert);
      return;
    case kPendingInsert:
      if (source != pendingNS.nodeNum) {
        fsm();
        _traceStream << " Got an MLI message from node " << source << ". I'm in the " << nsState
                     << " state to pendingNS " << pendingNS << " and am ignoring it." << endl;
        HA_ASSERT(grovelCallBack);
        // The message is not followed, but it does move the grovel callback, once, under the same
        // flag that incomingProclaim uses.
        if (!grovelRescheduled) {
          grovelRescheduled = true;
          grovelCallBack->reschedule(kGrovelTime, 0);
        }
        return;
      }
      // A newer daemon on the latched node says that it now follows a leader itself, so the old
      // latch is worthless and its leader is taken over. The sender's incarnation is compared, not
      // the one in domainId, which describes the leader.
      if (msg.myIncarnationNumber > pendingNS.nodeIncarnation) {
        GS_TRACE(3072) << " Got a non-stale MLI message from my pendingNS " << pendingNS << ". I'm in the " << nsState
                       << " state and am following it." << endl;
        pendingNS = msg.domainId;
        pendingNSseqNum = msg.seqNum;
        pendingNSdomainSize = 0;
        grovelCallBack->reschedule(0, 0);
        return;
      }
      fsm();
      _traceStream << " Got a stale MLI message from my pendingNS " << pendingNS << ". I'm in the " << nsState
                   << " state and am ignoring it." << endl;
      return;
    default:
      fsm();
      _traceStream << " Got an MLI message from node " << source << ". I'm in the " << nsState
                   << " state with domainId " << domainId << " and am ignoring it." << endl;
      return;
  }
}

// The domain is a parameter because a waiting node names its pendingNS and a member its domainId.
void NS::SendMLIMessage(NodeNum node, NodeId domain, SequenceNum seqNum) {
  GS_TRACE_BLOCK("NS::SendMLIMessage");
  auto* c = new PBContainer(nswire::kMliLength);
  c->payloadLength = nswire::kMliLength;
  NsMyLeaderIsMsg m;
  m.domainId = domain;
  // The receiver needs the sender's own incarnation to tell a restarted daemon from a late
  // message.
  m.myIncarnationNumber = gMyNodeId.nodeIncarnation;
  m.seqNum = seqNum;
  nsWriteMyLeaderIs(c->PayloadAddr(), m, kHostByteOrder);
  c->SetMessageType(kSupplicantMessage);
  pbs_send(grovelGroup, node, c);
  // Gives up this method's own reference; the container must not be touched after it.
  c->DecrementReferenceCount();
}

// Lists a groveller for the next insert if its code level suits the kind of domain, and adjusts
// theNextCodeLevel to match. A refused groveller gets no answer, just a trace line.
void NS::AppendGrovelerToInsertionList(NodeId groveller, PBContainer* grovel) {
  GS_TRACE_BLOCK("NS::AppendGrovelerToInsertionList");
  SequenceNum saved;
  bool listed = nsGroup->insertionList.lookup(groveller.nodeNum, saved);
  // The level is judged for an unlisted node or a newer incarnation; a repeated grovel goes
  // straight to the append. saved has no meaning unless listed is true, hence the order of the
  // tests.
  if (!listed || groveller.nodeIncarnation > saved) {
    auto level = static_cast<CodeLevel::ECodeLevel>(grovel->DaemonReleaseLevel());
    bool accept = true;
    if (gDomainInfo.IsDomainCLUSTER() && gDomainInfo.IsDomainMgrEnv()) {
      // A managed cluster never goes back a level: running at 5, it takes grovellers at 5 or 6 and
      // refuses one at 4.
      accept = level >= gCodeLevel.GetCodeLevel();
      if (accept) theNextCodeLevel.SetCodeLevel(level, 0, "theNextCodeLevel");
    } else if (gDomainInfo.DoesDomainHaveOmniscientOverseer()) {
      // A higher level is always taken here. A lower one passes only where the domain allows
      // mixing, so running at 5 without mixing, a groveller at 4 is refused.
      if (level > gCodeLevel.GetCodeLevel()) {
        theNextCodeLevel.SetCodeLevel(level, 0, "theNextCodeLevel");
      } else if (gDomainInfo.DoesDomainAllowMixing() || level >= gCodeLevel.GetCodeLevel()) {
        theNextCodeLevel.SetCodeLevel(level, 0, "theNextCodeLevel");
      } else {
        accept = false;
      }
    } else if (level < gCodeLevel.GetCodeLevel() && level < theNextCodeLevel.GetCodeLevel()) {
      // Other domains refuse nobody and let the next level sink to the lowest one seen. Running at
      // 8 with the next level also 8, a groveller at 6 sets it to 6, one at 7 then leaves it, and
      // one at 5 lowers it to 5.
      theNextCodeLevel.SetCodeLevel(level, 0, "theNextCodeLevel");
    }
    if (!accept) {
      GS_TRACE(TRACE_FYI) << "Ignoring a grovel from node " << groveller << " because it would pith the domain."
                          << endl;
      return;
    }
  }
  nsGroup->insertionList.append(groveller);
}
