// Receiving, checking and delivering messages.
#include "peergrpd/broadcast/context/pb_domain_context.h"
#include "peergrpd/broadcast/group/mg_groups_in_node.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_control.h"
#include "peergrpd/broadcast/pb_domain_info.h"
#include "peergrpd/broadcast/pb_group_jobs.h"
#include "peergrpd/broadcast/pb_recovery_timers.h"
#include "peergrpd/broadcast/pb_retransmission_timer.h"
#include "peergrpd/broadcast/pb_static.h"
#include "peergrpd/broadcast/pb_submission.h"
#include "peergrpd/broadcast/pb_upcalls.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/prm/pb_prm.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_trace_names.h"
#include "peergrpd/broadcast/wire/pb_wire_codec.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// The last return code of the receive call and the length of its current run: a changed code sets
// the count to 0 before it is incremented, so a count of 1 marks the first receive of a run.
// pbs_inhale_input_message uses it to thin out one repeated trace.
int prm_last_rc = 0;
int prm_cnt_after_reset = 0;

// Tells whether the sender waits for something, by its ack flag or by the kind of message.
// pbs_process_input_message and processBroadcast consult it before some refusals, so that a stray
// message nobody waits on is dropped without a reply.
bool needsAnswer(const PBMessageHeader& h) {
  EPBAckFlag f = h.ackFlag.ackFlag();
  if (f == kResponseRequired || f == kAckRequired || f == kNackableBroadcast) return true;
  switch (h.messageType) {
    case kGimeMessage:
    case kPing:
    case kRecover:
    case kSelectiveARQ:
    case kSolicitRecover:
      return true;
    default:
      return false;
  }
}

// Equal payload lengths are settled first, which lets one bound serve both buffers in the second
// loop. The header comparison covers kPBMessageHeaderLength bytes while the payload starts at
// kPBHeaderLength, so bytes lying between the two do not count as a difference.
bool sameMessage(PBContainer* a, PBContainer* b) {
  if (a->payloadLength != b->payloadLength) return false;
  const std::uint8_t* x = a->MessageBytes();
  const std::uint8_t* y = b->MessageBytes();
  for (unsigned int i = 0; i < kPBMessageHeaderLength; ++i)
    if (x[i] != y[i]) return false;
  for (unsigned int i = 0; i < a->payloadLength; ++i)
    if (x[kPBHeaderLength + i] != y[kPBHeaderLength + i]) return false;
  return true;
}

// Not in a domain: only group 0 traffic (the grovel group) and answers to
// our own refusals are taken.
int processOutsideDomain(unsigned short node, PBContainer* c, const PBMessageHeader& h) {
  switch (h.messageType) {
    case kMetagroupBroadcast:
    case kSupplicantBroadcast:
    case kMetagroupMessage:
    case kSupplicantMessage:
      // Traffic for any other group number leaves the switch and is refused below. With no grovel
      // group present the message is dropped without a refusal.
      if (h.group.groupNum == GroupId::kNsGroupNum) {
        PBGroup* grovel = PBstatic.domainInfoList->groupAt(0);
        if (!grovel) return 0;
        PBUp::MGIncoming(grovel, node, c);
        c->DecrementReferenceCount();
        return 1;
      }
      break;
    case kNack: {
      EPBNackReasonCodes reason;
      PBMessageHeader refused;
      // The payload comes from a peer, so nothing in it is used unless it can be read. Whatever it
      // says, a refusal is never answered with another: each path of this case returns 0.
      if (!pbReadNackPayload(c->PayloadAddr(), c->payloadLength, kHostByteOrder, &reason, &refused))
        return 0;
      int level = c->DaemonReleaseLevel();
      // A sender that calls itself backlevel has its level adopted. One that calls us backlevel is
      // followed only in a CLUSTER domain and only down to what this daemon can run: with a true
      // level of 7, level 5 is taken and level 9 is not.
      if (reason == kPBImBacklevel) {
        pbs_change_domain_level(node, level);
      } else if (reason == kPBYouAreBacklevel && PBDomain::IsDomainCLUSTER() &&
                 PBDomain::TrueDaemonLevel() >= level) {
        GS_TRACE(TRACE_FYI) << "The input message from the domain " << h.domain
                            << " is at higher domainlevel=" << level << ". So I'll use the level" << endl;
        pbs_change_domain_level(node, level);
      }
      return 0;
    }
    case kAck:
      return 0;
    default:
      break;
  }
  pbs_NACK_this(node, c, kPBImAPotatoe);
  return 0;
}

