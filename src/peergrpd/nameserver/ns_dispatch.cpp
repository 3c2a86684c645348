// Every message delivered on group number 0: the dispatcher, the metagroup
// broadcasts that change the domain's membership (insert phase 1, commit,
// delete), and the messages of a formed domain (die, abort, take-over).
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_deletion.h"
#include "peergrpd/metagroup/protocol/mg_failover.h"
#include "peergrpd/metagroup/protocol/mg_insertion.h"
#include "peergrpd/metagroup/protocol/mg_messages.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/nameserver/ns_mg_group.h"
#include "peergrpd/nameserver/ns_msg_ffdc.h"
#include "peergrpd/nameserver/ns_timer.h"
#include "peergrpd/nameserver/wire/ns_msg_codec.h"
#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// Opens a trace line and leaves it open; the caller must add its text and the endl.
void weirdLine() { _traceStream << HA_POS << TraceLevel(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel); }

// Null stands for three cases: a number out of range, a node that is no member, and a member
// marked failed.
MGNodeInfo* liveMember(NodeNum n) {
  if (!MGGroupsInNode::ValidNode(n)) return nullptr;
  return MGGroupsInNode::lookup(GroupId::kNsGroupNum, n, MGGroupsInNode::kOmitFailedNodes);
}

}  // namespace

// The node the domain's broadcasts are expected from: the name server, or
// the member leading the name-server group's recovery (which relays them).
// The domain in a header is only the sender's claim; what changes the
// domain's membership is taken from these nodes alone.
static bool fromDomainLeader(NodeNum source) {
  if (source == gNS.domainId.nodeNum) return true;
  // Before the name-server group exists there is no recovery leader, and only the domain's own
  // node passes.
  MGNodeInfo* gl = gNS.nsGroup ? gNS.nsGroup->groupGL() : nullptr;
  return gl && gl->nodeNum == source;
}

