/*
 * Passes the end of a deactivate script's process on to the provider that started it. The base
 * constructor registers the record before this class's own part runs, and HandleStatus later makes
 * the call back.
 */
#include "peergrpd/runtime/sig_deact_child.h"

#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

SigDeactChild::SigDeactChild(pid_t pid, DeactScriptOwner* owner)
    : TSigChildren(pid), provider(owner) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "SigDeactChild::SigDeactChild(pid_t      _childPid,");
  GS_TRACE(TRACE_FYI) << "Constructing SigDeactChild for provider ";
  // The provider writes its identity straight into the trace stream, in the middle of the line
  // begun above.
  if (provider) provider->WriteProviderId(_traceStream);
  _traceStream << " with descriptor [" << static_cast<long>(pid) << "]" << endl;
}

SigDeactChild::~SigDeactChild() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "SigDeactChild::~SigDeactChild()");
  if (TRACEABLE(TRACE_DEBUG))
    GS_TRACE(TRACE_DEBUG) << "Destroying SigDeactChild with pid: " << static_cast<long>(childPid)
                          << endl;
}

int SigDeactChild::HandleStatus(int status, void* arg) {
  GS_TRACE(TRACE_FYI) << "Deactivate child (pid [" << static_cast<long>(childPid)
                      << "] finished with status [" << status << "]" << endl;
  // Without a provider the status is only traced and 0 is returned.
  return provider ? provider->DeactivateScriptDone(status, arg) : 0;
}

TraceStream& SigDeactChild::WriteData(TraceStream& ts) {
  return ts << "SigDeactChild[childPid: " << static_cast<long>(childPid) << "]";
}
