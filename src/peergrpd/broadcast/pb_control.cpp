// The control kinds on receipt: NACK, PING, PING-RSP, RECOVER, GIME, ARQ and
// SOLICIT-RECOVER, and adopting a new domain code level.
#include <vector>

#include "peergrpd/broadcast/context/pb_domain_context.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_control.h"
#include "peergrpd/broadcast/pb_group_jobs.h"
#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/broadcast/pb_recovery_timers.h"
#include "peergrpd/broadcast/pb_static.h"
#include "peergrpd/broadcast/pb_upcalls.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_trace_names.h"
#include "peergrpd/broadcast/wire/pb_wire_codec.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// Lines about broadcasts missing from the cache, per request: one peer's
// request may name up to 65535 numbers, and a line for each would let any
// peer flood the log with one packet; the rest are counted in one line.
constexpr int kMaxMissingTraces = 32;

// Ends the wait for a member to come back. The re-ping timer goes only when that member is the
// group's leader, so reviving an ordinary member leaves a ping of the leader running.
void revive(PBGroup* group, MGNodeInfo* record) {
  record->lookingForRevival = false;
  if (record == group->groupGL() && group->rePingTimer) pbDestroy(group->rePingTimer);
}

// Treats a refusal as an answer from that member: its mark is settled first, then the reason
// decides whether ack processing, an up-call or a level change follows. The sender's record may be
// null, so each use of it is guarded.
void handleNack(PBGroup* group, MGNodeInfo* record, unsigned short node, PBContainer* c,
                bool heIsTheGL) {
  EPBNackReasonCodes reason;
  PBMessageHeader refused;
  if (!pbReadNackPayload(c->PayloadAddr(), c->payloadLength, kHostByteOrder, &reason, &refused)) {
    GS_TRACE(TRACE_WEIRD) << "NACK from node " << node << " with a payload of " << c->payloadLength
                          << " bytes is too short; dropped" << endl;
    return;
  }
  PBMessageHeader h = c->Header();
  if (record && group->weAreTheGL) {
    // The old mark is kept because it decides whether the low water mark can move. With a low mark
    // of 7 and a high mark of 9, a refusal from a member at 7 may have released the low mark, so
    // it is recalculated; a member at 8 was not holding it down. During recovery the recalculation
    // waits.
    SequenceNum previous = record->highWaterMark;
    record->highWaterMark = group->highWaterMark;
    if (!group->groupIsInRecovery && (previous == group->lowWaterMark || previous.isAbsent()))
      pbs_recalc_group_LWM(group);
  }
  switch (reason) {
    case kPBUnknownDomain:
    case kPBImAPotatoe:
      // Acks are handled here without a header, unlike the common path at the end, and before the
      // member may be taken down.
      pbs_deal_with_acks(group, record, nullptr);
      if (record && group->isNSGroup() &&
          (group->weAreTheGL || record->lookingForRevival || group->groupIsInRecovery)) {
        // The revival flag and timer are cleared before the member is marked down, so that no ping
        // for it stays outstanding when the up-call runs.
        revive(group, record);
        pbs_node_down(group, record);
        PBUp::NodeIsaPotatoe(group, record);
      }
      return;
    case kPBUnknownGroup:
      // Only the leader's refusal during recovery ends in MGNack, and it skips ack processing.
      // From anyone else, or outside recovery, the same reason counts as an ordinary answer.
      if (heIsTheGL && group->groupIsInRecovery) {
        PBUp::MGNack(group);
        return;
      }
      break;
    case kPBImBacklevel:
      // The level comes from the NACK's own container, which is the sender's level, not from the
      // refused header in the payload.
      pbs_change_domain_level(node, c->DaemonReleaseLevel());
      return;
    case kPBYouAreBacklevel:
      // Only a daemon outside any domain is told this; another daemon's
      // mistake is no reason to stop.
      if (PBDomain::IsDomainFELK())
        GS_TRACE(TRACE_ERROR) << "Received kPBYouAreBacklevel NACK in FELK domain!  Can't happen!"
                              << " From node " << node << "; dropped" << endl;
      else if (PBDomain::IsDomainCLUSTER())
        GS_TRACE(TRACE_ERROR) << "Received kPBYouAreBacklevel NACK in CLUSTER domain!"
                              << " From node " << node << "; dropped" << endl;
      else
        GS_TRACE(TRACE_ERROR) << "Received kPBYouAreBacklevel NACK in TELVOX domain!"
                              << " From node " << node << "; dropped" << endl;
      return;
    // Unlisted reasons still count as an answer, so a broadcast does not go on waiting for this
    // node.
    default:
      break;
  }
  pbs_deal_with_acks(group, record, &h);
}