// Handles a directed message: checks the sender, takes in its sequence numbers and
// acknowledgements, filters repeats, then makes the up-call. It returns 1 once its reference to
// the container is given up, and 0 when the container stays with the caller. The record may be
// null.
int processMessage(PBGroup* group, MGNodeInfo* record, bool heIsTheGL, unsigned short node,
                   PBContainer* c, const PBMessageHeader& h) {
  if (h.messageType == kSupplicantMessage) {
    // A sender without a member record gets through only with the wild-card domain number, and
    // then has to pass the level check that follows.
    if (!record && h.domain.nodeNum != kWildCardDomainId) {
      GS_TRACE(TRACE_WEIRD) << "Ignored message from node " << node << " who isn't in the group" << endl;
      return 0;
    }
    if (h.domain.nodeNum == kWildCardDomainId && c->DaemonReleaseLevel() < PBDomain::CodeLevel() &&
        !PBDomain::DoesDomainAllowMixing()) {
      // The refusal code turns on the sender's level. If this code is at level 6 and mixing is not
      // allowed, a sender at 5 is told kPBYouAreBacklevel and one at 3 gets kPBImBacklevel.
      pbs_NACK_this(node, c, c->DaemonReleaseLevel() >= 4 ? kPBYouAreBacklevel : kPBImBacklevel);
      return 0;
    }
  }
  if (record && record->lookingForRevival) {
    GS_TRACE(TRACE_WEIRD) << "Ignored message from undown node " << node << endl;
    return 0;
  }
  // The serial is taken while the group certainly exists, because handling acknowledgements can
  // make an up-call that erases it. Looking the serial up afterwards compares pointers without
  // touching a group that may be freed.
  std::uint64_t serial = group->Serial();
  pbs_grok_sequence_numbers(group, record, c, heIsTheGL);
  pbs_deal_with_acks(group, record, &h);
  if (PBGroup::FromSerial(serial) != group) return 0;  // an up-call erased it
  if (group->pendingMessage && group->pendingMessage->MessageType() == kSupplicantMessage &&
      h.messageType == kSupplicantMessage && h.sequenceNumber >= group->pendingMessage->SequenceNumber())
    GS_TRACE(TRACE_FYI) << "Have pending type-1, received directed supp message, no action." << endl;
  // Repeats are recognised by number, per member: with lastType1 at 12, messages 11 and 12 are
  // dropped and 13 is taken. An absent mark accepts whatever comes first. Senders without a record
  // have no mark, so their messages are not filtered.
  if (record && h.ackFlag == kType1) {
    if (!record->lastType1.isAbsent() && !(h.sequenceNumber > record->lastType1)) {
      GS_TRACE(TRACE_FYI) << "Old or duplicate type-1 message discarded" << endl;
      group->DisplayNodesNotVoted();
      return 0;
    }
    record->lastType1 = h.sequenceNumber;
  }
  PBUp::MGIncoming(group, node, c);
  c->DecrementReferenceCount();
  return 1;
}

