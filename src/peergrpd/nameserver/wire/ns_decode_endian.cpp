#include "peergrpd/nameserver/wire/ns_decode_endian.h"

#include <set>

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_payload_converters.h"
#include "peergrpd/metagroup/wire/mg_wire_codec.h"
#include "peergrpd/nameserver/wire/ns_msg_format.h"
#include "peergrpd/runtime/byte_order.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

using namespace nswire;

void swap16At(std::uint8_t* p, std::uint32_t length, std::uint32_t at) {
  if (at + 2 > length) return;
  std::uint16_t v = get_u16(p + at, kHostByteOrder);
  put_u16(p + at, swap16(v), kHostByteOrder);
}

void swap32At(std::uint8_t* p, std::uint32_t length, std::uint32_t at) {
  if (at + 4 > length) return;
  std::uint32_t v = get_u32(p + at, kHostByteOrder);
  put_u32(p + at, swap32(v), kHostByteOrder);
}

void swapIdAt(std::uint8_t* p, std::uint32_t length, std::uint32_t at) {
  swap16At(p, length, at);
  swap16At(p, length, at + 2);
}

void traceDetail(const char* text, std::uint32_t a, std::uint32_t b) {
  if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << gsform(text, a, b) << endl;
}

}  // namespace

void nsSwapDumpStateInPlace(std::uint8_t* p, std::uint32_t length) {
  if (length < kBody + kDumpHeaderLength) return;
  std::uint8_t* body = p + kBody;
  const std::uint32_t bodyLength = length - kBody;
  for (std::uint32_t at = 0; at < kDumpHeaderLength; at += 2) swap16At(body, bodyLength, at);
  std::uint16_t count = get_u16(body + kDumpNumberOfGroups, kHostByteOrder);
  std::uint16_t offset = get_u16(body + kDumpFirstGroupOffset, kHostByteOrder);
  std::set<std::uint16_t> visited;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (offset < kDumpHeaderLength || static_cast<std::uint32_t>(offset) + kDumpEntryLength > bodyLength) return;
    // An entry reached twice would be swapped back: stop at a loop.
    if (!visited.insert(offset).second) return;
    for (std::uint32_t at = 0; at < kDumpEntryLength; at += 2) swap16At(body, bodyLength, offset + at);
    offset = get_u16(body + offset + kEntryNextOffset, kHostByteOrder);
  }
}

void nsSwapBodyInPlace(std::uint32_t letter, std::uint8_t* p, std::uint32_t length) {
  switch (letter) {
    case NsMsg::kAbort:
      swap32At(p, length, kAbortType);
      break;
    case NsMsg::kTakeOverCommit:
      swapIdAt(p, length, kCommitSender);
      break;
    case NsMsg::kDelete:
      swapIdAt(p, length, kDeleteGid);
      break;
    case NsMsg::kGrovel:
      swap16At(p, length, kGrovelIncarnation);
      break;
    case NsMsg::kInsertPhase1:
      if (TRACEABLE(TRACE_DEBUG)) GS_TRACE(TRACE_DEBUG) << "should be taken care of by NsMsg::kAbort." << endl;
      break;
    case NsMsg::kLookup:
    case NsMsg::kLookupResponse:
      swap32At(p, length, kLookupType);
      swap16At(p, length, kLookupGL);
      swapIdAt(p, length, kLookupGid);
      swap32At(p, length, kLookupRc);
      break;
    case NsMsg::kMyLeaderIs:
      swapIdAt(p, length, kMliDomain);
      swap16At(p, length, kMliIncarnation);
      swap16At(p, length, kMliSeqNum);
      break;
    case NsMsg::kTakeOverPhase2:
      break;
    case NsMsg::kProclaim:
      swapIdAt(p, length, kProclaimDomain);
      swap16At(p, length, kProclaimSeqNum);
      swap32At(p, length, kProclaimDomainSize);
      break;
    case NsMsg::kDumpStateV1:
      // The metagroup layer's group dump: sender at 4, count at 12, records.
      mgSwapGroupDumpInPlace(p, length);
      break;
    case NsMsg::kTakeOverPhase1:
      swapIdAt(p, length, kTakeOverSender);
      swapIdAt(p, length, kTakeOverNewDomain);
      break;
    case NsMsg::kUpdate:
      swapIdAt(p, length, kUpdateGid);
      swap16At(p, length, kUpdateSeqNum);
      break;
    case NsMsg::kDieDomainDie:
      traceDetail("decode_kDomainDie().payloadLength=%u%.0u", length, 0);
      break;
    case NsMsg::kDumpState:
      nsSwapDumpStateInPlace(p, length);
      break;
    default:
      traceDetail("Fall in to default case: nsMsg->nsMsgType= %u, payloadLength = %u ", letter, length);
      break;
  }
}

void decodeEndian_NSmessages(PBContainer* c) {
  std::uint8_t* p = c->PayloadAddr();
  const std::uint32_t length = c->payloadLength;
  switch (c->MessageType()) {
    case kAck:
    case kGimeMessage:
    case kNack:
    case kPing:
    case kPingResponse:
    case kRecover:
    case kSelectiveARQ:
    case kSolicitRecover:
      decodeEndian_PBControlPayload(c);
      return;
    case kMetagroupBroadcast:
      switch (c->MgMessageHeader()) {
        case kInsertBcastP1:
          if (length == 0) {
            traceDetail("payloadLength = %u%.0u", length, 0);
            return;
          }
          mgSwapInsertP1InPlace(p, length, true);
          return;
        case kInsertCommit:
        case kInsertAbortMG:
        case kGroupDumpMessage:
          if (length != 0) traceDetail(" weird payload is not zero. %u%.0u", length, 0);
          return;
        case kDeleteBcast:
        case kTakeOverBcastP2:
          if (length == 0) {
            traceDetail("payloadLength = %u%.0u", length, 0);
            return;
          }
          mgSwapDeleteInPlace(p, length);
          return;
        default:
          traceDetail("Fall in to default case: mgMessageHeader= %u, payloadLength = %u ", c->MgMessageHeader(),
                      length);
          return;
      }
    case kSupplicantBroadcast:
    case kSupplicantMessage: {
      if (length == 0) {
        traceDetail("payloadLength is zero, so only need to decode header. messageType= %u, payloadLength = %u ",
                    c->MessageType(), length);
        return;
      }
      if (length < 4) return;
      std::uint32_t letter = swap32(get_u32(p, kHostByteOrder));
      put_u32(p, letter, kHostByteOrder);
      nsSwapBodyInPlace(letter, p, length);
      return;
    }
    default:
      traceDetail("falling in default, messageType= %u, payloadLength = %u ", c->MessageType(), length);
      return;
  }
}