// Resends what the requester lacks (GIME, ARQ, and a RECOVER behind us).
void handleResendRequest(PBGroup* group, MGNodeInfo* record, unsigned short node, PBContainer* c) {
  // The header's sequence number is the highest broadcast the requester holds without a gap; the
  // payload may list later ones it also has. Everything else up to our high water mark is sent
  // again to that node alone.
  PBMessageHeader h = c->Header();
  // Answered all the same: a leader in recovery asks the member that resent
  // it broadcasts for the ones it still lacks, and what a member resends
  // counts only at such a leader (the others drop broadcasts that do not
  // come from their leader).
  if (h.messageType == kSelectiveARQ && !group->weAreTheGL)
    GS_TRACE(TRACE_WEIRD) << "Received a Selective ARQ and we are not the GL" << endl;
  if (!record) {
    GS_TRACE(TRACE_WEIRD) << "Received ARQ from node " << node << " that's not in group G="
                          << group->currentGroupToken << ", so I'm ignoring him" << endl;
    return;
  }
  // A number below what this member already reported marks a stale request: with 8 on record, a
  // request naming 5 is dropped. An absent number skips this test.
  if (!h.sequenceNumber.isAbsent() && h.sequenceNumber < record->highWaterMark) {
    GS_TRACE(TRACE_FYI) << "Received ARQ from node " << node << " with an HWM (" << h.sequenceNumber
                        << ") less than last reported HWM (" << record->highWaterMark
                        << "), so I'm ignoring him" << endl;
    return;
  }
  if (group->highWaterMark.isAbsent()) return;  // nothing held, nothing to resend
  // A requester that claims all we sent, or more, needs nothing: walking from
  // beyond our mark to it would go round the whole number ring (65535 look-ups
  // and as many trace lines for one packet).
  if (!h.sequenceNumber.isAbsent() && h.sequenceNumber >= group->highWaterMark) {
    GS_TRACE(TRACE_WEIRD) << "Received ARQ from node " << node << " with an HWM (" << h.sequenceNumber
                          << ") not below ours (" << group->highWaterMark << "), so there is nothing to resend"
                          << endl;
    return;
  }
  // A requester at 5 with our mark at 10 is walked through 6 to 10. One with no number at all gets
  // only the latest broadcast, 10.
  SequenceNum firstNum = h.sequenceNumber.isAbsent() ? group->highWaterMark : h.sequenceNumber + 1;
  // This is only traced; the walk goes on, and numbers no longer cached end up in the missing
  // count.
  if (firstNum <= group->lowWaterMark)
    GS_TRACE(TRACE_WEIRD) << "Received ARQ from node " << node << " that's hopelessly out-of-date" << endl;

  // The list is read in step with the walk, so it has to be ascending and start no lower than
  // firstNum. With 6 to 10 to cover and a list of 7 and 9, the walk sends 6, 8 and 10. An entry
  // that never matches holds the index in place, and every later number is sent again, which costs
  // traffic but loses nothing.
  std::uint32_t listCount = pbSequenceListCount(c->payloadLength);
  std::uint32_t listIndex = 0;
  int missing = 0;
  int dest = node;
  // From firstNum up to the HWM, both included; never more than the ring holds.
  SequenceNum s = firstNum;
  for (unsigned int walked = 0; walked < 0xFFFF; ++walked, ++s) {
    if (listIndex < listCount &&
        pbReadSequenceEntry(c->PayloadAddr(), listIndex, kHostByteOrder) == s) {
      ++listIndex;
      GS_TRACE(TRACE_FYI) << "ARQ: supposedly has sn=[" << s << "]" << endl;
    } else {
      GS_TRACE(TRACE_FYI) << "ARQ: needs sn=[" << s << "]" << endl;
      PBContainer* cached = nullptr;
      if (group->recoveryCache.lookup(s, cached)) {
        // The header is built anew before the cached container goes out again, so it carries the
        // group's present state rather than that of the first sending.
        pbBuildMessageHeader(group, cached, true);
        auto* tracker = new PBPrmTrackingObject(cached);
        if (tracker->HandOver(&dest, 1, kPBPrmFlags, "PrmSendTo()", TRACE_ERROR) == 0)
          GS_TRACE(TRACE_FYI) << "Sent node " << node << " a replacement copy of " << cached << endl;
      } else if (++missing <= kMaxMissingTraces) {
        _traceStream << HA_POS << TraceLevel(TRACE_ERROR) << TraceLabel(TraceLabel::kNoLabel)
                     << "Message " << s << " missing from recovery cache" << endl;
      }
    }
    // Tested after the number is handled, so that the high water mark itself is included. Equality
    // rather than an ordering test ends the walk, which keeps it right across the wrap of the
    // numbers.
    if (s == group->highWaterMark) break;
  }
  if (missing > kMaxMissingTraces)
    _traceStream << HA_POS << TraceLevel(TRACE_ERROR) << TraceLabel(TraceLabel::kNoLabel) << missing
                 << " messages asked for by node " << node << " missing from recovery cache" << endl;
}