// In-order delivery of broadcasts, starting with the caller's container and
// going on with the successors waiting in the future-message cache (whose
// references pass to this loop).
int deliverInOrder(PBGroup* group, unsigned short node, PBContainer* current) {
  // Tells the caller's container from those taken out of the cache, as the two differ in who must
  // release them when a message is dropped.
  bool first = true;
  std::uint64_t serial = group->Serial();
  for (; current; first = false) {
    PBMessageHeader h = current->Header();
    // Holds on entry because processBroadcast has already dealt with older, repeated and too early
    // numbers, and on later passes because the cache is asked for exactly this number.
    HA_ASSERT(h.sequenceNumber == group->highWaterMark + 1);
    if (h.ackFlag == kNackableBroadcast) {
      // The kind and the flag are the sender's: a peer that pairs them wrongly
      // loses its message, it does not stop this daemon.
      if (!(group->isNSGroup() && h.messageType == kSupplicantBroadcast)) {
        GS_TRACE(TRACE_WEIRD) << "Nackable broadcast " << current << " from node " << node
                              << " is not a name-server broadcast; dropped" << endl;
        // Returning 0 leaves the caller its own container. A container from the cache has no other
        // owner by now, so it is released here, and the result is 1 because an earlier pass used
        // up the caller's.
        if (first) return 0;
        current->DecrementReferenceCount();
        return 1;
      }
      // A nackable broadcast is delivered without entering the recovery cache or raising the mark
      // in this function. The loop therefore ends here instead of looking for a successor.
      PBUp::MGIncoming(group, node, current);
      current->DecrementReferenceCount();
      return 1;
    }
    // This second reference belongs to the recovery cache and is given back at once if the cache
    // does not take the container. The loop keeps its own until after the up-call; the cache's is
    // dropped when the low mark passes this number.
    current->IncrementReferenceCount();
    if (!group->recoveryCache.append(h.sequenceNumber, current)) current->DecrementReferenceCount();
    ++group->highWaterMark;

    // A broadcast numbered above the pending submission can settle it, which frees the way for the
    // next waiting one. With a submission at 10, a supplicant broadcast 11 ends it; a metagroup
    // broadcast 11 does so only if the submission is a metagroup message.
    if (PBContainer* pending = group->pendingMessage) {
      if (pending->SequenceNumber() < h.sequenceNumber &&
          (h.messageType == kSupplicantBroadcast || pending->MessageType() == kMetagroupMessage)) {
        pbEndPendingSubmission(group);
        pbSubmitNextWaiting(group);
      }
    }
    switch (h.ackFlag.ackFlag()) {
      case kNoAck:
        // The high mark already includes this broadcast. With the low mark at 10, broadcasts 11
        // and 12 cause no acknowledgement here and 13 does, so the leader hears from us even when
        // it never asks.
        if ((group->highWaterMark - group->lowWaterMark).GetValue() >= 3) pbs_lazy_ack(group, current, 500);
        break;
      case kAckRequired:
        pbs_lazy_ack(group, current, 0);
        break;
      case kResponseRequired:
        pbs_lazy_ack(group, current, 500);
        break;
      default:
        break;
    }
    // A leader gets here when a member's broadcast reaches it during recovery, which
    // processBroadcast permits. Its own mark has just moved, so the recovered state is taken back
    // and the solicit job, if there is one, is made due at once.
    if (group->weAreTheGL && group->groupIsInRecovery) {
      pbs_recovered__NOT(group);
      if (group->solicitRecoverTimer) group->solicitRecoverTimer->reschedule(0, 0);
    }
    PBUp::MGIncoming(group, node, current);
    // The container may be gone after this, and the up-call may have erased the group. Hence the
    // serial check comes before the group is touched again, and the header was copied at the top
    // of the loop.
    current->DecrementReferenceCount();
    if (PBGroup::FromSerial(serial) != group) return 1;
    // Each broadcast delivered to a recovering member replaces its timer with a new one, so the
    // wait starts over while messages still arrive.
    if (group->groupIsInRecovery && !group->weAreTheGL) {
      pbDestroy(group->reRecoverTimer);
      new PBReRecoverTimer(group);
    }
    PBContainer* next = nullptr;
    // Removal hands the cache's reference to the loop. With 22, 23 and 25 held, the arrival of 21
    // delivers 21, 22 and 23; then 24 is not found, the loop ends and 25 stays held.
    if (!group->futureMessages.lookupAndRemove(group->highWaterMark + 1, next)) next = nullptr;
    current = next;
  }
  return 1;
}

