/*
 * Turns message kinds, NACK reasons, ack flags and whole headers into the short text used in
 * traces. Each name lookup returns null for a value it does not know, and the stream operators
 * then print the number instead, so an unexpected byte from the wire still shows up.
 */
#include "peergrpd/broadcast/wire/pb_trace_names.h"

#include <ostream>

#include "peergrpd/runtime/trace_stream.h"

// The switch has no default, which lets a compiler warn when a new kind lacks a name. Callers
// other than the operators below must check for null.
const char* pbMessageTypeName(EPBMessageType t) {
  switch (t) {
    case kAck: return "ACK";
    case kGimeMessage: return "GIME";
    case kMetagroupBroadcast: return "MG-BCAST";
    case kSupplicantBroadcast: return "SUPP-BCAST";
    case kMetagroupMessage: return "MG-MSG";
    case kSupplicantMessage: return "SUPP-MSG";
    case kNack: return "NACK";
    case kPing: return "PING";
    case kPingResponse: return "PING-RSP";
    case kRecover: return "RECOVER";
    case kSelectiveARQ: return "ARQ";
    case kSolicitRecover: return "SOLICIT-RECOVER";
  }
  return nullptr;
}

TraceStream& operator<<(TraceStream& ts, EPBMessageType t) {
  const char* name = pbMessageTypeName(t);
  if (name) return ts << name;
  // The cast matters: streaming t itself would call this operator again without end.
  return ts << "MessageType=" << static_cast<unsigned int>(t);
}

std::ostream& operator<<(std::ostream& os, EPBMessageType t) {
  const char* name = pbMessageTypeName(t);
  if (name) return os << name;
  return os << "MessageType=" << static_cast<unsigned int>(t);
}

const char* pbNackReasonName(EPBNackReasonCodes r) {
  switch (r) {
    case kPBNameServerNack: return "NameServerNack";
    case kPBUnknownDomain: return "UnknownDomain";
    case kPBUnknownGroup: return "UnknownGroup";
    case kPBUnknownMessageType: return "UnknownMessageType";
    case kPBNotGroupLeader: return "NotGroupLeader";
    case kPBUnknownACKFlag: return "UnknownACKFlag";
    case kPBYoureNotInMyGroup: return "YoureNotInMyGroup";
    case kPBImAPotatoe: return "ImAPotatoe";
    // This name and the next keep their kPB prefix in the output, unlike the others, so a search
    // of the traces has to include it.
    case kPBImBacklevel: return "kPBImBacklevel";
    case kPBYouAreBacklevel: return "kPBYouAreBacklevel";
  }
  return nullptr;
}

TraceStream& operator<<(TraceStream& ts, EPBNackReasonCodes r) {
  const char* name = pbNackReasonName(r);
  if (name) return ts << name;
  // Unlike an unknown message kind, an unknown reason is printed as a bare number without a label.
  return ts << static_cast<unsigned int>(r);
}

std::ostream& operator<<(std::ostream& os, EPBNackReasonCodes r) {
  const char* name = pbNackReasonName(r);
  if (name) return os << name;
  return os << static_cast<unsigned int>(r);
}

TraceStream& operator<<(TraceStream& ts, EPBAckFlag f) {
  return ts << "type-" << static_cast<unsigned int>(f);
}

std::ostream& operator<<(std::ostream& os, EPBAckFlag f) {
  return os << "type-" << static_cast<unsigned int>(f);
}

// Works on decoded values rather than on a container, so DecodeEndianness can use it to show a
// header still in the sender's byte order. An unused ack flag is left out.
TraceStream& operator<<(TraceStream& ts, const PBMessageHeader& h) {
  ts << "(D=" << h.domain << " G=" << h.group << " HWM=" << h.sequenceNumber
     << " LWM=" << h.lowWaterMark;
  if (h.ackFlag.ackFlag() != kUnusedAckType) ts << " Type-" << h.ackFlag.ackFlag();
  return ts << " " << h.messageType << ")";
}