// The filters run in a fixed order: own node number, sender not reported up, die protocol running,
// then kind and letter. Supplicant payloads are parsed here and handed on as structures, while
// metagroup broadcasts go on as containers. Whether a message fits the current state is left to
// each handler.
void NS::Incoming(NodeNum source, PBContainer* c) {
  GS_TRACE_BLOCK("NS::Incoming( NodeNum &source, PBContainer * message )");
  HA_ASSERT(c);
  const std::uint8_t kind = c->MessageType();
  std::uint32_t letter = 0;
  // Only the two supplicant kinds carry a letter in the payload; a metagroup broadcast has its
  // type in the header, so letter stays 0 for it.
  bool haveLetter = (kind == kSupplicantBroadcast || kind == kSupplicantMessage) &&
                    nsReadLetter(c->PayloadAddr(), c->payloadLength, kHostByteOrder, &letter);
  if (source == gMyNodeId.nodeNum) {
    // Our own node number can only come from a datagram some other local
    // process sent from this host's address.
    GS_TRACE(TRACE_ERROR) << "Dropped a name-server message that names this node " << source << " as its sender"
                          << endl;
    return;
  }
  if (!thePMNodeList->nodeIn(source)) {
    // A message of domain formation that is only ahead of the topology's
    // report of its sender is delivered when the report comes. An insert is
    // kept only by a daemon still looking for its domain: within one, the
    // broadcast layer has taken it in order already.
    const bool insert = kind == kMetagroupBroadcast;
    // hold() stands last because it stores the message, so the other tests must have passed first.
    // A metagroup broadcast that arrives outside the proclaiming states never reaches it and is
    // traced as ignored below, as is a message hold() turns down.
    if (NsEarlyMessages::Keeps(c) && (!insert || ProclaimingNsState(nsState)) && earlyMessages.hold(source, c)) {
      weirdLine();
      _traceStream << "got and kept a " << NsEarlyMessages::Describe(c) << " from down node " << source
                   << " until it is reported up" << endl;
      return;
    }
    weirdLine();
    _traceStream << "got and ignored a ";
    if (letter != NsMsg::kProclaim) _traceStream << static_cast<unsigned int>(c->MgMessageHeader()) << " ";
    _traceStream << static_cast<NsMsg::ENsMsgType>(letter) << " message from down node " << source << endl;
    return;
  }
  // Once the die protocol runs, nothing gets past this point, not even an abort or a commit, so no
  // handler can move the state while the daemon is going down.
  if (protocolInProgress == kDieProtocol) {
    weirdLine();
    _traceStream << "we're DIEING, and ignoring a " << static_cast<unsigned int>(c->MgMessageHeader()) << " "
                 << static_cast<NsMsg::ENsMsgType>(letter) << " message from node " << source << endl;
    return;
  }
  const std::uint8_t* p = c->PayloadAddr();
  const std::uint32_t len = c->payloadLength;
  const char* why = "";
  // Captures why by reference, so it prints the reason the reader sets later. It returns void,
  // which lets a case leave with "return malformed(...)".
  auto malformed = [&](const char* what) {
    GS_TRACE(TRACE_ERROR) << "Malformed " << what << " message from node " << source << " (" << why
                          << "); dropped" << endl;
  };
  switch (kind) {
    case kSupplicantBroadcast:
    case kSupplicantMessage:
      if (!haveLetter) {
        GS_TRACE(TRACE_ERROR) << "Invalid ENsMsgType enum (no letter) from node " << source << endl;
        return;
      }
      switch (letter) {
        case NsMsg::kAbort: {
          NsAbortMsg m;
          if (!nsReadAbort(p, len, kHostByteOrder, &m, &why)) return malformed("abort");
          return incomingAbort(source, m, c);
        }
        case NsMsg::kTakeOverCommit: {
          NsTakeOverCommitMsg m;
          if (!nsReadTakeOverCommit(p, len, kHostByteOrder, &m, &why)) return malformed("take-over commit");
          return incomingTakeOverCommit(source, m, c);
        }
        case NsMsg::kDelete: {
          NsDeleteMsg m;
          if (!nsReadDelete(p, len, kHostByteOrder, &m, &why)) return malformed("delete");
          return incomingDeleteRequest(source, m, c);
        }
        case NsMsg::kGrovel: {
          NsGrovelMsg m;
          if (!nsReadGrovel(p, len, kHostByteOrder, &m, &why)) return malformed("grovel");
          return incomingGrovel(source, m, c);
        }
        case NsMsg::kLookup:
        case NsMsg::kLookupResponse: {
          // Question and answer share one layout, so one reader serves both and the letter picks
          // the handler.
          NsLookupMsg m;
          if (!nsReadLookup(p, len, kHostByteOrder, &m, &why)) return malformed("lookup");
          if (letter == NsMsg::kLookup) return incomingLookup(source, m, c);
          return incomingLookupResponse(source, m, c);
        }
        case NsMsg::kMyLeaderIs: {
          NsMyLeaderIsMsg m;
          if (!nsReadMyLeaderIs(p, len, kHostByteOrder, &m, &why)) return malformed("my-leader-is");
          return incomingMyLeaderIs(source, m, c);
        }
        case NsMsg::kProclaim: {
          NsProclaimMsg m;
          if (!nsReadProclaim(p, len, kHostByteOrder, &m, &why)) return malformed("proclaim");
          return incomingProclaim(source, m, c);
        }
        case NsMsg::kDumpStateV1: {
          NsDumpStateV1Msg m;
          if (!nsReadDumpStateV1(p, len, kHostByteOrder, &m, &why)) return malformed("DumpStateV1");
          // The V1 form carries its sender's full id, the other form does not. The flag tells the
          // common handler which one it got; the second case passes an empty NodeId in the
          // sender's place.
          return incomingDumpState(source, m.groups, true, m.sender, c);
        }
        case NsMsg::kDumpState: {
          NsDumpStateMsg m;
          if (!nsReadDumpState(p, len, kHostByteOrder, &m, &why)) return malformed("DumpState");
          return incomingDumpState(source, m.groups, false, NodeId(), c);
        }
        case NsMsg::kTakeOverPhase1: {
          NsTakeOverPhase1Msg m;
          if (!nsReadTakeOverPhase1(p, len, kHostByteOrder, &m, &why)) return malformed("take-over phase 1");
          return incomingTakeOverPhase1(source, m, c);
        }
        case NsMsg::kUpdate: {
          NsUpdateMsg m;
          if (!nsReadUpdate(p, len, kHostByteOrder, &m, &why)) return malformed("update");
          return incomingUpdate(source, m, c);
        }
        case NsMsg::kDieDomainDie: {
          NsDieDomainDieMsg m;
          if (!nsReadDie(p, len, &m, &why)) return malformed("die");
          // The FFDC id is fetched in a second step, from the message and its container, and
          // stored back in m, where incomingDie reads it.
          FFDCID id;
          get_FFDC_from_NsDieMsg(&m, c, &id);
          m.ffdc = id;
          return incomingDie(source, m, c);
        }
        default:
          GS_TRACE(TRACE_ERROR) << "Invalid ENsMsgType enum" << static_cast<NsMsg::ENsMsgType>(letter)
                                << " from node " << source << endl;
          return;
      }
    case kMetagroupBroadcast:
      switch (c->MgMessageHeader()) {
        case kInsertBcastP1:
          return incomingInsertP1(source, c);
        case kInsertCommit:
          return incomingInsertCommit(source, c);
        case kDeleteBcast:
          return incomingDelete(source, c);
        case kTakeOverBcastP2:
          return incomingTakeOverPhase2(source, c);
        default:
          GS_TRACE(TRACE_ERROR) << "Invalid mgMessageHeader " << static_cast<unsigned int>(c->MgMessageHeader())
                                << " from node " << source << endl;
          return;
      }
    default:
      GS_TRACE(TRACE_ERROR) << "Invalid pbMessageHeader.messageType " << static_cast<unsigned int>(kind)
                            << " from node " << source << endl;
      return;
  }
}