// Sorts a broadcast by its number against the high mark: lower is dropped, equal is a repeat, one
// above is delivered, and further ahead is held. The result tells the caller whether the container
// was used up (1) or is still its own (0).
int processBroadcast(PBGroup* group, MGNodeInfo* record, bool heIsTheGL, unsigned short node,
                     PBContainer* c, const PBMessageHeader& h, bool answer) {
  EPBAckFlag f = h.ackFlag.ackFlag();
  // The range test relies on the order of the flag values, with kResponseRequired lowest and
  // kNackableBroadcast highest.
  if (f < kResponseRequired || f > kNackableBroadcast) {
    GS_TRACE(TRACE_WEIRD) << "Received broadcast with unknown ACK flag:" << static_cast<unsigned int>(f)
                          << " endian:" << static_cast<unsigned int>(h.ackFlag.endian()) << endl;
    pbs_NACK_this(node, c, kPBUnknownACKFlag);
    return 0;
  }
  // Broadcasts come from the leader, with two exceptions: a leader in recovery takes them from
  // members, and a daemon whose mark is still absent takes its first from any member.
  if (!heIsTheGL && !(group->weAreTheGL && group->groupIsInRecovery) && !group->highWaterMark.isAbsent()) {
    GS_TRACE(TRACE_WEIRD) << "Received broadcast from non-GL node " << node << endl;
    if (answer && group->isNSGroup()) pbs_NACK_this(node, c, kPBNotGroupLeader);
    return 0;
  }
  if (!record || record->lookingForRevival) {
    GS_TRACE(TRACE_WEIRD) << "Received broadcast from non-member node " << node << endl;
    return 0;
  }
  if (group->highWaterMark.isAbsent()) {
    // The first broadcast sets both marks just below itself, so that it counts as next in order.
    // If it carries 40, the marks become 39 and the delivery raises the high mark to 40.
    group->highWaterMark = h.sequenceNumber - 1;
    group->lowWaterMark = group->highWaterMark;
  } else {
    pbs_grok_sequence_numbers(group, record, c, heIsTheGL);
  }
  if (h.sequenceNumber < group->highWaterMark) return 0;
  if (h.sequenceNumber == group->highWaterMark) {
    switch (f) {
      case kNoAck:
        GS_TRACE(TRACE_WEIRD) << "Received duplicate type-3 broadcast" << endl;
        return 0;
      case kAckRequired:
        // A repeat that asks for an acknowledgement suggests the earlier one did not arrive, so it
        // is requested again with no delay and the message is not delivered twice.
        pbs_lazy_ack(group, c, 0);
        c->DecrementReferenceCount();
        return 1;
      case kNackableBroadcast: {
        // The comparison needs the cached copy, and pbs_grok_sequence_numbers removes entries up
        // to and including the low mark. With both marks at 31 there is nothing left to compare,
        // and the repeat is simply acknowledged.
        if (group->highWaterMark > group->lowWaterMark) {
          PBContainer* cached = nullptr;
          // The marks follow what the leader's messages carry, so a gap here
          // may be a peer's doing: the repeat is dropped rather than the daemon
          // stopped.
          if (!group->recoveryCache.lookup(group->highWaterMark, cached)) {
            GS_TRACE(TRACE_WEIRD) << "Repeated nackable broadcast " << c << " from node " << node
                                  << " not in the recovery cache; dropped" << endl;
            return 0;
          }
          if (!sameMessage(cached, c)) {
            GS_TRACE(TRACE_WEIRD) << "Duplicate nackable bcast that is not duplicate" << endl;
            pbs_NACK_this(node, c, kPBNameServerNack);
            return 0;
          }
        }
        pbs_lazy_ack(group, c, 0);
        c->DecrementReferenceCount();
        return 1;
      }
      case kResponseRequired:
      default:
        // With a submission of ours outstanding, its resend is brought forward instead of
        // acknowledging the repeat. Without one, or during recovery, a plain acknowledgement is
        // requested.
        if (group->pendingMessage && !group->groupIsInRecovery) {
          // A submission made during recovery is kept without its job
          // (pbSubmitAhead), and a recovery that ends with this daemon as
          // leader (recoveryCompleteOnLeader) does not resubmit it; what
          // finds the state is another daemon's repeated broadcast, so it is
          // traced and dropped rather than the daemon stopped. The submission
          // is resent by the next recovery.
          if (group->retransmissionTimer)
            group->retransmissionTimer->reschedule(0, 0);
          else
            GS_TRACE(TRACE_WEIRD) << "Pending submission without a retransmission job" << endl;
          return 0;
        }
        pbs_lazy_ack(group, c, 0);
        c->DecrementReferenceCount();
        return 1;
    }
  }
  if (h.sequenceNumber > group->highWaterMark + 1) {
    // The request goes out for every early arrival, even one already held. With the mark at 20 and
    // 23 arriving, 23 waits in the cache, which takes over the caller's reference, until 21 and 22
    // have been delivered.
    pbs_send_ARQ(group, node, kSelectiveARQ);
    PBContainer* held = nullptr;
    if (group->futureMessages.lookup(h.sequenceNumber, held)) return 0;
    group->futureMessages.append(h.sequenceNumber, c);
    return 1;
  }
  return deliverInOrder(group, node, c);
}

}  // namespace

