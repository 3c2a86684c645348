/*
 * Runs as a dispatch job that either deletes a failed client or, for a goodbye, passes one
 * provider's token to the client without deleting it here.
 */
#include "peergrpd/client/supp_failure.h"

#include "peergrpd/client/local_supplicant.h"
#include "peergrpd/client/user_shares.h"
#include "peergrpd/runtime/trace_stream.h"

int SSuppFailure::numberOfSSuppFailuresConstructed = 0;
int SSuppFailure::numberOfSSuppFailuresDestructed = 0;

// The token counts only for a goodbye: (sup, false, 7) stores 0.
SSuppFailure::SSuppFailure(SLocalSupplicant* sup, bool byebye, int token)
    : DelayedJob("SSuppFailure", 0, 0, 0), supplicant(sup), goodbye(byebye), goodbyeToken(byebye ? token : 0) {
  ++numberOfSSuppFailuresConstructed;
}

SSuppFailure::~SSuppFailure() { ++numberOfSSuppFailuresDestructed; }

void SSuppFailure::main() {
  // The user id is read while the client still exists, since the failure path deletes it.
  user_shares::ClientContext ctx(supplicant->GetConnectedUid());
  if (!goodbye) {
    if (TRACEABLE(TRACE_DEBUG)) supplicant->WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "Supplicant failed, and is being deleted. ") << endl;
    supplicant->FailureJobRunning();
    delete supplicant;
    // WriteData tests this pointer, so describing the job later skips the deleted client.
    supplicant = nullptr;
    return;
  }
  GS_TRACE(TRACE_FYI) << "Provider with token [" << goodbyeToken << "] saying goodbye." << endl;
  if (TRACEABLE(TRACE_DEBUG)) supplicant->WriteData(GS_TRACE_STREAM(TRACE_DEBUG)) << endl;
  supplicant->ProviderSaidGoodbye(goodbyeToken);
}

TraceStream& SSuppFailure::WriteData(TraceStream& ts) const {
  ts << "SSuppFailure: for supplicant:\n";
  if (supplicant) supplicant->WriteData(ts);
  return ts;
}
