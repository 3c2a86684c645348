// Counting answers on the leader, refusing messages, sequence-list messages.
#include "peergrpd/broadcast/context/pb_domain_context.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/broadcast/pb_drive_mg_sent.h"
#include "peergrpd/broadcast/pb_group_jobs.h"
#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/broadcast/pb_pending_broadcast.h"
#include "peergrpd/broadcast/pb_rebroadcast_timer.h"
#include "peergrpd/broadcast/pb_static.h"
#include "peergrpd/broadcast/pb_upcalls.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_wire_codec.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

// Settles one member's answer to the pending broadcast and, when that ends the wait, clears the
// pending state and informs the layer above. A null mh settles the member without any message from
// it, and the up-calls are then left to a PBDriveMGSent instead of being made from here.
void pbs_deal_with_acks(PBGroup* mg, MGNodeInfo* nodeInfo, const PBMessageHeader* mh) {
  if (!mg->pendingBroadcast || !nodeInfo) return;
  HA_ASSERT(mg->weAreTheGL && mg->pendingAckCount > 0);
  // A member counts once: a repeated answer finds the flag already cleared and changes nothing.
  if (!nodeInfo->pendingAck) return;
  SequenceNum pendingNumber = mg->pendingBroadcast->SequenceNumber();
  // A lower number answers an earlier broadcast. With 12 pending, a message numbered 11 is
  // ignored, while 12 or above counts.
  if (mh && mh->sequenceNumber < pendingNumber) return;
  nodeInfo->pendingAck = false;
  mg->pendingAckCount -= 1;
  if (mh && mh->messageType == kNack) {
    mg->blackBalled = true;
    if (!mg->isNSGroup())
      GS_TRACE(TRACE_ERROR) << "Node " << nodeInfo->nodeNum
                            << " NACKed a normal meta-group broadcast" << endl;
  }
  // Once every member has answered outside recovery, the low mark should have caught up with the
  // high one; if it lags, it is recalculated before the wait is closed.
  if (!mg->groupIsInRecovery && mg->pendingAckCount == 0 && mg->lowWaterMark != mg->highWaterMark) {
    GS_TRACE(TRACE_ERROR) << "Group " << mg->currentGroupToken << " should be synced up, but LWM="
                          << mg->lowWaterMark << ", HWM=" << mg->highWaterMark << endl;
    pbs_status();
    // The members' marks come from their own messages: marks that still
    // leave the group short are theirs to mend (the messages stay cached
    // until they do), not this daemon's inconsistency.
    if (mg->lowWaterMark < mg->highWaterMark) pbs_recalc_group_LWM(mg);
    if (mg->lowWaterMark != mg->highWaterMark)
      GS_TRACE(TRACE_ERROR) << "Group " << mg->currentGroupToken << " stays out of sync after every member's "
                            << "acknowledgement: LWM=" << mg->lowWaterMark << ", HWM=" << mg->highWaterMark << endl;
  }
  // A NACK ends the wait early only for a kNackableBroadcast: with five members awaited, the first
  // refusal settles it while four are still out. For other broadcasts the refusal is remembered in
  // blackBalled until the count reaches 0.
  bool over = mg->pendingAckCount == 0 ||
              (mg->blackBalled && mg->pendingBroadcast->AckFlag() == kNackableBroadcast);
  if (!over) return;
  // The pending state is taken down before any up-call, because pbs_broadcast asserts that no
  // broadcast is pending and an up-call may start one. The reason is copied first since ackReason
  // is cleared here too.
  pbDestroy(mg->rebroadcastTimer);
  mg->pendingBroadcast->DecrementReferenceCount();
  mg->pendingBroadcast = nullptr;
  mg->pendingAckCount = 0;
  pbDestroy(mg->pbPendingBroadcast);
  EPBAckReason reason = mg->ackReason;
  mg->ackReason = kNotExpectingAcks;
  std::uint64_t serial = mg->Serial();
  switch (reason) {
    case kType4Broadcast:
      if (mh) {
        // MGSent is still owed for this broadcast and goes before MGAck or MGNack. The record may
        // be gone when it returns, hence the lookup by serial.
        if (mg->callMGSent) {
          mg->callMGSent = false;
          PBUp::MGSent(mg);
          mg = PBGroup::FromSerial(serial);
          if (!mg) return;
        }
        if (mg->blackBalled)
          PBUp::MGNack(mg);
        else
          PBUp::MGAck(mg);
      } else {
        new PBDriveMGSent(mg, kAckRequired, pendingNumber);
      }
      break;
    // The acknowledgements were requested by pbs_broadcast itself, not by its caller, so the layer
    // above gets MGSent but neither MGAck nor MGNack.
    case kAckHack:
      if (mh) {
        mg->callMGSent = false;
        PBUp::MGSent(mg);
      } else {
        mg->callMGSent = true;
        new PBDriveMGSent(mg, kNoAck, pendingNumber);
      }
      break;
    case kInternalSync:
    case kNotExpectingAcks:
      break;
  }
}