// Reads one message into the spare container and passes it on. The spare is replaced only when
// processing reports it used up; after any failure or drop the same buffer serves the next
// receive.
void pbs_inhale_input_message() {
  PBContainer* spare = PBstatic.nextContainer;
  int node = -1;
  int length = static_cast<int>(kPBHeaderLength + kPBPayloadLength);
  int rc = PBPrmRecvFrom(&node, reinterpret_cast<char*>(spare->MessageBytes()), &length, nullptr);
  if (rc != prm_last_rc) prm_cnt_after_reset = 0;
  prm_last_rc = rc;
  ++prm_cnt_after_reset;
  switch (rc) {
    case 0:
      break;
    case -2:
      return;
    case -3: {
      int err = PBPrmErrno();
      GS_TRACE(TRACE_FYI) << "PrmRecvFrom() detected  a PRM security failure. " << "from node " << node
                          << " Ignored." << PBPrmStrerror(err) << endl;
      return;
    }
    case 1099: {
      int err = PBPrmErrno();
      GS_TRACE(TRACE_ERROR) << "PrmRecvFrom() detected a PRM internal error, " << PBPrmStrerror(err)
                            << " from node " << node << endl;
      HA_FATAL_STOP_COND(1 == 0);
    }
    default: {
      int err = PBPrmErrno();
      // The first bad message of a run is traced, then silence until the count passes the limit:
      // with 8 configured nodes that is 440, so tracing resumes at the 441st. The count follows
      // the return code alone, so other failures with -1 belong to the same run.
      if (rc == -1 && err == 1005) {
        if (TRACEABLE(TRACE_DEBUG)) {
          GS_TRACE(TRACE_DEBUG) << "PrmRecvFrom() returns PRM_BADMSG from node " << node << ". Ignored." << endl;
        } else if (prm_cnt_after_reset == 1 ||
                   prm_cnt_after_reset > 30 * PBUp::GetNumberOfConfiguredNodes() + 200) {
          GS_TRACE(TRACE_FYI) << "PrmRecvFrom() returns PRM_BADMSG from node " << node << ". Ignored." << endl;
        }
        return;
      }
      GS_TRACE(TRACE_WARNING) << "PrmRecvFrom() failed with rc = " << rc << ", PrmErrno = " << err << "("
                              << PBPrmStrerror(err) << "), " << " from node " << node << endl;
      return;
    }
  }
  // Whatever another daemon sent is checked before its header is read.
  if (length < static_cast<int>(kPBHeaderLength) ||
      length > static_cast<int>(kPBHeaderLength + kPBPayloadLength)) {
    GS_TRACE(TRACE_WEIRD) << "Message of " << length << " bytes from node " << node
                          << " is not a broadcast-layer message; dropped" << endl;
    return;
  }
  // The cast also turns a negative node number into a very large one, so a node still at -1 is
  // judged by the same upper range. The later narrowing to unsigned short depends on this check.
  if (!MGGroupsInNode::ValidNode(static_cast<unsigned int>(node))) {
    GS_TRACE(TRACE_WEIRD) << "Message from node number " << node << ", which is out of range; dropped"
                          << endl;
    return;
  }
  // The subtraction is unsigned and would wrap for a length below the header's, which is why the
  // length check has to come first.
  spare->payloadLength = static_cast<std::uint32_t>(length) - kPBHeaderLength;
  spare->DecodeEndianness();
  if (TRACEABLE(TRACE_TRAFFIC)) GS_TRACE(TRACE_TRAFFIC) << "Node " << node << " sent us " << spare << endl;
  if (pbs_process_input_message(static_cast<unsigned short>(node), spare) != 0)
    PBstatic.nextContainer = new PBContainer(kPBPayloadLength);
}