// Serves two kinds of daemon. One in kGrovel or kPendingInsert is being taken into the domain and
// joins its broadcast stream; a member only adds the new nodes. Either way the insert stays open
// until incomingInsertCommit or incomingAbort closes it.
void NS::incomingInsertP1(NodeNum source, PBContainer* c) {
  GS_TRACE(TRACE_FYI) << "Got an insertP1 from node " << source << endl;
  NodeId msgDomain = c->Domain();
  MGInsertP1 p1;
  // An unreadable payload is dropped before any state changes, and without a NACK.
  if (!MGReadInsertBcastP1(c, &p1)) return;
  SequenceNum mine;
  bool listedNew = false;
  for (std::size_t i = 0; i < p1.newNodes.size(); ++i)
    if (p1.newNodes[i] == gMyNodeId.nodeNum) {
      // newNodes and newIncarnations are read as parallel lists with one index. The loop does not
      // stop at a match, so the last entry for this node decides.
      mine = p1.newIncarnations[i];
      listedNew = true;
    }
  bool wanted = false;
  switch (nsState) {
    case kGrovel:
    case kPendingInsert: {
      // In kPendingInsert the latched name server itself must have sent it:
      // the domain in the header is the sender's claim, and the broadcast
      // would make this daemon join that domain's stream (pbs_join_domain).
      // Until it is a member nobody relays the name server's broadcasts to
      // it, so another node's insert phase 1 naming that domain is refused.
      bool right = nsState == kGrovel ? source == lowestNumberedNode
                                      : msgDomain == pendingNS && source == pendingNS.nodeNum;
      if (right && !listedNew) {
        weirdLine();
        _traceStream << "Got an insertP1 from node " << source << " and my incarnation number wasn't in it!" << endl;
      }
      // The node number alone is not enough. If this daemon runs as incarnation 7 and the insert
      // lists its node with 6, the insert is meant for another run of the daemon and is unwanted.
      wanted = right && listedNew && mine == gMyNodeId.nodeIncarnation;
      break;
    }
    case kCertain:
    case kKowtow:
    case kRecoverAscend:
      // A member need not be listed as new; the right domain and a sender that leads it are
      // enough.
      wanted = msgDomain == domainId && fromDomainLeader(source);
      break;
    default:
      break;
  }
  if (!wanted) {
    bool listedOld = false;
    for (std::uint16_t n : p1.oldNodes) listedOld = listedOld || n == gMyNodeId.nodeNum;
    // The reason depends on what the sender believes. If it counts this node as an old member, the
    // answer is kPBImAPotatoe while this daemon is still proclaiming and kPBUnknownDomain
    // otherwise. If it does not, the answer is kPBNameServerNack.
    EPBNackReasonCodes reason =
        listedOld ? (ProclaimingNsState(nsState) ? kPBImAPotatoe : kPBUnknownDomain) : kPBNameServerNack;
    weirdLine();
    _traceStream << "Unwanted Insert Phase 1 Message from " << source << " msgIncarnationNumber = " << mine
                 << " nsState = " << nsState << " lnn = " << lowestNumberedNode << " pendingNS = " << pendingNS
                 << " domainId = " << domainId << " msg.domainId = " << msgDomain << ".  NACKing with reasonCode "
                 << static_cast<unsigned int>(reason) << " and ignoring." << endl;
    pbs_NACK_this(source, c, reason);
    return;
  }
  // Tested only after the insert was found wanted, so here the sender is right but the time is
  // not. The message is ignored without a NACK, and the protocol already running keeps its state.
  if (protocolInProgress != kNoProtocol) {
    weirdLine();
    _traceStream << "Got an unexpected insert phase 1!" << " nsState = " << nsState
                 << " protocolInProgress = " << protocolInProgress << ".  Ignoring it!" << endl;
    return;
  }
  // These two marks keep the insert open. The commit and the abort are accepted only while
  // kInsertProtocol stands, and a second phase 1 or a delete is turned away.
  protocolInProgress = kInsertProtocol;
  outstandingBroadcast = kInsertPhase1Bcast;
  ENsState was = nsState;
  // A member skips this step, as its domainId already equals msgDomain. A joining daemon must take
  // the id and join the stream before the group's records are changed for that domain.
  if (was == kGrovel || was == kPendingInsert) {
    domainId = msgDomain;
    pbs_join_domain(nsGroup, c);
  }
  MGApplyInsertP1ToGroup(nsGroup, c);
  int level = c->DaemonReleaseLevel();
  // The level comes from the header, so one that is not valid leaves gCodeLevel unchanged. The
  // domain mix is set again in either case, from whether this daemon's true level equals
  // gCodeLevel.
  if (CodeLevel::ValidLevel(static_cast<CodeLevel::ECodeLevel>(level)))
    gCodeLevel.SetCodeLevel(static_cast<CodeLevel::ECodeLevel>(level), 2048, "gCodeLevel");
  gDomainInfo.SetDomainMix(gkTrueDaemonLevel == gCodeLevel);
  // Needs the records of the new nodes, so it follows MGApplyInsertP1ToGroup. Say node 5 is new
  // and not reported up: a joining daemon sets its newDomainNode bit, while a member in kKowtow or
  // kRecoverAscend marks it kPresumedDown. A member in kCertain marks nothing.
  if (was == kGrovel || was == kPendingInsert || was == kKowtow || was == kRecoverAscend) {
    for (std::uint16_t n : p1.newNodes) {
      MGNodeInfo* rec = liveMember(n);
      if (!rec) {
        GS_TRACE(TRACE_ERROR) << "new node " << n << " not found in meta-group!" << endl;
        continue;
      }
      if (was == kGrovel || was == kPendingInsert)
        rec->newDomainNode = 1;
      else if (!thePMNodeList->nodeIn(n))
        rec->nodeStatus = MGNodeInfo::kPresumedDown;
    }
  }
  // Comes last, so that whatever the change of state starts finds the domain joined and the group
  // filled.
  if (was == kGrovel || was == kPendingInsert) ChangeState(was, kInserting);
}