// Outside recovery a RECOVER is just a resend request. During recovery it is a member's report of
// how far it got: with our mark at 10, a member at 10 is done, one at 8 is sent 9 and 10, and one
// at 12 is asked for what we lack.
void handleRecover(PBGroup* group, MGNodeInfo* record, unsigned short node, PBContainer* c) {
  if (!group->weAreTheGL) {
    GS_TRACE(TRACE_WEIRD) << "Discarded a seemingly spurious RECOVER message" << endl;
    return;
  }
  if (!group->groupIsInRecovery) {
    if (record) {
      handleResendRequest(group, record, node, c);
    } else {
      GS_TRACE(TRACE_WEIRD) << "Received a RECOVER message from a node not in our group" << endl;
      pbs_NACK_this(node, c, kPBYoureNotInMyGroup);
    }
    return;
  }
  // A member that already reported has its flag cleared, so a repeated RECOVER stops here and
  // cannot lower the count twice.
  if (!record || !record->pendingRecover) return;
  SequenceNum n = c->SequenceNumber();
  if (n == group->highWaterMark) {
    // A report from a member thought lost also proves it alive, so the revival is announced before
    // its recovery is counted.
    if (record->lookingForRevival) {
      revive(group, record);
      PBUp::NodeIsRevived(group, record);
    }
    pbs_grok_sequence_numbers(group, record, c, false);
    // Flag and count change together: the count is the number of members whose flag is still set,
    // and recovery ends when it reaches zero.
    record->pendingRecover = false;
    if (group->pendingRecoverCount > 0) --group->pendingRecoverCount;
    if (group->pendingRecoverCount == 0) {
      // A name-server group keeps its recovery flag here and gets only the up-call. For others the
      // flag must fall before the low water mark is recalculated.
      if (!group->isNSGroup()) {
        group->groupIsInRecovery = false;
        pbs_recalc_group_LWM(group);
      }
      pbDestroy(group->solicitRecoverTimer);
      pbEmptyFutureMessages(group);
      // The up-call comes last, when the timer and the held future messages are gone and the
      // group's state is settled.
      PBUp::MGRecovered(group);
    }
    return;
  }
  // The member stays pending after the resend; only a later RECOVER that names our mark counts it
  // as done.
  if (n.isAbsent() || n < group->highWaterMark) {
    handleResendRequest(group, record, node, c);
    return;
  }
  pbs_send_ARQ(group, node, kGimeMessage);
}