// Checks a message from the outside in (level, domain, group, member, type) and hands it to the
// handler for its kind. Nonzero means the container's reference has been passed on or released,
// and the caller must not use it again; 0 leaves it with the caller.
int pbs_process_input_message(unsigned short node, PBContainer* c) {
  PBMessageHeader h = c->Header();
  int level = c->DaemonReleaseLevel();
  if (!PBDomain::ValidLevel(level)) {
    pbs_NACK_this(node, c, kPBImBacklevel);
    return 0;
  }
  c->codeLevel = level;
  if (!PBstatic.weAreInADomain) return processOutsideDomain(node, c, h);
  // This layer sends nothing to its own node: a message that names it as the
  // sender is no member's and would pass for the leader's own.
  if (node == gMyNodeId.nodeNum) {
    GS_TRACE(TRACE_WEIRD) << "Input message naming this node (" << node << ") as its sender; dropped" << endl;
    return 0;
  }

  bool answer = needsAnswer(h);
  PBDomainInfo* pdi = pbFindDomain(h.domain);
  if (!pdi) {
    GS_TRACE(TRACE_WEIRD) << "Input message received with unknown domain-ID (" << h.domain << ")" << endl;
    if (answer) pbs_NACK_this(node, c, kPBUnknownDomain);
    return 0;
  }
  PBGroup* group = pdi->groupAt(h.group.groupNum);
  // The whole token must match, not just the number used for the lookup, so a message meant for
  // another group that had the same number is not delivered to this one.
  if (!group || h.group != group->currentGroupToken) {
    GS_TRACE(TRACE_WEIRD) << "Input message received with unknown group-ID (" << h.group << ")" << endl;
    if (answer) pbs_NACK_this(node, c, kPBUnknownGroup);
    return 0;
  }
  // The record is null for a sender that is not a member or is left out as failed. The handlers
  // have to allow for that; such a sender is never taken for the leader.
  MGNodeInfo* record = MGGroupsInNode::lookup(h.group.groupNum, node, MGGroupsInNode::kOmitFailedNodes);
  bool heIsTheGL = record && record == group->groupGL();
  if (h.messageType > kPBLastMessageType) {
    GS_TRACE(TRACE_WEIRD) << "Input message received with unknown message type:"
                          << static_cast<unsigned int>(h.messageType) << endl;
    pbs_NACK_this(node, c, kPBUnknownMessageType);
    return 0;
  }
  switch (h.messageType) {
    case kAck:
      pbs_grok_sequence_numbers(group, record, c, heIsTheGL);
      // The acknowledgement can make an up-call that erases the group, so nothing is read from it
      // afterwards.
      pbs_deal_with_acks(group, record, &h);
      return 0;
    case kSupplicantMessage:
    case kMetagroupMessage:
      return processMessage(group, record, heIsTheGL, node, c, h);
    case kMetagroupBroadcast:
    case kSupplicantBroadcast:
      return processBroadcast(group, record, heIsTheGL, node, c, h, answer);
    default:
      return pbHandleControlMessage(group, record, node, c, heIsTheGL);
  }
}

