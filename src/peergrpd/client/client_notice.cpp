/*
 * Keeps one notification in two forms, the decoded content and the encoded bytes, with the dirty
 * flag telling whether the bytes still match. Setters change the content and mark it dirty; asking
 * for the address or the length encodes it if needed. For each recipient the caller stores the
 * token first and then takes the bytes, since the next recipient's token overwrites the same
 * buffer. Two mapping functions at the end turn the daemon's notice and request types into the
 * client protocol's numbers.
 */
#include "peergrpd/client/client_notice.h"

#include <utility>

#include "peergrpd/messages/protocol_token.h"
#include "peergrpd/messages/provider_id.h"
#include "peergrpd/runtime/trace_stream.h"

// Constructed minus destructed gives the notices now alive. These are plain integers without
// locking, which relies on the single dispatch thread.
int SClientNotice::numberOfSSuppNoticesConstructed = 0;
int SClientNotice::numberOfSSuppNoticesDestructed = 0;

SClientNotice::SClientNotice(ESSuppNoticeTypes type, ESSuppRequestTypes request, SVProtocol* prot)
    : SSuppNotice(type, request), protocol(prot) {
  ++numberOfSSuppNoticesConstructed;
}

SClientNotice::~SClientNotice() { ++numberOfSSuppNoticesDestructed; }

// Replaces the whole content, including a token stored earlier, so StoreMemberToken has to be
// called again afterwards.
void SClientNotice::SetContent(PeerGrpNotification c) {
  content = std::move(c);
  hasContent = true;
  dirty = true;
}

// Const for callers, yet it may rebuild the mutable buffer. The pointer leads into that buffer, so
// take it again after any change to the notice: a rebuild can move the bytes.
const std::uint8_t* SClientNotice::GetMessageAddress() const {
  if (!hasContent) return nullptr;
  if (dirty) {
    encode_notification_into(content, pgwire::kHostOrder, bytes);
    dirty = false;
  }
  return bytes.data();
}

int SClientNotice::GetMessageLength() const {
  // Asking for the address first forces the encoding; otherwise bytes.size() could be the length
  // of an earlier content, or 0 before the first build.
  if (!GetMessageAddress()) return 0;
  return static_cast<int>(bytes.size());
}

void SClientNotice::StoreMemberToken(int token, const SProviderId* id) {
  // With no content the token is dropped, not kept for later, so SetContent has to come first.
  if (!hasContent) return;
  if (auto* p = std::get_if<ProtocolNotification>(&content)) {
    p->provider_token = token;
    // Only a join that already names a proposer is rewritten; one without a proposer stays
    // without.
    if (id && RequestType() == kSReqTypeJoin && p->proposing_provider) {
      p->proposing_provider = peer_grp_provider_t{static_cast<std::int16_t>(id->GetInst()),
                                                  static_cast<std::int16_t>(id->GetNode())};
      // The in-place patch covers the token alone, so a changed proposer needs a full rebuild.
      // storeEncodedToken then finds the notice dirty and leaves the old bytes alone.
      dirty = true;
    }
    storeEncodedToken(token);
  } else if (auto* a = std::get_if<AnnouncementNotification>(&content)) {
    a->provider_token = token;
    storeEncodedToken(token);
  }
}

void SClientNotice::storeEncodedToken(int token) {
  // Each recipient changes only its token: the bytes already built take it in
  // place rather than being built again.
  if (!dirty && !patch_notification_token(bytes, token, pgwire::kHostOrder)) dirty = true;
}

void SClientNotice::StoreProtocolToken(const SProtocolToken& token) {
  // The content's own kind decides here, not NoticeType(); for another kind nothing changes and
  // the bytes stay valid.
  if (auto* r = std::get_if<ResponsivenessNotification>(&content)) {
    r->protocol_token.sequence_number = token.GetSequence().GetValue();
    r->protocol_token.group_state_level = token.GetLevel();
    dirty = true;
  }
}

bool SClientNotice::ReplaceResponsiveness(const peer_grp_responsiveness_transfer_t& settings) {
  auto* r = std::get_if<ResponsivenessNotification>(&content);
  if (!r) return false;
  r->responsiveness = settings;
  dirty = true;
  return true;
}

