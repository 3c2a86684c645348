/*
 * Extracts the failure id from die and proclaim messages through one shared helper, which checks
 * the sender's level first.
 */
#include "peergrpd/nameserver/ns_msg_ffdc.h"

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

bool take(const FFDCID& id, const PBContainer* c, FFDCID* out, const char* what) {
  // Tested before the copy, so a caller's *out keeps its value on false.
  if (c->DaemonReleaseLevel() < nswire::kFfdcSenderLevel) return false;
  *out = id;
  if (TRACEABLE(TRACE_DEBUG)) {
    // One byte more than kLength leaves room for the terminator.
    char text[FFDCID::kLength + 1];
    GS_TRACE(TRACE_DEBUG) << what << out->text(text) << endl;
  }
  return true;
}

}  // namespace

bool get_FFDC_from_NsDieMsg(const NsDieDomainDieMsg* msg, const PBContainer* c, FFDCID* out) {
  return take(msg->ffdc, c, out, "Received a DomainDie Msg with FFDCID=");
}

bool get_FFDC_from_NsProclaimMsg(const NsProclaimMsg* msg, const PBContainer* c, FFDCID* out) {
  return take(msg->ffdc, c, out, "Received a Proclaim Msg with FFDCID=");
}