// Closes the insert that phase 1 opened. Nothing is read from the container, because the nodes are
// those already applied. A repeated commit finds kNoProtocol and is ignored.
void NS::incomingInsertCommit(NodeNum source, PBContainer*) {
  bool accepted = (nsState == kInserting || nsState == kCertain || nsState == kKowtow || nsState == kRecoverAscend) &&
                  protocolInProgress == kInsertProtocol && fromDomainLeader(source);
  if (!accepted) {
    weirdLine();
    _traceStream << "Got an unexpected insert phase 1 commit!" << " nsState = " << nsState
                 << " protocolInProgress = " << protocolInProgress << " Ignoring." << endl;
    return;
  }
  protocolInProgress = kNoProtocol;
  outstandingBroadcast = kNoBcast;
  MGCommitInsertP1(nsGroup);
  // The commit settles the doubt about belonging to the domain. The newDomainNode bits have served
  // their purpose by then and are cleared with it.
  if (unsure) {
    weirdLine();
    _traceStream << "Got IC, no longer unsure.  We're in and committed to recovery now!" << endl;
    unsure = false;
    ClearNewDomainNodeBits();
  }
  // A joining daemon becomes a full member here. One that already was in kCertain looks again for
  // the lowest numbered node, since the new members may have changed it. The recovering states
  // stay as they are.
  if (nsState == kInserting) {
    ClearNewDomainNodeBits();
    ChangeState(kInserting, kCertain);
  } else if (nsState == kCertain) {
    CheckLowestNumberedDomainNode();
  }
}

