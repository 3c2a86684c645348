/*
 * Picks the byte-order converter for a received payload, by group first and by message kind
 * second. Upper-layer payloads go to the registered converters, while the broadcast layer's own
 * control payloads are swapped here. The header must already be in host order, as both choices
 * read it.
 */
#include "peergrpd/broadcast/wire/pb_payload_converters.h"

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_wire_codec.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

PBPayloadConverters gConverters;
bool (*gIsNameServerGroup)(unsigned int) = nullptr;

void runOrTrace(void (*converter)(PBContainer*), PBContainer* c, const char* what) {
  if (converter) {
    converter(c);
    return;
  }
  GS_TRACE(TRACE_DEBUG) << "No byte-order converter registered for " << what
                        << " payloads; left as received" << endl;
}

}  // namespace

// Copies the whole set, so a field left null drops the converter registered there before.
void PBSetPayloadConverters(const PBPayloadConverters& converters) { gConverters = converters; }
void PBSetNameServerGroupTest(bool (*isNameServerGroup)(unsigned int)) { gIsNameServerGroup = isNameServerGroup; }
const PBPayloadConverters& PBGetPayloadConverters() { return gConverters; }

void decodeEndian_PBControlPayload(PBContainer* c) {
  switch (c->MessageType()) {
    case kAck:
    case kSolicitRecover:
      if (c->payloadLength != 0)
        GS_TRACE(TRACE_DEBUG) << c << " payload != 0,weird." << endl;
      break;
    case kNack:
      // The received length is passed along so the swap knows how many payload bytes there are.
      pbSwapNackPayloadInPlace(c->PayloadAddr(), c->payloadLength);
      break;
    case kGimeMessage:
    case kPing:
    case kPingResponse:
    case kRecover:
    case kSelectiveARQ:
      pbSwapSequenceListInPlace(c->PayloadAddr(), c->payloadLength);
      break;
    default:
      break;
  }
}

void decodeEndian_PBContainer(PBContainer* c) {
  unsigned int groupNum = c->Group().groupNum;
  // Tested before the kind, so even an ACK or NACK of the name-server group goes to that group's
  // converter, which can call decodeEndian_PBControlPayload for such kinds.
  if (gIsNameServerGroup ? gIsNameServerGroup(groupNum) : groupNum == GroupId::kNsGroupNum) {
    runOrTrace(gConverters.nameServerMessages, c, "name-server group");
    return;
  }
  switch (c->MessageType()) {
    case kMetagroupBroadcast:
      runOrTrace(gConverters.metagroupBroadcast, c, "MG-BCAST");
      break;
    case kMetagroupMessage:
      runOrTrace(gConverters.metagroupMessage, c, "MG-MSG");
      break;
    case kSupplicantBroadcast:
    case kSupplicantMessage:
      runOrTrace(gConverters.supplicantBroadcastOrMessage, c, "SUPP-BCAST/SUPP-MSG");
      break;
    default:
      decodeEndian_PBControlPayload(c);
      break;
  }
}
