/*
 * Each run calls PBPrmRetry and then reschedules itself, so a failed retry is traced and followed
 * by another one interval later.
 */
#include "peergrpd/broadcast/pb_redrive_timer.h"

#include "peergrpd/broadcast/prm/pb_prm.h"
#include "peergrpd/runtime/trace_stream.h"

PBRedrivePrmTimer::PBRedrivePrmTimer() : DelayedJob("PBRedrivePrmTimer", kIntervalSecs, 0, 0) {}

void PBRedrivePrmTimer::main() {
  if (TRACEABLE(TRACE_DEBUG)) {
    // Asked for only when debug tracing is on, as the count serves nothing but the trace.
    int n = PBPrmWaiting();
    if (n > 0)
      GS_TRACE(TRACE_DEBUG) << n << " PRM messages are pending to be sent." << endl;
    else
      GS_TRACE(TRACE_DEBUG) << "No PRM message is pending to be sent." << endl;
  }
  int rc = PBPrmRetry();
  if (rc != 0 && TRACEABLE(TRACE_WARNING)) {
    int err = PBPrmErrno();
    GS_TRACE(TRACE_WARNING) << "PrmRetry() failed with rc = " << rc << ", PrmErrno = " << err << "("
                            << PBPrmStrerror(err) << ")" << endl;
  }
  reschedule(kIntervalSecs, 0);
}