TraceStream& SClientNotice::WriteMessageType(TraceStream& ts) const {
  static const char* const kNames[] = {"Responsiveness", "Query",        "DelayedError", "NPhase",
                                       "Approved",       "Rejected",     "Announcement", "Subscription",
                                       "Merge",          "FFDC",         "InitialSetup", "AdapterInfo",
                                       "DeltaAdapterInfo"};
  int t = NoticeType();
  // The table is indexed by the notice type's value, so its order must follow ESSuppNoticeTypes.
  // Values outside 0 to 12 print the fallback text.
  ts << "type[" << (t >= 0 && t < 13 ? kNames[t] : "Unknown message type?!?") << "]";
  return ts;
}

TraceStream& SClientNotice::WriteData(TraceStream& ts) const {
  ts << "Writing for a supplicant notification of ";
  return WriteMessageType(ts);
}

// The two numberings are mapped case by case, so a new notice type needs its own case here or it
// goes out as a merge.
std::int32_t WireNotificationType(int noticeType) {
  switch (noticeType) {
    case SSuppNotice::kSNoTypeResponsiveness: return PEER_GRP_RESPONSIVENESS_NOTIFICATION;
    case SSuppNotice::kSNoTypeQuery: return PEER_GRP_QUERY_NOTIFICATION;
    case SSuppNotice::kSNoTypeDelayedError: return PEER_GRP_DELAYED_ERROR_NOTIFICATION;
    case SSuppNotice::kSNoTypeNPhase: return PEER_GRP_N_PHASE_NOTIFICATION;
    case SSuppNotice::kSNoTypeApproved: return PEER_GRP_APPROVED_NOTIFICATION;
    case SSuppNotice::kSNoTypeRejected: return PEER_GRP_REJECTED_NOTIFICATION;
    case SSuppNotice::kSNoTypeAnnouncement: return PEER_GRP_ANNOUNCEMENT_NOTIFICATION;
    case SSuppNotice::kSNoTypeSubscription: return PEER_GRP_SUBSCRIPTION_NOTIFICATION;
    case SSuppNotice::kSNoTypeMerge: return PEER_GRP_MERGE_NOTIFICATION;
    case SSuppNotice::kSNoTypeFFDC: return PEER_GRP_NOTIFICATION_RESERVED_1;
    case SSuppNotice::kSNoTypeInitialSetup: return PEER_GRP_NOTIFICATION_RESERVED_2;
    case SSuppNotice::kSNoTypeAdapterInfo: return PEER_GRP_NOTIFICATION_RESERVED_3;
    case SSuppNotice::kSNoTypeDeltaAdapterInfo: return PEER_GRP_NOTIFICATION_RESERVED_4;
    case SSuppNotice::kSNoTypeDomainControl: return PEER_GRP_DOMAIN_NOTIFICATION;
    default:
      GS_TRACE(TRACE_ERROR) << "\nERROR: Unknown notification type" << gsform("[%x]", noticeType)
                            << ".  Very depressing." << endl;
      return PEER_GRP_MERGE_NOTIFICATION;
  }
}

// Works like WireNotificationType: an unknown request is traced and goes out as PEER_GRP_MERGE, so
// the caller gets no sign of failure in the result.
std::int32_t WireRequestType(int requestType) {
  switch (requestType) {
    case SSuppNotice::kSReqTypeResponsiveness: return PEER_GRP_RESPONSIVENESS;
    case SSuppNotice::kSReqTypeJoin: return PEER_GRP_JOIN;
    case SSuppNotice::kSReqTypeFailureLeave: return PEER_GRP_FAILURE_LEAVE;
    case SSuppNotice::kSReqTypeLeave: return PEER_GRP_LEAVE;
    case SSuppNotice::kSReqTypeExpel: return PEER_GRP_EXPEL;
    case SSuppNotice::kSReqTypeStateChange: return PEER_GRP_STATE_VALUE_CHANGE;
    case SSuppNotice::kSReqTypePBM: return PEER_GRP_PROVIDER_MESSAGE;
    case SSuppNotice::kSReqTypeCastOut: return PEER_GRP_CAST_OUT;
    case SSuppNotice::kSReqTypeSourceReflection: return PEER_GRP_SOURCE_STATE_REFLECTION;
    case SSuppNotice::kSReqTypeMerge: return PEER_GRP_MERGE;
    case SSuppNotice::kSReqTypeSubscribe: return PEER_GRP_SUBSCRIPTION;
    case SSuppNotice::kSReqTypeAttrChange: return PEER_GRP_GROUP_ATTRIBUTE_CHANGE;
    case SSuppNotice::kSReqTypeInternalReq: return PEER_GRP_INTERNAL_REQUEST;
    default:
      GS_TRACE(TRACE_ERROR) << "\nERROR: Unknown notification request.  Very depressing." << endl;
      return PEER_GRP_MERGE;
  }
}