// Works in passes over the node list: first refuse, then look for this node and adjust the count,
// then clear pointers, and only then remove the records. Each pass needs the records that the last
// one takes away.
void NS::incomingDelete(NodeNum source, PBContainer* c) {
  NodeId msgDomain = c->Domain();
  bool accepted = msgDomain == domainId && (nsState == kCertain || nsState == kKowtow || nsState == kRecoverAscend) &&
                  protocolInProgress == kNoProtocol && fromDomainLeader(source);
  if (!accepted) {
    EPBNackReasonCodes reason = ProclaimingNsState(nsState) ? kPBImAPotatoe : kPBUnknownDomain;
    weirdLine();
    _traceStream << "NACKing with reason code " << static_cast<unsigned int>(reason)
                 << " and ignoring an unexpected Delete message from " << msgDomain << " our domainId = " << domainId
                 << " nsState = " << nsState << " protocolInProgress = " << protocolInProgress << " source = "
                 << source << endl;
    pbs_NACK_this(source, c, reason);
    return;
  }
  MGDeletePayload d;
  if (!MGReadDelete(c, &d)) return;
  // While the domain recovers, the failed name server leaves only by the
  // take-over and the candidate not at all: a delete naming either would
  // take the records the recovery stands on.
  if (RecoveringNsState(nsState)) {
    // The whole list is checked before anything changes, so a refusal leaves no half-applied
    // delete. With nodes 4 and 9 listed and 9 the candidate, node 4 stays as well.
    for (std::uint16_t n : d.nodes) {
      MGNodeInfo* rec = MGGroupsInNode::lookup(GroupId::kNsGroupNum, n, MGGroupsInNode::kDontOmitFailedNodes);
      // The null test on rec matters: theCP or theOldNS may be null, and an unknown node would
      // otherwise compare equal to it.
      if (rec && (rec == theCP || rec == theOldNS)) {
        weirdLine();
        _traceStream << "NACKing and ignoring a Delete message from " << source << " naming node " << n
                     << (rec == theCP ? ", the recovery candidate," : ", the failed name server,")
                     << " while recovering; nsState = " << nsState << endl;
        pbs_NACK_this(source, c, kPBUnknownDomain);
        return;
      }
    }
  }
  for (std::uint16_t n : d.nodes) {
    if (n == gMyNodeId.nodeNum) {
      GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kDefaultLabel) << "NSMG Delete message deleted me!" << endl;
      // A daemon removed from the domain does not go on with the group: it exits with a code of
      // its own, before any record is removed.
      exitWith(kExitOnNSDeletedMe);
    }
    // unDownNodeCount counts records in status kUnDown, so it must be lowered while the record can
    // still be read. If it is 2 and the delete names one kUnDown node and one kUp node, it becomes
    // 1.
    if (unDownNodeCount > 0) {
      HA_ASSERT((kKowtow == nsState) || (kRecoverAscend == nsState));
      MGNodeInfo* rec = MGGroupsInNode::lookup(GroupId::kNsGroupNum, n, MGGroupsInNode::kDontOmitFailedNodes);
      if (!rec) {
        GS_TRACE(TRACE_ERROR) << "to-be-deleted node " << n << " was not found in the NSMG!" << endl;
      } else if (rec->nodeStatus == MGNodeInfo::kUnDown) {
        --unDownNodeCount;
        HA_ASSERT(0 <= unDownNodeCount);
      }
    }
  }
  for (std::uint16_t n : d.nodes) {
    MGNodeInfo* rec = MGGroupsInNode::lookup(GroupId::kNsGroupNum, n, MGGroupsInNode::kDontOmitFailedNodes);
    // Both pointers refer to member records, so they are cleared before the records go, or they
    // would dangle. An unknown node gives a null rec, which can match only a pointer that is null
    // already.
    if (rec == theCP) theCP = nullptr;
    if (rec == theOldNS) theOldNS = nullptr;
  }
  MGApplyDeleteToGroup(nsGroup, c);
  // If this node is already the lowest, removing others cannot produce a lower one, so the search
  // is skipped.
  if (lowestNumberedDomainNode != gMyNodeId.nodeNum) CheckLowestNumberedDomainNode();
}

// Does not exit by itself: it checks that the order comes from the leader of this daemon's own
// domain and then starts a timer. An unexpected order is ignored without a NACK.
void NS::incomingDie(NodeNum source, const NsDieDomainDieMsg& msg, PBContainer* c) {
  GS_TRACE_BLOCK("NS::NsIncoming NsDieDomainDieMsg");
  NodeId msgDomain = c->Domain();
  bool accepted = msgDomain == domainId && (nsState == kCertain || RecoveringNsState(nsState)) &&
                  fromDomainLeader(source);
  if (!accepted) {
    weirdLine();
    _traceStream << " Ignoring an unexpected DieDomainDie message from " << msgDomain << " sender = " << source
                 << ".  Our domainId = " << domainId << " nsState = " << nsState
                 << " protocolInProgress = " << protocolInProgress << " outstandingBroadcast = " << outstandingBroadcast
                 << endl;
    return;
  }
  if (dieTimer) {
    // A repeat within the half second: one die timer is enough.
    GS_TRACE(TRACE_FYI) << " Got a DieDomainDie message again from " << source << "; already exiting" << endl;
    return;
  }
  char text[FFDCID::kLength + 1];
  GS_TRACE(TRACE_FYI) << " Got a DieDomainDie message I \"like\" from " << msgDomain << " sender = " << source
                      << ".  Our domainId = " << domainId << " FFDC=" << msg.ffdc.text(text) << " nsState = " << nsState
                      << " protocolInProgress = " << protocolInProgress << " outstandingBroadcast = "
                      << outstandingBroadcast << ".  We are EXITING!" << endl;
  // The arguments 0 and 500000 are seconds and microseconds and give the half second. The call
  // returns at once and the exit is left to the timer.
  new NsDieTimer(NsTimer::kDie, 0, 500000, &msg.ffdc, msgDomain, domainId);
}

