// The GL's broadcasts through the metagroup layer and the send wrappers.
#include "peergrpd/metagroup/protocol/mg_broadcast.h"

#include <new>

#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/mg_layer.h"
#include "peergrpd/metagroup/protocol/mg_checks.h"
#include "peergrpd/metagroup/protocol/mg_insertion.h"
#include "peergrpd/metagroup/protocol/mg_join.h"
#include "peergrpd/metagroup/protocol/mg_messages.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/trace_stream.h"

bool sanityCheck(DelayedSupplicantBroadcast* d) {
  if (!d) {
    GS_TRACE(TRACE_WARNING) << "DelayedSupplicantBroadcast:Failed basic sanity check" << endl;
    return false;
  }
  return sanityCheck(d->message);
}

void setProtocolTypeBasedOnAckFlag(MGGroup* group, unsigned char ackFlag) {
  EPBAckFlag f = PBEndianAckFlag(ackFlag).ackFlag();
  group->protocolInProgress = (f == kAckRequired || f == kResponseRequired) ? supplicantAckedProtocol
                                                                           : supplicantProtocol;
}

void MGBcast(MGGroup* group, PBContainer* message, EPBAckFlag ackFlag, EPBMessageType pbMsgType) {
  MG_CHECK_GROUP(group);
  if (!dumpListsAndCheckIfIAmGl(group)) GS_TRACE(TRACE_WARNING) << "I should be GL" << endl;
  HA_ASSERT(sanityCheck(message));
  // A self-delete still waiting out its grace period counts as a delete request too, not just one
  // already submitted.
  if (group->MGData.deleteSubmitted || group->MGData.delayedDelete) {
    GS_TRACE(TRACE_ERROR) << group->name << ":cannot bcast after delete request" << endl;
    HA_NOT_REACHED("cannot bcast after delete request");
  }
  // Set before the choice between sending and parking: the parked record keeps just the container
  // and the ack flag, so the type has to travel in the container.
  message->SetMessageType(pbMsgType);
  if (TRACEABLE(TRACE_DEBUG))
    GS_TRACE(TRACE_DEBUG) << "At time " << DelayedJob::getCurrentTime() << " " << message << endl;
  if (amIReadyToRunAProtocol(group)) {
    // The group is marked busy before the broadcast goes out. Afterwards would be too late, since
    // the group record may no longer exist when my_pbs_broadcast returns.
    setProtocolTypeBasedOnAckFlag(group, ackFlag);
    my_pbs_broadcast(group, message, ackFlag);
    return;
  }
  // There is a single slot for a parked broadcast, so a second one would overwrite the first and
  // lose its container reference.
  if (group->MGData.delayedSupplicantBroadcast) {
    GS_TRACE(TRACE_ERROR) << group->name
                          << ":supplicant attempt to broadcast a second message before first one made it out" << endl;
    HA_NOT_REACHED("supplicant attempt to broadcast a second message before first one made it out");
  }
  auto* parked = new (std::nothrow) DelayedSupplicantBroadcast(message, ackFlag);
  if (!parked) {
    GS_TRACE(TRACE_WARNING) << "new failed to return a DelayedSupplicantBroadcast" << endl;
    return;
  }
  group->MGData.delayedSupplicantBroadcast = parked;
  GS_TRACE(TRACE_DEBUG) << group->name << ":have outstanding protocol, queue MGBcast until later" << endl;
}

bool MGUpdateDue(SequenceNum sequenceNum, SequenceNum lastReported) {
  if (sequenceNum.isAbsent()) return false;
  // With no earlier report on record, the first numbered broadcast is due at once.
  if (lastReported.isAbsent()) return true;
  // The distance forward around the ring of 65535 numbers, so that the
  // reports go on after the numbers wrap past 0xFFFE. Counted as plain
  // integers they would stop there for good: the name server's recorded
  // number would fall more than half the ring behind, and a new leader's
  // unforced report would then be refused as older than it.
  std::uint16_t forward = (sequenceNum - lastReported).GetValue();
  // From 100, number 20100 is 20000 ahead and not yet due, while 20101 is. Across the wrap, 60000
  // to 15000 counts as 20535 and is due.
  return forward >= 20001;
}

void my_pbs_broadcast(MGGroup* group, PBContainer* container, EPBAckFlag ackFlag) {
  SequenceNum sequenceNum;
  // Taken while the record is known to exist, because the broadcast below may end with the group
  // destroyed.
  std::uint64_t serial = group->Serial();
  pbs_broadcast(group, container, ackFlag, sequenceNum);
  // Compares pointers without touching the record. If the serial no longer leads to this group,
  // the name-server report is skipped.
  if (MGGroup::FromSerial(serial) != group) return;
  if (!group->isNSGroup() && MGUpdateDue(sequenceNum, group->MGData.lastUpdateSequenceNum))
    my_ns_update(group, sequenceNum);
}

// The caller gives up its reference: after the call it may use the container only if it holds
// another one. The release does not touch the group, so it also works when the broadcast destroyed
// the record.
void pbs_broadcast_and_free(MGGroup* group, PBContainer* container, EPBAckFlag ackFlag) {
  my_pbs_broadcast(group, container, ackFlag);
  container->DecrementReferenceCount();
}

// Like pbs_broadcast_and_free, but to one destination, and without the name-server report that
// my_pbs_broadcast adds.
void pbs_send_and_free(MGGroup* group, unsigned short destination, PBContainer* container) {
  pbs_send(group, destination, container);
  container->DecrementReferenceCount();
}

void pbs_submit_and_free(MGGroup* group, PBContainer* container) {
  pbs_submit(group, container);
  container->DecrementReferenceCount();
}