int pbs_NACK_this(unsigned short node, PBContainer* container, EPBNackReasonCodes reason) {
  PBMessageHeader refused = container->Header();
  // Refusing an answer could set two daemons refusing each other's refusals without end, so only
  // kPBImBacklevel may be sent in reply to a kNack or kAck.
  if ((refused.messageType == kNack || refused.messageType == kAck) && reason != kPBImBacklevel) {
    GS_TRACE(TRACE_ERROR) << "Asked to nack a NACK -- ignoring request" << endl;
    return 0;
  }
  auto* nack = new PBContainer(pbwire::kNackPayloadLength);
  if (reason == kPBImBacklevel && PBstatic.grovelGroup) {
    pbBuildMessageHeader(PBstatic.grovelGroup, nack, false);
  } else {
    // The refusal carries the refused message's own headers; type and byte order are overwritten
    // below, because the copy brings in the sender's values.
    nack->SetHeader(refused);
    nack->SetMgMessageHeader(container->MgMessageHeader());
  }
  if (reason == kPBYouAreBacklevel) {
    // A sender at level 4 or above in a CLUSTER domain is told the domain's level; otherwise its
    // own level is echoed. A message at level 3 thus gets 3 back.
    int level;
    if (PBDomain::IsDomainCLUSTER() && container->DaemonReleaseLevel() >= 4) {
      level = PBDomain::CodeLevel();
      GS_TRACE(TRACE_FYI) << "Sending kPBYouAreBacklevel NACK to node " << node
                          << " with current domain level " << level << endl;
    } else {
      level = container->DaemonReleaseLevel();
      GS_TRACE(TRACE_FYI) << "Sending kPBYouAreBacklevel NACK to node " << node
                          << " with message level " << level << endl;
    }
    nack->SetDaemonReleaseLevel(static_cast<std::uint8_t>(level));
  }
  nack->SetMessageType(kNack);
  nack->SetEndian(kPBHostEndian);
  pbWriteNackPayload(nack->PayloadAddr(), reason, refused, kHostByteOrder);
  int dest = node;
  auto* pending = new PBPendingMessage(node, nack);
  if (pending->HandOver(&dest, 1, kPBPrmFlags, "PrmSentTo()", TRACE_ERROR) == 0)
    GS_TRACE(TRACE_FYI) << "Sent node " << node << " a NACK in " << nack << endl;
  nack->DecrementReferenceCount();
  return 0;
}

// Sends the node the sequence numbers held in futureMessages, in the cache's iteration order. With
// an empty cache the message still goes out, with no entries.
int pbs_send_ARQ(PBGroup* group, unsigned short node, EPBMessageType msgType) {
  // The list must fit one message; what does not fit is asked for next time.
  constexpr std::uint32_t kMaxEntries = kPBPayloadLength / pbwire::kSequenceEntryLength;
  std::uint32_t n = static_cast<std::uint32_t>(group->futureMessages.numberOfElements());
  if (n > kMaxEntries) n = kMaxEntries;
  auto* c = new PBContainer(n * pbwire::kSequenceEntryLength);
  pbBuildMessageHeader(group, c, false);
  c->SetAckFlag(kNoAck);
  c->SetMessageType(msgType);
  SequenceNum s;
  PBContainer* cached = nullptr;
  std::uint32_t i = 0;
  // The test on i keeps the writes inside the payload allocated for n entries, and the length is
  // then cut to the entries written. The loop can stop early, so the iteration is closed
  // explicitly.
  for (int more = group->futureMessages.initIteration(s, cached); more && i < n;
       more = group->futureMessages.iterateNext(s, cached))
    pbWriteSequenceEntry(c->PayloadAddr(), i++, s, kHostByteOrder);
  group->futureMessages.endIteration();
  c->payloadLength = i * pbwire::kSequenceEntryLength;
  int dest = node;
  auto* tracker = new PBPrmTrackingObject(c);
  if (tracker->HandOver(&dest, 1, kPBPrmFlags, "PrmSendTo()", TRACE_ERROR) == 0)
    GS_TRACE(TRACE_FYI) << "Sent node " << node << " " << c << endl;
  c->DecrementReferenceCount();
  return 0;
}
