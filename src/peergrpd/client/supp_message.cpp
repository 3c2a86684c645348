/*
 * Carries one client request from the socket to its handler: the job keeps the header and body
 * until it runs, then decodes the body and passes the result to DispatchRequest. While it waits,
 * job and client refer to each other. The constructor announces the job to the client, and either
 * main or the destructor reports it done, whichever comes first. A null client pointer means that
 * link has ended.
 */
#include "peergrpd/client/supp_message.h"

#include <algorithm>
#include <memory>

#include "peergrpd/client/client_notice_builders.h"
#include "peergrpd/client/local_supplicant.h"
#include "peergrpd/client/user_shares.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_group_adapt_mbr.h"
#include "peergrpd/group/s_group_host_mbr.h"
#include "peergrpd/group/sv_supp_member.h"
#include "peergrpd/messages/protocol_token.h"
#include "peergrpd/messages/provider_id.h"
#include "peergrpd/protocol/s_vote.h"
#include "peergrpd/protocol/supp_container.h"
#include "peergrpd/protocols/attr_reflect_protocols.h"
#include "peergrpd/protocols/expel_protocol.h"
#include "peergrpd/protocols/leave_protocol.h"
#include "peergrpd/protocols/value_protocols.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/member_name.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_names.h"
#include "proto/peer_grp/peer_grp_rc.h"
#include "proto/peer_grp/request_bodies.h"
#include "proto/peer_grp/wire_status.h"

int SSuppMessage::numberOfSSuppMessagesConstructed = 0;
int SSuppMessage::numberOfSSuppMessagesDestructed = 0;



SSuppMessage::SSuppMessage(const cohort_msg_hdr& hdr, std::vector<std::uint8_t> body, SLocalSupplicant* sup)
    : DelayedJob("SSuppMessage", 0, 0, 0), supplicant(sup), msgHdr(hdr), message(std::move(body)) {
  ++numberOfSSuppMessagesConstructed;
  // Tests the member, because body has already been moved from.
  if (!sup || message.empty()) {
    GS_TRACE(TRACE_FYI) << "Creating SSuppMessage with bad information!" << endl;
    WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    ha_assert("(NULL != hdr) && (0 != mlen) && (NULL != message) && (NULL != sup)", __FILE__, __LINE__, HA_BUILD_STAMP,
              nullptr);
  }
  sup->RequestJobQueued(this);
}

SSuppMessage::~SSuppMessage() {
  ++numberOfSSuppMessagesDestructed;
  // Covers a job destroyed before it ran; after main the pointer is null, so the client is not
  // told twice.
  if (supplicant) supplicant->RequestJobDone(this);
}

// Types 1 to 16 pass, 0 and 17 do not; WriteMessageType relies on this before casting to the enum.
bool SSuppMessage::ValidHeader(unsigned short mtype) { return mtype >= 1 && mtype <= 16; }

void SSuppMessage::trace() {
  if (!supplicant) {
    DelayedJob::trace();
    return;
  }
  _traceStream << gsform("%s[%s,%d,ptr=%p,ID=%d]", Name(), supplicant->GetSuppProgName(),
                         static_cast<int>(supplicant->GetPid()), static_cast<void*>(this), static_cast<int>(JobId()));
}

TraceStream& SSuppMessage::WriteMessageType(TraceStream& ts) const {
  ts << " type[";
  if (ValidHeader(msgHdr.type))
    ts << cohort_msg_type_name(static_cast<cohort_msg_type>(msgHdr.type));
  else
    ts << "Unknown message type?!?";
  ts << "]";
  return ts;
}

// Takes the client as an argument because main clears the member before it describes a merge
// request.
TraceStream& SSuppMessage::describe(TraceStream& ts, const SLocalSupplicant* sup) const {
  ts << "SSuppMessage: ";
  WriteMessageType(ts);
  ts << " for supplicant:\n";
  if (sup) sup->WriteData(ts);
  return ts;
}

TraceStream& SSuppMessage::WriteData(TraceStream& ts) const { return describe(ts, supplicant); }

void SSuppMessage::main() {
  SLocalSupplicant* sup = supplicant;
  if (!sup) return;  // the client went before this request ran
  // The client may be deleted by this request (a refused init).
  sup->RequestJobDone(this);
  // The destructor runs after the request and would otherwise call into a client that a refused
  // init has deleted. From here on only the local sup is used.
  supplicant = nullptr;
  // Whatever this request causes counts against its user's log share.
  user_shares::ClientContext ctx(sup->GetConnectedUid());
  if (!ValidHeader(msgHdr.type)) {
    // The socket reads no other type; a job of one would only be traced.
    GS_TRACE(TRACE_FYI) << "Supplicant message of unknown type encountered, type:[" << msgHdr.type << "]" << endl;
    sup->WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
    return;
  }
  CohortRequest req;
  WireStatus st = decode_request(msgHdr.type, message.data(), message.size(), pgwire::kHostOrder, req);
  // A body that fails to decode is only traced: no notice goes to the client from here, and no
  // handler runs.
  if (st != WireStatus::kOk) {
    TraceStream& ts = GS_TRACE_STREAM(TRACE_WARNING) << "Request";
    WriteMessageType(ts) << " of " << static_cast<int>(message.size()) << " bytes does not decode ("
                         << wire_status_name(st) << "); dropped. ";
    sup->WriteId(ts) << endl;
    return;
  }
  // Stops here because DispatchRequest has no branch for a merge.
  if (std::holds_alternative<cohort_merge_msg>(req)) {
    GS_TRACE(TRACE_FYI) << "HandleMerge - not yet implemented!" << endl;
    if (TRACEABLE(TRACE_DEBUG)) describe(GS_TRACE_STREAM(TRACE_DEBUG), sup) << endl;
    return;
  }
  // Must stay the last step: sup may be deleted on return, and a handler that keeps the body moves
  // it out of message.
  DispatchRequest(sup, req, message);
}