void handleSolicitRecover(PBGroup* group, unsigned short node, bool heIsTheGL) {
  if (heIsTheGL) {
    // In recovery the answer is put off: a fresh timer replaces the old one, so repeated
    // solicitations restart the wait instead of adding timers.
    if (group->groupIsInRecovery) {
      pbDestroy(group->reRecoverTimer);
      new PBReRecoverTimer(group);
    } else {
      GS_TRACE(TRACE_WEIRD) << "and I thought the group was already recovered..." << endl;
      pbs_send_ARQ(group, node, kRecover);
    }
    return;
  }
  // A sender that is not the leader is still answered in ordinary groups, but not in the
  // name-server group.
  if (!group->isNSGroup()) {
    GS_TRACE(TRACE_WEIRD) << "Node " << node << " isn't the GL, but I'll humor him" << endl;
    pbs_send_ARQ(group, node, kRecover);
    return;
  }
  GS_TRACE(TRACE_WEIRD) << "Node " << node << " isn't the NS, so I won't send a RECOVER" << endl;
}

}  // namespace

// Dispatches on the message type; unknown kinds are ignored. The result is 0 even when a handler
// dropped the message.
int pbHandleControlMessage(PBGroup* group, MGNodeInfo* record, unsigned short node, PBContainer* c,
                           bool heIsTheGL) {
  switch (c->MessageType()) {
    case kNack:
      handleNack(group, record, node, c, heIsTheGL);
      break;
    case kPing:
      if (!group->isNSGroup())
        GS_TRACE(TRACE_WEIRD) << "Node " << node << " pinged us on a group other than the NSMG" << endl;
      else
        pbs_send_ARQ(group, node, kPingResponse);
      break;
    case kPingResponse:
      if (!group->isNSGroup()) {
        GS_TRACE(TRACE_WEIRD) << "Node " << node
                              << " responded to a ping on a group other than the NSMG" << endl;
      } else if (record && record->lookingForRevival) {
        // The flag is tested first so that a late or repeated ping response does not announce the
        // same revival twice.
        revive(group, record);
        PBUp::NodeIsRevived(group, record);
      }
      break;
    case kRecover:
      handleRecover(group, record, node, c);
      break;
    case kGimeMessage:
    case kSelectiveARQ:
      handleResendRequest(group, record, node, c);
      break;
    case kSolicitRecover:
      handleSolicitRecover(group, node, heIsTheGL);
      break;
    default:
      break;
  }
  return 0;
}

// Adopts a peer's code level, but only in a CLUSTER domain under the manager environment or in a
// domain that allows mixing; elsewhere the level stays as it is.
void pbs_change_domain_level(unsigned short node, int newLevel) {
  if (PBDomain::IsDomainFELK())
    GS_TRACE(TRACE_WEIRD) << "Received kPBImBacklevel NACK in FELK domain from node " << node
                          << ".  Strange!" << endl;
  if ((PBDomain::IsDomainCLUSTER() && PBDomain::IsDomainMgrEnv()) || PBDomain::DoesDomainAllowMixing()) {
    // The level arrives in a peer's message, so it is checked before it can replace ours.
    if (!PBDomain::ValidLevel(newLevel)) {
      GS_TRACE(TRACE_WEIRD) << "Ignoring code level " << newLevel << " from node " << node
                            << ": not a valid level" << endl;
      return;
    }
    GS_TRACE(TRACE_FYI) << "Setting codelevel from kPBImBacklevel or kPBYouAreBacklevel NACK from node "
                        << node << "." << endl;
    PBDomain::SetCodeLevel(newLevel, 2048, "gCodeLevel");
    // Has to follow the level change, since it compares the daemon's true level with the code
    // level just set.
    PBDomain::SetDomainMix(PBDomain::TrueDaemonLevel() == PBDomain::CodeLevel());
    return;
  }
  GS_TRACE(TRACE_FYI) << "Ignoring kPBImBacklevel NACK, domain does not allow mixing." << endl;
}
