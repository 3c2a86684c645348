/*
 * Turns the name server's enum values into readable text for traces and streams. The state,
 * protocol and broadcast names come from tables indexed by the enum value, while lookup and
 * message types go through a switch. The stream operators print the number or letter beside the
 * name, so a value without a name can still be told apart in a trace.
 */
#include <ostream>

#include "peergrpd/nameserver/ns_states.h"
#include "peergrpd/runtime/trace_stream.h"

// The table is indexed by the enum's value, so its order must follow the declaration of ENsState;
// a new state needs its name at the same position.
const char* ENsShortName(NsEnums::ENsState s) {
  static const char* const names[] = {"kUncertain",    "kGrovel",  "kAscend",          "kPendingInsert", "kInserting",
                                      "kAscending",    "kCertain", "kBecomeNS",        "kRecoverUncertain",
                                      "kKowtow",       "kTakeOver", "kRecoverAscend", "kRecoverAscending"};
  // Both ends are checked, as a value cast from elsewhere could index outside the table. A state
  // added after kRecoverAscending would read as undefined until this bound moves too.
  if (s < 0 || s > NsEnums::kRecoverAscending) return "Undefined NS::ENsState";
  return names[s];
}

const char* ENsShortName(NsEnums::ENsProtocol p) {
  static const char* const names[] = {"kNoProtocol", "kInsertProtocol", "kDeleteProtocol", "kDieProtocol",
                                      "kTakeOverProtocol"};
  // The bound names the last entry of the table, index 4.
  if (p < 0 || p > NsEnums::kTakeOverProtocol) return "Undefined NS::ENsProtocol";
  return names[p];
}

const char* ENsShortName(NsEnums::ENsBroadcast b) {
  static const char* const names[] = {"kNoBcast",   "kInsertPhase1Bcast",   "kCommitBcast",
                                      "kAbortBcast", "kDeleteBcast",         "kDieBcast",
                                      "kTakeOverPhase1Bcast", "kTakeOverPhase2Bcast", "kTakeOverCommitBcast"};
  // Index 8 is the last valid one here.
  if (b < 0 || b > NsEnums::kTakeOverCommitBcast) return "Undefined NS::ENsBroadcast";
  return names[b];
}

// A state of value 6 prints as "NS::ENsState(6):kCertain".
TraceStream& operator<<(TraceStream& ts, NsEnums::ENsState s) {
  return ts << "NS::ENsState(" << static_cast<int>(s) << "):" << ENsShortName(s);
}

TraceStream& operator<<(TraceStream& ts, NsEnums::ENsProtocol p) {
  return ts << "NS::ENsProtocol(" << static_cast<int>(p) << "):" << ENsShortName(p);
}

TraceStream& operator<<(TraceStream& ts, NsEnums::ENsBroadcast b) {
  return ts << "NS::ENsBroadcast(" << static_cast<int>(b) << "):" << ENsShortName(b);
}

TraceStream& operator<<(TraceStream& ts, NsEnums::ENsStateChange c) {
  if (c == NsEnums::kEnter) return ts << "kEnter";
  if (c == NsEnums::kLeave) return ts << "kLeave";
  return ts << "StateChange(" << static_cast<int>(c) << ")";
}

// Same text as the TraceStream form, for ordinary streams; change the two together.
std::ostream& operator<<(std::ostream& os, NsEnums::ENsState s) {
  return os << "NS::ENsState(" << static_cast<int>(s) << "):" << ENsShortName(s);
}

namespace {
const char* lookupName(ELookup l) {
  switch (l) {
    case kNoLookup:
      return "kNoLookup";
    case kProvider:
      return "kProvider";
    case kSubscriber:
      return "kSubscriber";
    default:
      return "Undefined ELookup";
  }
}
}  // namespace

TraceStream& operator<<(TraceStream& ts, ELookup l) {
  return ts << "ELookup(" << static_cast<unsigned int>(l) << "):" << lookupName(l);
}

std::ostream& operator<<(std::ostream& os, ELookup l) {
  return os << "ELookup(" << static_cast<unsigned int>(l) << "):" << lookupName(l);
}

TraceStream& operator<<(TraceStream& ts, NsMsg::ENsMsgType t) {
  const char* name = "Undefined";
  switch (t) {
    case NsMsg::kLookup: name = "kLookup"; break;
    case NsMsg::kLookupResponse: name = "kLookupResponse"; break;
    case NsMsg::kUpdate: name = "kUpdate"; break;
    case NsMsg::kDelete: name = "kDelete"; break;
    case NsMsg::kProclaim: name = "kProclaim"; break;
    case NsMsg::kGrovel: name = "kGrovel"; break;
    case NsMsg::kMyLeaderIs: name = "kMyLeaderIs"; break;
    case NsMsg::kAbort: name = "kAbort"; break;
    case NsMsg::kInsertPhase1: name = "kInsertPhase1"; break;
    case NsMsg::kDumpStateV1: name = "kDumpStateV1"; break;
    case NsMsg::kDumpState: name = "kDumpState"; break;
    case NsMsg::kDieDomainDie: name = "kDieDomainDie"; break;
    case NsMsg::kTakeOverPhase1: name = "kTakeOverPhase1"; break;
    case NsMsg::kTakeOverPhase2: name = "kTakeOverPhase2"; break;
    case NsMsg::kTakeOverCommit: name = "kTakeOverCommit"; break;
  }
  // Message types are character codes, so the letter is shown as well. Only 32 to 126 are printed
  // as they are; 10 or 200 shows as '?', which keeps control characters out of the trace.
  const std::uint32_t v = t;
  const char letter = v >= 32 && v < 127 ? static_cast<char>(v) : '?';
  return ts << "NsMsg::ENsMsgType(" << letter << "):" << name;
}
