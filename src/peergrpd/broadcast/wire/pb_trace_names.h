// How the broadcast layer's wire vocabulary prints in traces and on standard
// streams.
#pragma once

#include <iosfwd>

#include "peergrpd/broadcast/wire/pb_wire_format.h"

class TraceStream;

// "ACK", "GIME", "MG-BCAST" ...; a kind above 11 as "MessageType=" and its number.
const char* pbMessageTypeName(EPBMessageType t);
TraceStream& operator<<(TraceStream& ts, EPBMessageType t);
std::ostream& operator<<(std::ostream& os, EPBMessageType t);
// "NameServerNack" ...; a reason above 9 as its number (null from the name).
const char* pbNackReasonName(EPBNackReasonCodes r);
TraceStream& operator<<(TraceStream& ts, EPBNackReasonCodes r);
std::ostream& operator<<(std::ostream& os, EPBNackReasonCodes r);
// "type-" and the number.
TraceStream& operator<<(TraceStream& ts, EPBAckFlag f);
std::ostream& operator<<(std::ostream& os, EPBAckFlag f);
// Domain, group, sequence number, low-water mark, ack flag and kind.
TraceStream& operator<<(TraceStream& ts, const PBMessageHeader& h);
