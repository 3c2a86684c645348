// The broadcast layer's up-calls: delivery and the end of the GL's broadcasts.
#include "peergrpd/metagroup/protocol/mg_upcalls.h"

#include "peergrpd/broadcast/pb_upcalls.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_payload_converters.h"
#include "peergrpd/broadcast/wire/pb_trace_names.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_checks.h"
#include "peergrpd/metagroup/protocol/mg_deletion.h"
#include "peergrpd/metagroup/protocol/mg_failover.h"
#include "peergrpd/metagroup/protocol/mg_group_layer_calls.h"
#include "peergrpd/metagroup/protocol/mg_insertion.h"
#include "peergrpd/metagroup/protocol/mg_messages.h"
#include "peergrpd/metagroup/protocol/mg_name_server_calls.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// At the traffic level, not per completion at FYI: a group completes a
// broadcast for every message, and a line each at the default level would let
// any client's stream of provider messages wrap the log within seconds.
void traceCompletion(MGGroup* group, const char* what) {
  // The check runs at any trace level, and a false answer is traced without stopping the
  // completion.
  if (!dumpListsAndCheckIfIAmGl(group)) GS_TRACE(TRACE_WARNING) << "I should be GL" << endl;
  if (TRACEABLE(TRACE_TRAFFIC)) GS_TRACE(TRACE_TRAFFIC) << what << " " << group->currentGroupToken << " " << group->name << endl;
}

}  // namespace

void MGLayerStart() {
  PBUpcalls up;
  // Each lambda turns the broadcast layer's group into the metagroup record before calling the
  // handler, so the handlers below take an MGGroup throughout.
  up.MGIncoming = [](PBGroup* g, unsigned short source, PBContainer* m) { MGIncoming(MGGroup::Of(g), source, m); };
  up.MGSent = [](PBGroup* g) { MGSent(MGGroup::Of(g)); };
  up.MGAck = [](PBGroup* g) { MGAck(MGGroup::Of(g)); };
  up.MGNack = [](PBGroup* g) { MGNack(MGGroup::Of(g)); };
  up.MGRecovered = [](PBGroup* g) { MGRecovered(MGGroup::Of(g)); };
  PBRegisterUpcalls(up);
  // Reads the current set, replaces two entries and writes it back, so converters already set for
  // other payload kinds stay in place.
  PBPayloadConverters converters = PBGetPayloadConverters();
  converters.metagroupBroadcast = decodeEndian_kMetagroupBroadcast;
  converters.metagroupMessage = decodeEndian_kMetagroupMessage;
  PBSetPayloadConverters(converters);
}

void MGIncoming(MGGroup* group, unsigned short source, PBContainer* message) {
  MG_CHECK_GROUP(group);
  HA_ASSERT(sanityCheck(message));
  PBMessageHeader h = message->Header();
  // A wrong group number is traced, not refused: the message is still delivered to this group.
  if (h.group.groupNum != group->currentGroupToken.groupNum)
    GS_TRACE(TRACE_WARNING) << group->name << ":Message's group num incorrect: " << h.group.groupNum
                            << " instead of: " << group->currentGroupToken.groupNum << endl;
  if (TRACEABLE(TRACE_DEBUG))
    GS_TRACE(TRACE_DEBUG) << "At time " << DelayedJob::getCurrentTime() << " " << message << endl;
  // Must come before the switch: traffic of this group, even of the metagroup kinds, goes to the
  // name server, and none of the handlers below sees it.
  if (group->isNSGroup()) {
    MGNs::Incoming(source, message);
    return;
  }
  switch (h.messageType) {
    case kMetagroupBroadcast:
      MGIncomingMetagroupBroadcast(group, message);
      break;
    case kSupplicantBroadcast:
    case kSupplicantMessage:
      MGUp::IncomingMessage(group->supData, source, message);
      break;
    case kMetagroupMessage:
      MGIncomingMetagroupMessage(group, source, message);
      break;
    default:
      GS_TRACE(TRACE_WARNING) << group->name << ":Illegal PBMessageHeader.messageType." << endl;
      break;
  }
}

// Accepts the steps a leader broadcasts. A type that belongs to the point-to-point path, such as
// kInsertRequest, lands in the default case and is dropped with a trace. The source node is not
// passed down here, unlike in MGIncomingMetagroupMessage.
void MGIncomingMetagroupBroadcast(MGGroup* group, PBContainer* message) {
  std::uint8_t type = message->MgMessageHeader();
  switch (type) {
    case kInsertBcastP1:
      MGApplyInsertP1ToGroup(group, message);
      break;
    case kInsertCommit:
      MGIncomingkInsertCommit(group, message);
      break;
    case kInsertAbortMG:
      MGIncomingkInsertAbortMG(group, message);
      break;
    case kDeleteBcast:
      MGApplyDeleteToGroup(group, message);
      break;
    default:
      GS_TRACE(TRACE_WARNING) << group->name << ":Illegal MGMessageHeader: " << static_cast<EMGMessageType>(type)
                              << endl;
      break;
  }
}

// The counterpart for messages sent to one node. These handlers get the source because a request
// or a deletion answer concerns the node it came from; a broadcast step such as kInsertCommit is
// dropped here.
void MGIncomingMetagroupMessage(MGGroup* group, unsigned short source, PBContainer* message) {
  std::uint8_t type = message->MgMessageHeader();
  switch (type) {
    case kInsertRequest:
      MGIncomingkInsertRequest(group, source, message);
      break;
    case kDeleteRequest:
      MGIncomingkDeleteRequest(group, source, message);
      break;
    case kDeleteDone:
      MGIncomingkDeleteDone(group, source, message);
      break;
    default:
      GS_TRACE(TRACE_WARNING) << group->name << ":Illegal MGMessageHeader: " << static_cast<EMGMessageType>(type)
                              << endl;
      break;
  }
}

