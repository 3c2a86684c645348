// Passing the last first-failure id on to the clients before the daemon stops.
#include <unistd.h>

#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/runtime/upper_layer_hooks.h"

namespace {
// Set while a send is under way. Sending and tracing below may lead back here, and the flag ends
// such a nested call.
bool gSending = false;
}

int peergrp_send_ffdc_and_wait(int clear, int usecs) {
  if (gSending) return 0;
  gSending = true;
  {
    // The inner braces end tb before gSending is cleared, so its closing work still runs under the
    // guard.
    TraceBlock tb(TraceLevel(TRACE_BLOCK), "peergrp_send_ffdc_and_wait(int)");
    FFDCID id;
    if (_traceStream.get_ffdc_id(&id)) {
      if (ClientLayerHooks* client = UpperLayers::ClientLayer()) client->send_ffdc_to_clients(&id);
      // Clears the stream's id only; the local copy is still needed for the trace line.
      if (clear) _traceStream.set_ffdc_id(nullptr);
      if (usecs > 0) ::usleep(static_cast<useconds_t>(usecs));
      char text[FFDCID::kLength + 1];
      _traceStream << HA_POS << TraceLevel(TRACE_FYI) << TraceLabel(TraceLabel::kNoLabel)
                   << " FFDC [" << id.text(text) << "] was transmitted to the clients." << endl;
    }
  }
  gSending = false;
  return 0;
}

void peergrp_clear_ffdc_if_exist() { _traceStream.set_ffdc_id(nullptr); }