// One message type ends either protocol, and broadcastType tells which. An insert is aborted only
// by the domain's leader, a take-over also by the node that announced it. With another letter
// wanted stays false and the sender gets a NACK.
void NS::incomingAbort(NodeNum source, const NsAbortMsg& msg, PBContainer* c) {
  GS_TRACE_BLOCK("NS::NsIncoming NsAbortMsg");
  NodeId msgDomain = c->Domain();
  auto letter = static_cast<NsMsg::ENsMsgType>(msg.broadcastType);
  GS_TRACE(TRACE_FYI) << "Got an abort " << letter << " from " << source << " msg.domain = " << msgDomain
                      << " my domain = " << domainId << " my pendingNS = " << pendingNS << " my nsState = " << nsState
                      << " protocolInProgress = " << protocolInProgress << endl;
  bool insert = msg.broadcastType == NsMsg::kInsertPhase1;
  bool takeOver = msg.broadcastType == NsMsg::kTakeOverPhase1;
  bool wanted = false;
  if (insert)
    wanted = (nsState == kCertain || nsState == kInserting || nsState == kKowtow || nsState == kRecoverAscend) &&
             msgDomain == domainId && protocolInProgress == kInsertProtocol && fromDomainLeader(source);
  else if (takeOver)
    wanted = nsState == kTakeOver && msgDomain == domainId && protocolInProgress == kTakeOverProtocol &&
             (source == pendingNS.nodeNum || fromDomainLeader(source));
  if (!wanted) {
    EPBNackReasonCodes reason = ProclaimingNsState(nsState) ? kPBImAPotatoe : kPBUnknownDomain;
    weirdLine();
    _traceStream << "Got an unexpected abort " << letter << " from " << source << " msg.domain = " << msgDomain
                 << " my domain = " << domainId << " my pendingNS = " << pendingNS << " my nsState = " << nsState
                 << " protocolInProgress = " << protocolInProgress << ".  NACKing with reasonCode "
                 << static_cast<unsigned int>(reason) << " and ignoring." << endl;
    pbs_NACK_this(source, c, reason);
    return;
  }
  if (insert) {
    GS_TRACE(TRACE_FYI) << "Aborting the insert." << endl;
    // Both marks must be cleared, or the next insert phase 1 would be ignored and the next delete
    // refused.
    protocolInProgress = kNoProtocol;
    outstandingBroadcast = kNoBcast;
    // A daemon that was still joining falls back to kUncertain and has to find a domain again. One
    // that was a member before keeps its state and only has the insert undone in its group.
    if (nsState == kInserting)
      ChangeState(kInserting, kUncertain);
    else
      MGAbortInsertP1(nsGroup);
    return;
  }
  GS_TRACE(TRACE_FYI) << "Aborting the takeover." << endl;
  pbs_unget(nsGroup);
  AbortTakeOver(nullptr);
}

