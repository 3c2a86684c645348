// The name server's enumerations: its election states, the protocol and the
// broadcast in progress, and their printable names.
#pragma once

#include <cstdint>
#include <iosfwd>

class TraceStream;

struct NsEnums {
  enum ENsState : std::int32_t {
    kUncertain = 0,
    kGrovel = 1,
    kAscend = 2,
    kPendingInsert = 3,
    kInserting = 4,
    kAscending = 5,
    kCertain = 6,
    kBecomeNS = 7,
    kRecoverUncertain = 8,
    kKowtow = 9,
    kTakeOver = 10,
    kRecoverAscend = 11,
    kRecoverAscending = 12,
  };
  enum ENsStateChange : std::int32_t { kEnter = 0, kLeave = 1 };
  enum ENsProtocol : std::int32_t {
    kNoProtocol = 0,
    kInsertProtocol = 1,
    kDeleteProtocol = 2,
    kDieProtocol = 3,
    kTakeOverProtocol = 4,
  };
  enum ENsBroadcast : std::int32_t {
    kNoBcast = 0,
    kInsertPhase1Bcast = 1,
    kCommitBcast = 2,
    kAbortBcast = 3,
    kDeleteBcast = 4,
    kDieBcast = 5,
    kTakeOverPhase1Bcast = 6,
    kTakeOverPhase2Bcast = 7,
    kTakeOverCommitBcast = 8,
  };
  enum ENsDeclareNodeDownFlag : std::int32_t { kDeleteTheNodeNow = 0, kDoNotDeleteTheNodeNow = 1 };
};

// The enumerator names ("kCertain"), or "Undefined NS::ENsState" and the like.
const char* ENsShortName(NsEnums::ENsState s);
const char* ENsShortName(NsEnums::ENsProtocol p);
const char* ENsShortName(NsEnums::ENsBroadcast b);

// "NS::ENsState(6):kCertain" and the like.
TraceStream& operator<<(TraceStream& ts, NsEnums::ENsState s);
TraceStream& operator<<(TraceStream& ts, NsEnums::ENsProtocol p);
TraceStream& operator<<(TraceStream& ts, NsEnums::ENsBroadcast b);
// "kEnter", "kLeave" or "StateChange(<n>)".
TraceStream& operator<<(TraceStream& ts, NsEnums::ENsStateChange c);
std::ostream& operator<<(std::ostream& os, NsEnums::ENsState s);

#include "peergrpd/metagroup/mg_layer.h"
#include "peergrpd/nameserver/wire/ns_msg_format.h"
// "NsMsg::ENsMsgType(P):kProclaim"; "Undefined" after the letter for a value
// that names no message. A letter that is not printable shows as '?': the
// value comes from another daemon and must not shape the trace line.
TraceStream& operator<<(TraceStream& ts, NsMsg::ENsMsgType t);
// "ELookup(1):kProvider"; "Undefined ELookup" for values outside 0..2.
TraceStream& operator<<(TraceStream& ts, ELookup l);
std::ostream& operator<<(std::ostream& os, ELookup l);
