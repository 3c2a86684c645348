/*
 * Holds the life cycle of a group's metagroup state: construction and reset share initialize, and
 * the destructor releases what is still pending. The block owns its parked broadcast, which in
 * turn holds a reference on a message container. It also deletes the two deferred jobs it points
 * to, and those jobs write to the same pointers from their own destructors, so the order of
 * clearing and deleting matters. Two stream operators dump the block for tracing.
 */
#include "peergrpd/metagroup/mg_layer.h"

#include <ostream>

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_trace_names.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

DelayedSupplicantBroadcast::DelayedSupplicantBroadcast(PBContainer* m, EPBAckFlag a)
    : message(m), ackFlag(a) {
  // The messages' container check (sanityCheck) with its texts: it lives in
  // the protocol files, which this record does not include.
  if (!m || !m->MessageBytes()) {
    // The text tells the two failures apart: a missing container names PBContainer, a container
    // without message bytes names PBMessageBuffer.
    GS_TRACE(TRACE_WARNING) << (m ? "PBMessageBuffer:Failed basic sanity check" : "PBContainer:Failed basic sanity check")
                            << endl;
    ha_assert("sanityCheck(m)", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  // MGBcast leaves the caller's reference alone, so the parked record needs one of its own;
  // without it the container could be gone before the broadcast is sent.
  m->IncrementReferenceCount();
}

DelayedSupplicantBroadcast::~DelayedSupplicantBroadcast() {
  if (message) message->DecrementReferenceCount();
}

const char* ELookupName(ELookup l) {
  switch (l) {
    case kNoLookup: return "kNoLookup";
    case kProvider: return "kProvider";
    case kSubscriber: return "kSubscriber";
    case kPersistSubscriber: return "kPersistSubscriber";
  }
  // The enum has a fixed 32-bit underlying type, so a value such as 4 can occur and ends up here.
  return "kUnknownLookup";
}

MGLayer::MGLayer()
    : justCreated(0),
      inRecovery(0),
      deleteSubmitted(0),
      awaitingDeleteDone(0),
      outstandingLookup(0),
      resendLookupOnGLFailure(0),
      performLookupAfterDelete(0) {
  // initialize tests the three pointers before it resets them. It can run on a new object because
  // their default member initializers have already made them null.
  initialize();
}

void MGLayer::initialize() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGLayer::initialize");
  if (delayedDelete) {
    // The job's destructor may still find itself in this field and clear it; the assignment below
    // leaves the field null in either case.
    delete delayedDelete;
    delayedDelete = nullptr;
    GS_TRACE(TRACE_ERROR) << ":delayedDelayed should be 0" << endl;
  }
  justCreated = 1;
  // Together with justCreated this is the flag that starts at 1; the constructor's zeros for both
  // last only until this call.
  resendLookupOnGLFailure = 1;
  inRecovery = 0;
  deleteSubmitted = 0;
  awaitingDeleteDone = 0;
  outstandingLookup = 0;
  performLookupAfterDelete = 0;
  // Deleting the record also gives back its reference on the container, so a reset drops the
  // unsent message.
  if (delayedSupplicantBroadcast) delete delayedSupplicantBroadcast;
  delayedSupplicantBroadcast = nullptr;
  state = 0;
  lastUpdateSequenceNum = SequenceNum(0);
  if (restartJoinProtocol) {
    DelayedJob* job = restartJoinProtocol;
    // The field is emptied before the delete, so the job's destructor finds nothing to clear and
    // does not treat the field as inconsistent.
    restartJoinProtocol = nullptr;
    delete job;
  }
}

MGLayer::~MGLayer() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "MGLayer::~MGLayer");
  if (delayedSupplicantBroadcast) {
    GS_TRACE(TRACE_WEIRD) << "Group deleted while a supplicant protocol is pending" << endl;
    // The broadcast is dropped unsent, and its container reference is released with it.
    delete delayedSupplicantBroadcast;
    delayedSupplicantBroadcast = nullptr;
  }
  if (delayedDelete) {
    GS_TRACE(TRACE_ERROR) << ":delayedDelete should be 0" << endl;
    delete delayedDelete;
    delayedDelete = nullptr;
  }
  if (restartJoinProtocol) {
    GS_TRACE(TRACE_DEBUG)
        << ":Shouldn't have a restart protocol queued when the group is being deleted" << endl;
    DelayedJob* job = restartJoinProtocol;
    restartJoinProtocol = nullptr;
    delete job;
  }
}

TraceStream& operator<<(TraceStream& ts, MGLayer& l) {
  ts << "MGLayer {" << "\n  justCreated=" << static_cast<int>(l.justCreated)
     << "\n  inRecovery=" << static_cast<int>(l.inRecovery)
     << "\n  deleteSubmitted=" << static_cast<int>(l.deleteSubmitted)
     << "\n  awaitingDeleteDone=" << static_cast<int>(l.awaitingDeleteDone)
     << "\n  outstandingLookup=" << static_cast<int>(l.outstandingLookup)
     << "\n  resendLookupOnGLFailure=" << static_cast<int>(l.resendLookupOnGLFailure)
     << "\n  performLookupAfterDelete=" << static_cast<int>(l.performLookupAfterDelete)
     << "\n  lastLookup=" << ELookupName(l.lastLookup) << "\n  delayedSupplicantBroadcast=";
  if (l.delayedSupplicantBroadcast)
    ts << "{\n    message=" << l.delayedSupplicantBroadcast->message << "{\n    ackFlag="
       << l.delayedSupplicantBroadcast->ackFlag;
  else
    ts << "NULL";
  if (l.delayedDelete) {
    ts << "\n  DelayedDelete = ";
    // trace() takes no stream argument, so the job is asked to trace itself rather than being
    // inserted into ts.
    l.delayedDelete->trace();
  } else {
    ts << "\n  No delayedDelete";
  }
  if (l.restartJoinProtocol) {
    ts << "\n restartJoinProtocol = ";
    l.restartJoinProtocol->trace();
  } else {
    ts << "\n  No restartJoinProtocol";
  }
  return ts << "\n  state=" << static_cast<unsigned int>(l.state) << "\n}";
}

// The same dump for a standard stream. Here the restart job's text comes from Describe(), which
// returns a string and so lands in os, while the delayed delete is reported just as present or
// not.
std::ostream& operator<<(std::ostream& os, MGLayer& l) {
  os << "MGLayer {" << "\n  justCreated=" << l.justCreated << "\n  inRecovery=" << l.inRecovery
     << "\n  deleteSubmitted=" << l.deleteSubmitted << "\n  awaitingDeleteDone=" << l.awaitingDeleteDone
     << "\n  outstandingLookup=" << l.outstandingLookup
     << "\n  resendLookupOnGLFailure=" << l.resendLookupOnGLFailure
     << "\n  performLookupAfterDelete=" << l.performLookupAfterDelete
     << "\n  lastLookup=" << ELookupName(l.lastLookup) << "\n  delayedSupplicantBroadcast=";
  if (l.delayedSupplicantBroadcast)
    os << "{\n    message=" << l.delayedSupplicantBroadcast->message << "{\n    ackFlag="
       << l.delayedSupplicantBroadcast->ackFlag;
  else
    os << "NULL";
  os << (l.delayedDelete ? "\n  DelayedDelete" : "\n  No delayedDelete");
  if (l.restartJoinProtocol)
    os << "\n restartJoinProtocol = " << l.restartJoinProtocol->Describe();
  else
    os << "\n  No restartJoinProtocol";
  return os << "\n  state=" << l.state << "\n}";
}
