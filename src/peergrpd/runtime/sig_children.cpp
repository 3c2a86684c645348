/*
 * Ties a child record's membership in the dispatch loop's set to its lifetime: the constructor
 * stores the pid and then registers the object, and the destructor withdraws it. The remaining
 * functions write the record as trace text.
 */
#include "peergrpd/runtime/sig_children.h"

#include <ostream>

#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

TSigChildren::TSigChildren(pid_t pid) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "TSigChildren::TSigChildren(pid_t  _childPid)");
  if (pid < 0) {
    GS_TRACE(TRACE_ERROR) << "ERORR: given negative process id [" << static_cast<long>(pid)
                          << "] in TSigChildren constructor." << endl;
    // childPid keeps its initial -1, which makes the destructor skip the removal.
    return;
  }
  childPid = pid;
  GS_TRACE(TRACE_DEBUG) << "Created TSigChildren with descriptor: " << static_cast<long>(pid)
                        << endl;
  // Registration comes last because the set finds a record through its stored pid.
  DispatchControl::SaveInstanceInSigChildrenSet(this);
}

TSigChildren::~TSigChildren() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "TSigChildren::~TSigChildren()");
  GS_TRACE(TRACE_DEBUG) << "Destroying TSigChildren with descriptor: "
                        << static_cast<long>(childPid) << endl;
  if (childPid >= 0) DispatchControl::RemoveInstanceFromSigChildrenSet(this);
}

TraceStream& TSigChildren::WriteData(TraceStream& ts) {
  return ts << "TSigChildren[childPid: " << static_cast<long>(childPid) << "]";
}

TraceStream& TSigChildren::WriteDataLevel(TraceStream& ts, const TraceLevel& level) {
  TraceLevel saved;
  // The stream's own level is put back after the virtual WriteData call, so the change covers this
  // record alone.
  ts >> saved;
  ts << level;
  WriteData(ts);
  ts << saved;
  return ts;
}

TraceStream& operator<<(TraceStream& ts, TSigChildren& c) { return c.WriteData(ts); }

std::ostream& operator<<(std::ostream& os, TSigChildren& c) {
  _traceStream << HA_POS;
  c.WriteData(_traceStream);
  return os;
}