// Updates the marks from a message's header. On the leader it raises the sender's own mark; on a
// member it follows the low mark carried by the leader and releases cached messages that are no
// longer needed. Without a member record it does nothing.
void pbs_grok_sequence_numbers(PBGroup* mg, MGNodeInfo* nodeInfo, PBContainer* container, int heIsTheGL) {
  if (!nodeInfo) return;
  PBMessageHeader h = container->Header();
  if (mg->weAreTheGL) {
    SequenceNum n = h.sequenceNumber;
    SequenceNum& m = nodeInfo->highWaterMark;
    if (n > mg->highWaterMark) {
      if (!mg->groupIsInRecovery)
        _traceStream << HA_POS << TraceLevel(TRACE_ERROR) << TraceLabel(TraceLabel::kNoLabel)
                     << "Message's HWM (" << n << ") greater than group's (" << mg->highWaterMark
                     << ") -- ignoring it" << endl;
      return;
    }
    // During recovery the members' marks are only gathered, upwards, and the group's low mark is
    // left as it is.
    if (mg->groupIsInRecovery) {
      if (n > m) m = n;
      return;
    }
    if (n > m) {
      SequenceNum old = m;
      m = n;
      // Only a member standing at the low mark can be holding it down. With members at 10, 10 and
      // 12, a move from 12 to 13 changes nothing for the group, while a move from 10 to 11 calls
      // for a new calculation.
      if (old == mg->lowWaterMark || old.isAbsent()) pbs_recalc_group_LWM(mg);
    } else if (n < m) {
      GS_TRACE(TRACE_WEIRD) << "Message sequence number (" << n << ") less than node's last known HWM ("
                            << m << ")" << endl;
    }
    return;
  }
  if (heIsTheGL) {
    if (mg->lowWaterMark.isAbsent()) {
      GS_TRACE(TRACE_ERROR) << container << " encountered an MGGroup with an undefined LWM" << endl;
      return;
    }
    if (h.lowWaterMark < mg->lowWaterMark) {
      GS_TRACE(TRACE_WEIRD) << "Message's LWM (" << h.lowWaterMark << ") less than last "
                            << "known LWM (" << mg->lowWaterMark << ")" << endl;
      return;
    }
    // The low mark climbs one number at a time so that each message passed is released from the
    // recovery cache. It never passes our high mark: from 10, with a high mark of 12 and a message
    // saying 13, messages 11 and 12 are released and the mark stays at 12.
    while (h.lowWaterMark > mg->lowWaterMark) {
      if (!(mg->lowWaterMark < mg->highWaterMark)) {
        // The leader claims every member holds more than we do.
        GS_TRACE(TRACE_WEIRD) << "Message's LWM (" << h.lowWaterMark << ") above our HWM ("
                              << mg->highWaterMark << "); LWM kept at the HWM" << endl;
        break;
      }
      ++mg->lowWaterMark;
      PBContainer* gone = nullptr;
      if (mg->recoveryCache.lookupAndRemove(mg->lowWaterMark, gone))
        gone->DecrementReferenceCount();
      else
        GS_TRACE(TRACE_WEIRD) << "Message " << mg->lowWaterMark << " missing from "
                              << "recovery cache, but we were going to throw it " << "away anyway" << endl;
    }
    return;
  }
  if (h.domain.nodeNum != kWildCardDomainId)
    GS_TRACE(TRACE_WEIRD) << "Ignoring sequence numbers on message from node " << nodeInfo->nodeNum
                          << " as he is not GL" << endl;
}