// The recovery candidate announces the id the domain will have. On acceptance that id goes to
// pendingNS while domainId keeps the old one until phase 2, so an abort in between still finds the
// old domain in place.
void NS::incomingTakeOverPhase1(NodeNum source, const NsTakeOverPhase1Msg& msg, PBContainer* c) {
  GS_TRACE_BLOCK("NS::NsIncoming NsTakeOverPhase1Msg");
  NodeId msgDomain = c->Domain();
  bool accepted = msgDomain == domainId && nsState == kKowtow && theCP != nullptr;
  NodeId cpId;
  if (accepted) {
    cpId = *theCP;
    // The candidate's record may lack an incarnation. A copy is completed from the message for the
    // comparison, and the record itself is left alone until the message is accepted.
    if (cpId.nodeIncarnation.isAbsent()) cpId.nodeIncarnation = msg.sender.nodeIncarnation;
    // Sent by the candidate itself, or relayed for it by the recovering leader.
    if (source == msg.sender.nodeNum)
      accepted = msg.sender == cpId;
    else
      accepted = msg.sender.nodeNum == cpId.nodeNum && fromDomainLeader(source);
    // The take-over is the candidate's broadcast, and the id it brings is
    // the candidate's: the broadcast layer is to take this very message
    // under that id and acknowledge it as the group's next broadcast. Any
    // other daemon's message is refused as an unexpected one, not met with
    // the candidate check that would stop this daemon.
    const bool candidatesId =
        msg.newDomainId.nodeNum == cpId.nodeNum &&
        (theCP->nodeIncarnation.isAbsent() || theCP->nodeIncarnation == msg.newDomainId.nodeIncarnation);
    accepted = accepted && c->MessageType() == kSupplicantBroadcast && candidatesId;
  }
  if (!accepted) {
    EPBNackReasonCodes reason = ProclaimingNsState(nsState) ? kPBImAPotatoe : kPBUnknownDomain;
    _traceStream << HA_POS << TraceLevel(TRACE_FYI) << " NACKing with reasonCode " << static_cast<unsigned int>(reason)
                 << " an unexpected TakeOverPhase1 message " << " from " << source << " msg.domain = " << msgDomain
                 << " our domainId = " << domainId << " nsState = " << nsState << " msg.sender = " << msg.sender;
    if (theCP) _traceStream << " theCP = " << static_cast<NodeId>(*theCP) << ", " << cpId;
    _traceStream << " protocolInProgress = " << protocolInProgress << endl;
    // A relayed message can name this very node as its sender, and the NACK below would then go to
    // itself, so it stops with a trace.
    if (msg.sender.nodeNum == gMyNodeId.nodeNum) {
      weirdLine();
      _traceStream << "Not so fast!  You're not going to get me to NACK myself!" << endl;
      return;
    }
    // Only to a node the topology reports up: the answer must go somewhere real.
    NodeNum to = thePMNodeList->nodeIn(msg.sender.nodeNum) ? msg.sender.nodeNum : source;
    pbs_NACK_this(to, c, reason);
    return;
  }
  // While the candidate is in doubt its take-over is neither accepted nor NACKed, and the state
  // stays kKowtow. The assertion holds that the candidate is then the only node in doubt.
  if (theCP->nodeStatus == MGNodeInfo::kUnDown) {
    HA_ASSERT(1 == unDownNodeCount);
    weirdLine();
    _traceStream << " Ignoring a TakeOverPhase1 message " << " from " << source << " msg.domain = " << msgDomain
                 << " because theCPisInDoubt! " << " our domainId = " << domainId << " nsState = " << nsState
                 << " msg.sender = " << msg.sender << " theCP = " << cpId << " , " << theCP
                 << " protocolInProgress = " << protocolInProgress << endl;
    return;
  }
  GS_TRACE(TRACE_FYI) << " Got a TakeOverPhase1 message I like from " << " from " << source
                      << " our domainId = " << domainId << " nsState = " << nsState << " msg.sender = " << msg.sender
                      << " msg.newDomainId = " << msg.newDomainId << " msg.domainId = " << msgDomain
                      << " theCP = " << theCP << " protocolInProgress = " << protocolInProgress << endl;
  // protocolInProgress has room for one protocol, and the take-over overwrites it. The flag
  // remembers the interrupted insert, which phase 2 then commits.
  if (protocolInProgress == kInsertProtocol) insertProtocolInProgress = true;
  protocolInProgress = kTakeOverProtocol;
  outstandingBroadcast = kTakeOverPhase1Bcast;
  pendingNS = msg.newDomainId;
  // Fills in an incarnation that was not known. A known one was compared with the new id before
  // acceptance, so the assertion that follows holds in both cases.
  if (theCP->nodeIncarnation.isAbsent()) theCP->nodeIncarnation = pendingNS.nodeIncarnation;
  HA_ASSERT(*theCP == pendingNS);
  pbs_new_domain_ID(domainId, pendingNS, c);
  ChangeState(kKowtow, kTakeOver);
}