// Completion comes in two stages. Protocols that need no acknowledgement end here and the next
// waiting one is started; insertP1, kAckedDelete and supplicantAckedProtocol keep
// protocolInProgress set until MGAck or MGNack ends them.
void MGSent(MGGroup* group) {
  MG_CHECK_GROUP(group);
  traceCompletion(group, "MGSent");
  if (group->isNSGroup()) {
    MGNs::Sent();
    return;
  }
  switch (group->protocolInProgress) {
    case noProtocol:
      GS_TRACE(TRACE_WARNING) << group->name << ":called on a group in protocol state: " << group->protocolInProgress
                              << endl;
      // Unexpected, but waiting work is still started so that the group does not stall.
      doOutstandingProtocols(group);
      break;
    case supplicantProtocol: {
      // The up-call may erase the group, so the serial is taken while the record can still be
      // read. Afterwards the lookup by serial must give the same record; otherwise the pointer is
      // stale and protocolInProgress must not be written.
      std::uint64_t serial = group->Serial();
      MGUp::BroadcastSent(group->supData);
      if (MGGroup::FromSerial(serial) != group) return;
      // Cleared before doOutstandingProtocols so that the group counts as idle when the next
      // protocol is chosen.
      group->protocolInProgress = noProtocol;
      doOutstandingProtocols(group);
      break;
    }
    case metagroupProtocol:
      group->protocolInProgress = noProtocol;
      doOutstandingProtocols(group);
      break;
    case insertP1:
    // Having been sent changes nothing for these two; their lists are settled in MGAck or MGNack.
    case kAckedDelete:
      break;
    case supplicantAckedProtocol:
      // The group layer hears of the sending now, while the protocol stays in progress. The record
      // is not used after this call, so no serial check is needed.
      MGUp::BroadcastSent(group->supData);
      break;
    default:
      GS_TRACE(TRACE_WARNING) << group->name << ":Illegal protocol in progress" << endl;
      group->protocolInProgress = noProtocol;
      doOutstandingProtocols(group);
      break;
  }
}

void MGAck(MGGroup* group) {
  MG_CHECK_GROUP(group);
  traceCompletion(group, "MGAck");
  if (group->isNSGroup()) {
    MGNs::Ack();
    return;
  }
  switch (group->protocolInProgress) {
    case insertP1:
      // The commit is applied to the leader's own lists before it is broadcast. protocolInProgress
      // is not cleared in this function, as the insertion goes on with the commit message.
      MGCommitInsertP1(group);
      MGSendCommitToAll(group);
      break;
    case kAckedDelete:
      // On true the function leaves without touching the record again; on false the group is still
      // there and can take its next protocol.
      if (MGRemoveVoluntaryDeleteNodes(group)) return;
      group->protocolInProgress = noProtocol;
      doOutstandingProtocols(group);
      break;
    case supplicantAckedProtocol:
      // No up-call here: MGSent has already told the group layer.
      group->protocolInProgress = noProtocol;
      doOutstandingProtocols(group);
      break;
    default:
      // Traced only. Unlike the default case in MGSent, this leaves the protocol state as it is.
      GS_TRACE(TRACE_WARNING) << group->name << ":called on a group in protocol state: " << group->protocolInProgress
                              << endl;
      break;
  }
}

// Handles a broadcast that was not acknowledged. Only a phase 1 insertion is undone, through
// MGNackInsertP1; the other cases are traced where unexpected and then finished by MGAck.
void MGNack(MGGroup* group) {
  MG_CHECK_GROUP(group);
  GS_TRACE(TRACE_FYI) << "MGNack " << group->currentGroupToken << " " << group->name << endl;
  if (group->isNSGroup()) {
    // Cleared before the name server hears of the failure; MGSent and MGAck leave this field alone
    // for the name-server group.
    group->protocolInProgress = noProtocol;
    MGNs::Nack();
    return;
  }
  MGLayer& my = group->MGData;
  if (my.delayedSupplicantBroadcast)
    GS_TRACE(TRACE_WARNING) << group->name << ":I must not have a DelayedSupplicantBroadcast on a nack" << endl;
  switch (group->protocolInProgress) {
    case kAckedDelete:
      // These three checks only trace. Whatever they find, the delete is completed below.
      if (!my.deleteSubmitted)
        GS_TRACE(TRACE_WARNING) << group->name << ":Unless I requested a delete, I shouldn't get a Nack in kAckedDelete"
                                << endl;
      if (!my.inRecovery && !group->amIGL())
        GS_TRACE(TRACE_WARNING) << group->name
                                << ":I must be in recovery, or a group leader requesting self delete to receive a nack"
                                << endl;
      if (!my.awaitingDeleteDone)
        GS_TRACE(TRACE_WARNING) << group->name << ":I must have awaitingDeleteDone set on nack in kAckedDelete" << endl;
      // A refused delete ends like an acknowledged one: the voluntary leavers are removed and the
      // next protocol may start. The group may be gone on return, so nothing may follow that uses
      // it.
      MGAck(group);
      break;
    case supplicantAckedProtocol:
      GS_TRACE(TRACE_WARNING) << group->name << ": received a Nack to a supplicant acked protocol" << endl;
      MGAck(group);
      break;
    case insertP1:
      MGNackInsertP1(group);
      break;
    default:
      GS_TRACE(TRACE_WARNING) << group->name << ":Received NACK whilst in state " << group->protocolInProgress << endl;
      // For a state such as noProtocol this reaches the default case of MGAck, which traces again
      // and changes nothing.
      MGAck(group);
      break;
  }
}
