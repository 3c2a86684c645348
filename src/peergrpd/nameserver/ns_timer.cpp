/*
 * Ties each timer object to one global pointer in gNS, chosen by the timer's kind. The constructor
 * stores `this` in the slot that slotOf finds, and the destructor finds the same slot through the
 * stored `type` and clears it. In between, main passes the timer to gNS.Timer, which gets the
 * object itself and can tell the kinds apart by `type`. NsDieTimer adds data but registers through
 * the same base constructor.
 */
#include "peergrpd/nameserver/ns_timer.h"

#include <string>

#include "peergrpd/nameserver/ns.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

// Returns the slot's address rather than its content, so the constructor and destructor can both
// test and change it. A value outside the enum falls out of the switch and gives null, which both
// callers check before use.
NsTimer** slotOf(NsTimer::ENsTimer type) {
  switch (type) {
    case NsTimer::kGrovel:
      return &gNS.grovelCallBack;
    case NsTimer::kInserting:
      return &gNS.insertingTimer;
    case NsTimer::kCoronation:
      return &gNS.coronationTimer;
    case NsTimer::kProclaim:
      return &gNS.proclaimCallBack;
    case NsTimer::kDie:
      return &gNS.dieTimer;
    case NsTimer::kUncertain:
      return &gNS.uncertainTimer;
    case NsTimer::kPendingInsert:
      return &gNS.pendingInsertTimer;
  }
  return nullptr;
}

// Must stay in step with slotOf: its text is what the assertions report as the slot in conflict.
const char* slotName(NsTimer::ENsTimer type) {
  switch (type) {
    case NsTimer::kGrovel:
      return "gNS.grovelCallBack";
    case NsTimer::kInserting:
      return "gNS.insertingTimer";
    case NsTimer::kCoronation:
      return "gNS.coronationTimer";
    case NsTimer::kProclaim:
      return "gNS.proclaimCallBack";
    case NsTimer::kDie:
      return "gNS.dieTimer";
    case NsTimer::kUncertain:
      return "gNS.uncertainTimer";
    case NsTimer::kPendingInsert:
      return "gNS.pendingInsertTimer";
  }
  return "?";
}

}  // namespace

NsTimer::NsTimer(ENsTimer t, unsigned long sec, unsigned long usec) : DelayedJob("NsTimer", sec, usec, 1), type(t) {
  GS_TRACE_BLOCK("NsTimer::NsTimer(...) ");
  GS_TRACE(TRACE_DEBUG) << "Constructing " << type << ". Sec=" << sec << ", usec=" << usec << "." << endl;
  NsTimer** slot = slotOf(type);
  // A timer of unknown kind is still constructed, but it is entered in no slot.
  if (!slot) {
    GS_TRACE(TRACE_ERROR) << "unknown NsTimer type " << type << " being constructed." << endl;
    return;
  }
  if (*slot != nullptr) {
    std::string text = std::string("NULL == ") + slotName(type);
    ha_assert(text.c_str(), __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  *slot = this;
}

NsTimer::~NsTimer() {
  GS_TRACE_BLOCK("NsTimer::~NsTimer() ");
  GS_TRACE(TRACE_DEBUG) << "Destructing " << type << "." << endl;
  NsTimer** slot = slotOf(type);
  if (!slot) {
    GS_TRACE(TRACE_ERROR) << "unknown NsTimer type " << type << " being destructed." << endl;
    return;
  }
  // Clearing a slot that holds another timer would lose track of that one, hence the check first.
  if (*slot != this) {
    std::string text = std::string("this == ") + slotName(type);
    ha_assert(text.c_str(), __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  *slot = nullptr;
}

void NsTimer::main() {
  GS_TRACE_BLOCK("NsTimer::main() ");
  gNS.Timer(*this);
}

void NsTimer::trace() { _traceStream << type; }

NsDieTimer::NsDieTimer(ENsTimer t, unsigned long sec, unsigned long usec, const FFDCID* fid, const NodeId& better,
                       const NodeId& mine)
    : NsTimer(t, sec, usec), betterDomId(better), myDomId(mine) {
  GS_TRACE_BLOCK("NsDieTimer::NsDieTimer(...) ");
  reason_fcid.set(fid);
}

NsDieTimer::~NsDieTimer() = default;

TraceStream& operator<<(TraceStream& ts, NsTimer::ENsTimer t) {
  // Indexed by the enum's value, so the order here must follow the enum; 7 or -1 is caught by the
  // range test before the lookup.
  static const char* const names[] = {"kGrovel", "kInserting", "kCoronation", "kProclaim",
                                      "kDie",    "kUncertain", "kPendingInsert"};
  ts << "NsTimer::ENsTimer(" << static_cast<int>(t) << "):";
  if (t < 0 || t > NsTimer::kPendingInsert) return ts << "Undefined NsTimer::ENsTimer";
  return ts << names[t];
}