// Completes the move from domainId to pendingNS. The payload has the form of a delete, listing the
// nodes that do not come along, so it is read and applied with the same calls as in
// incomingDelete. The header must already carry the new id.
void NS::incomingTakeOverPhase2(NodeNum source, PBContainer* c) {
  GS_TRACE_BLOCK("NS::NsIncoming NsTakeOverPhase2Msg");
  NodeId msgDomain = c->Domain();
  MGDeletePayload d;
  // Read before the acceptance test, because that test needs the sender named in the payload.
  if (!MGReadDelete(c, &d)) return;
  bool accepted = msgDomain == pendingNS && nsState == kTakeOver && protocolInProgress == kTakeOverProtocol &&
                  outstandingBroadcast == kTakeOverPhase1Bcast && d.sender == pendingNS.nodeNum &&
                  (source == d.sender || fromDomainLeader(source));
  if (!accepted) {
    weirdLine();
    _traceStream << " Ignoring an unexpected TakeOverPhase2 message from " << msgDomain << " our domainId = " << domainId
                 << " our pendingNS = " << pendingNS << " nsState = " << nsState << " sender = " << d.sender
                 << " protocolInProgress = " << protocolInProgress << " outstandingBroadcast = "
                 << outstandingBroadcast << endl;
    return;
  }
  GS_TRACE(TRACE_FYI) << " Got a TakeOverPhase2 message I like from " << msgDomain << " our domainId = " << domainId
                      << " our pendingNS = " << pendingNS << " nsState = " << nsState << " sender = " << d.sender
                      << " protocolInProgress = " << protocolInProgress << endl;
  for (std::uint16_t n : d.nodes)
    if (n == gMyNodeId.nodeNum) {
      GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kDefaultLabel) << "NSMG TOP2 message deleted me!" << endl;
      exitWith(kExitOnNSDeletedMeWithTOP2);
    }
  HA_ASSERT(theOldNS && *theOldNS == domainId);
  // The old id is saved before it is overwritten, since MGChangeDomainId needs both ids further
  // down.
  theOldDomainId = domainId;
  domainId = pendingNS;
  // The insert that phase 1 of the take-over pushed aside is committed before the delete is
  // applied, so its nodes are members when the list is worked through.
  if (insertProtocolInProgress) {
    // The new name server's phase 2 commits the insert it interrupted,
    // whoever relayed it here; a relayed copy is another daemon's doing and
    // no reason to stop.
    if (source != d.sender)
      GS_TRACE(TRACE_WEIRD) << "TakeOverPhase2 of " << d.sender << " relayed by node " << source
                            << " while an insert was in progress; the insert is committed all the same" << endl;
    MGCommitInsertP1(nsGroup);
    insertProtocolInProgress = false;
    if (unsure) {
      weirdLine();
      _traceStream << "Got TOP2, no longer unsure.  We're in and committed to recovery now!" << endl;
      unsure = false;
      ClearNewDomainNodeBits();
    }
  }
  for (std::uint16_t n : d.nodes) {
    // Failed nodes must be found as well, because the old name server is a failed one and its
    // pointer has to be cleared before its record goes.
    MGNodeInfo* rec = MGGroupsInNode::lookup(GroupId::kNsGroupNum, n, MGGroupsInNode::kDontOmitFailedNodes);
    if (rec == theOldNS) theOldNS = nullptr;
    if (rec == theCP) theCP = nullptr;
  }
  MGApplyDeleteToGroup(nsGroup, c);
  // The new name server's list outranks this daemon's own view. A member that is still there after
  // the delete but marked kPresumedDown, for example, is set to kUp.
  nsGroup->nodeInfoList.forEach([](MGNodeInfo* n) {
    if (n->nodeStatus != MGNodeInfo::kUp) {
      weirdLine();
      _traceStream << "PM mismatch with new NS: " << n << " setting node status to kUp." << endl;
      n->nodeStatus = MGNodeInfo::kUp;
    }
  });
  MGChangeDomainId(theOldDomainId, domainId);
  // Having the message from the new name server itself proves direct contact: the daemon reports
  // its state with a dump, goes to kCertain and waits for the commit. With a relayed copy it sends
  // no dump here and goes to kRecoverUncertain.
  if (source == d.sender) {
    pbs_recovered(nsGroup);
    SendDumpStateMessage();
    inRecovery = false;
    // incomingTakeOverCommit accepts its message only with this mark set, so the commit counts
    // only after phase 2 was taken directly.
    outstandingBroadcast = kTakeOverPhase2Bcast;
    ChangeState(kTakeOver, kCertain);
  } else {
    inRecovery = false;
    ChangeState(kTakeOver, kRecoverUncertain);
  }
}

// Ends the take-over. domainId is the new id by now, so both the header and the named sender are
// held against the new name server.
void NS::incomingTakeOverCommit(NodeNum source, const NsTakeOverCommitMsg& msg, PBContainer* c) {
  GS_TRACE_BLOCK("NS::NsIncoming NsTakeOverCommitMsg");
  NodeId msgDomain = c->Domain();
  bool accepted = msgDomain == domainId && (nsState == kCertain || nsState == kKowtow || nsState == kRecoverAscend) &&
                  protocolInProgress == kTakeOverProtocol && outstandingBroadcast == kTakeOverPhase2Bcast &&
                  msg.sender.nodeNum == domainId.nodeNum && fromDomainLeader(source);
  if (!accepted) {
    weirdLine();
    _traceStream << "Ignoring an unexpected TakeOver Commit! from " << msgDomain << " sourceNode = " << source
                 << " msg.sender = " << msg.sender << " my domainId = " << domainId << " nsState = " << nsState
                 << " protocolInProgress = " << protocolInProgress << " outstandingBroadcast = "
                 << outstandingBroadcast << endl;
    return;
  }
  GS_TRACE(TRACE_FYI) << " Got a TakeOver Commit message I like from " << msgDomain << " sourceNode = " << source
                      << " msg.sender = " << msg.sender << " our domainId = " << domainId << " nsState = " << nsState
                      << " protocolInProgress = " << protocolInProgress << " outstandingBroadcast = "
                      << outstandingBroadcast << endl;
  pbs_cleanup_domain_IDs(domainId);
  // The commit is also accepted in kKowtow and kRecoverAscend, when recovery has begun again since
  // phase 2. The take-over is closed there too, but the daemon does not become usable.
  if (nsState == kCertain) becomeUsable();
  // With these marks cleared, inserts and deletes are accepted again, as both demand kNoProtocol.
  outstandingBroadcast = kNoBcast;
  protocolInProgress = kNoProtocol;
}
