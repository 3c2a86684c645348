// The builders of the daemon messages: request bodies, protocol broadcasts
// and vote submissions, each laid out in the level the message is stamped
// with (2 up to code level 13, else 3). Each computes its payload length
// first, makes the container of exactly that length (unwritten bytes are
// zero) and writes the body behind the header copy.
#include <cstring>

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/broadcast/wire/pb_wire_format.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_attributes_format.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/messages/id_record_codec.h"
#include "peergrpd/messages/msg_format.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/messages/voter_list_codec.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_enums.h"

namespace {

std::uint32_t A4(std::uint32_t n) { return hf::align4(n); }

// The builders never make a message beyond one container: a longer body
// would reach the container's own check (length <= kPBPayloadLength) and
// stop the daemon. The operation is refused instead (return 0), and its
// caller decides what follows.
bool FitsContainer(std::uint32_t length, const char* what) {
  // A body of exactly kPBPayloadLength still fits. Callers test before NewPayload, so a refused
  // message gets no new payload, though its type may already be set.
  if (length <= kPBPayloadLength) return true;
  GS_TRACE(TRACE_ERROR) << "Cannot build " << what << " of " << length << " bytes: a message holds at most "
                        << kPBPayloadLength << "." << endl;
  return false;
}

// Rounds the offset from base, not the address itself, so the write position moves by the same
// padding that A4 added to the computed length. With p at base + 61 the result is base + 64.
std::uint8_t* AlignPtr(std::uint8_t* base, std::uint8_t* p) {
  return base + A4(static_cast<std::uint32_t>(p - base));
}

void WriteControl(std::uint8_t* at, unsigned short phases, unsigned short timeLimit) {
  hf::wr16(at + msgwire::kCtlPhases, phases);
  hf::wr16(at + msgwire::kCtlTimeLimit, timeLimit);
}

}  // namespace

namespace {
// Level-3 layouts, the larger: the broadcast's fixed part, the group's
// attributes and two counts, and the two state values at their longest.
constexpr std::uint32_t kBcastFixed3 = 60;
// A 4-byte length followed by up to 256 bytes of value.
constexpr std::uint32_t kLongestValue = 4 + 256;
}  // namespace

// Bounds the current and the changing providers together, because a membership broadcast carries
// both lists. The 8 taken off is the two 4-byte counts, and the two longest values leave room for
// the current state and a proposed one. The division by the 8-byte id record rounds down, so a
// partial record is not counted.
int SDaemonMessage::MaxGroupProviders() {
  std::uint32_t room = kPBPayloadLength - kBcastFixed3 - attrwire::kInternal2Size - 8 - 2 * kLongestValue;
  return static_cast<int>(room / 8);
}

// Leaves room for the 4-byte count in front of the leave records and for one state value of the
// longest size. The remainder is divided by the record size, rounding down.
int SDaemonMessage::MaxFailuresPerBroadcast() {
  std::uint32_t room = kPBPayloadLength - kBcastFixed3 - 4 - kLongestValue;
  return static_cast<int>(room / msgwire::kBcastLeaveRecordSize);
}


namespace {
// The fixed part already contains one id, hence count - 1, and count must be at least 1. For
// layout 3, three targets and a 5-byte flag the length is 96 + 16 + 8 = 120.
std::uint32_t ExpelRequestLength(int layout, int count, std::uint32_t flagLen) {
  return A4((layout == 3 ? 96u : 88u) + 8u * static_cast<std::uint32_t>(count - 1) + A4(flagLen));
}
}  // namespace

// Lets a caller ask beforehand, with the same formula CreateExpelRequest uses. A count below 1 is
// refused here, whereas the builder raises it to 1.
bool SDaemonMessage::ExpelRequestFits(int count, std::uint32_t flagLength) {
  return count >= 1 && ExpelRequestLength(WriteLayout(), count, flagLength) <= kPBPayloadLength;
}

// The length does not depend on whether attributes are given: with a null pointer the attribute
// area stays zero.
int SDaemonMessage::CreateJoinRequest(SGroupAttributes* attributes) {
  type = kJoinRequestMsg;
  std::uint32_t h = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(Layout()));
  std::uint32_t n = h + attrwire::kInternal2Size;
  std::uint8_t* p = NewPayload(n, PEER_GRP_JOIN, gkTRUE);
  if (attributes) attributes->Flatten(p + h);
  return static_cast<int>(n);
}

// A voluntary leave is written as a list of records with exactly one entry, so the count is fixed
// at 1 and the total length depends on the layout alone.
int SDaemonMessage::CreateLeaveRequest(unsigned int leaveCode, unsigned short phases, unsigned short timeLimit) {
  type = kLeaveRequestMsg;
  int layout = Layout();
  std::uint32_t h = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  std::uint32_t n = layout == 3 ? 92 : 84;
  std::uint8_t* p = NewPayload(n, PEER_GRP_LEAVE, gkTRUE);
  std::uint8_t* b = p + h;
  WriteControl(b, phases, timeLimit);
  hf::wr32(b + msgwire::kLeaveCount, 1);
  std::uint8_t* rec = b + msgwire::kLeaveRecords;
  hf::wr32(rec + msgwire::kLeaveRecReason, SVProtocol::kSuppFailureVoluntary);
  hf::wr32(rec + msgwire::kLeaveRecCode, leaveCode);
  // The leaver is the proposer itself. Its id is copied from the header of this same payload,
  // where it is already in the 8-byte wire form, so this must come after NewPayload.
  std::memcpy(rec + msgwire::kLeaveRecId, p + msgwire::ProposerAt(layout), idwire::kProviderId2Size);
  return static_cast<int>(n);
}

int SDaemonMessage::CreateExpelRequest(int count, unsigned short phases, unsigned short timeLimit, unsigned int,
                                       SProviderId* targets, unsigned short deactPhase, STSuppNames* deactFlag) {
  type = kExpelRequestMsg;
  int layout = Layout();
  // At least one target is always written, so targets must hold at least one id even when the
  // caller passes 0.
  if (count < 1) count = 1;
  std::uint32_t h = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  std::uint32_t flagLen = deactFlag ? deactFlag->GetSize() : 0;
  std::uint32_t n = ExpelRequestLength(layout, count, flagLen);
  if (!FitsContainer(n, "an expel request")) return 0;
  std::uint8_t* p = NewPayload(n, PEER_GRP_EXPEL, gkTRUE);
  std::uint8_t* b = p + h;
  WriteControl(b, phases, timeLimit);
  hf::wr32(b + msgwire::kExpelDeactPhase, deactPhase);
  // The unpadded length is stored. A 5-byte flag is recorded as 5 but takes 8 bytes of the
  // payload, the last three staying zero.
  hf::wr32(b + msgwire::kExpelFlagLength, flagLen);
  hf::wr32(b + msgwire::kExpelCount, static_cast<std::uint32_t>(count));
  std::uint8_t* ids = b + msgwire::kExpelIds;
  for (int i = 0; i < count; ++i) idwire::WriteProviderId2(targets[i], ids + 8 * i);
  // The flag bytes start right after the last id, so their place depends on count: with three
  // targets they begin 24 bytes into the id area.
  if (flagLen) deactFlag->FlattenBytes(reinterpret_cast<char*>(ids + 8 * count));
  return static_cast<int>(n);
}

// Each failure pairs why[i] with failedProvs[i], so both arrays need numFailures entries. A
// negative number is treated as 0 and gives a message with an empty list.
int SDaemonMessage::CreateFailureRequest(int numFailures, int* why, SProviderId* failedProvs) {
  type = kFailingProviderMsg;
  int layout = Layout();
  if (numFailures < 0) numFailures = 0;
  std::uint32_t h = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  // Each record takes 12 bytes, a 4-byte reason and an 8-byte id, and this must agree with
  // kFailRecordSize, the step used when writing. Three failures in layout 3 give 68 + 36 = 104.
  std::uint32_t n = (layout == 3 ? 68u : 60u) + 12u * static_cast<std::uint32_t>(numFailures);
  if (!FitsContainer(n, "a failure request")) return 0;
  std::uint8_t* p = NewPayload(n, PEER_GRP_FAILURE_LEAVE, gkTRUE);
  std::uint8_t* b = p + h;
  hf::wr32(b + msgwire::kFailCount, static_cast<std::uint32_t>(numFailures));
  for (int i = 0; i < numFailures; ++i) {
    std::uint8_t* rec = b + msgwire::kFailRecords + msgwire::kFailRecordSize * i;
    hf::wri32(rec + msgwire::kFailRecReason, why[i]);
    idwire::WriteProviderId2(failedProvs[i], rec + msgwire::kFailRecId);
  }
  return static_cast<int>(n);
}

namespace {
// Common body of the state and provider-message requests, which differ only in message type and
// request code; make supplies the payload with the right code. A null or empty value gives length
// 0 and no value bytes. A 5-byte value in layout 3 makes 80 + 8 = 88 bytes, with 5 stored as the
// length.
int ValueRequest(SDaemonMessage* m, std::uint8_t* (*make)(SDaemonMessage*, std::uint32_t), const STSuppNames* v,
                 unsigned short phases, unsigned short timeLimit, std::uint32_t h, int layout) {
  std::uint32_t len = v ? v->GetSize() : 0;
  std::uint32_t n = (layout == 3 ? 80u : 72u) + A4(len);
  std::uint8_t* p = make(m, n);
  std::uint8_t* b = p + h;
  WriteControl(b, phases, timeLimit);
  hf::wr32(b + msgwire::kValueLength, len);
  if (len) v->FlattenBytes(reinterpret_cast<char*>(b + msgwire::kValueBytes));
  return static_cast<int>(n);
}
}  // namespace

// Static functions with the signature ValueRequest expects for make. Each one fixes the request
// code handed to NewPayload, so ValueRequest needs no knowledge of it.
class SDaemonMessageBuilder {
 public:
  static std::uint8_t* State(SDaemonMessage* m, std::uint32_t n) {
    return m->NewPayload(n, PEER_GRP_STATE_VALUE_CHANGE, gkTRUE);
  }
  static std::uint8_t* Pbm(SDaemonMessage* m, std::uint32_t n) {
    return m->NewPayload(n, PEER_GRP_PROVIDER_MESSAGE, gkTRUE);
  }
};

// A source reflection must have its type set before this call; any other type is overwritten with
// kStateRequestMsg.
int SDaemonMessage::CreateStateRequest(SStateValue* state, unsigned short phases, unsigned short timeLimit) {
  // The source reflection protocol builds on a kSourceReflectionMsg.
  if (type != kSourceReflectionMsg) type = kStateRequestMsg;
  int layout = Layout();
  return ValueRequest(this, &SDaemonMessageBuilder::State, state, phases, timeLimit,
                      static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout)), layout);
}

// Unlike CreateStateRequest, this replaces the type whatever it was before.
int SDaemonMessage::CreatePBMRequest(SProviderMessage* pbm, unsigned short phases, unsigned short timeLimit) {
  type = kPBMRequestMsg;
  int layout = Layout();
  return ValueRequest(this, &SDaemonMessageBuilder::Pbm, pbm, phases, timeLimit,
                      static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout)), layout);
}

int SDaemonMessage::CreateChangeAttrRequest(SGroupAttributes* attributes, unsigned short phases,
                                            unsigned short timeLimit) {
  type = kChangeAttrRequestMsg;
  int layout = Layout();
  std::uint32_t h = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  std::uint32_t n = layout == 3 ? 220 : 212;
  std::uint8_t* p = NewPayload(n, PEER_GRP_GROUP_ATTRIBUTE_CHANGE, gkTRUE);
  std::uint8_t* b = p + h;
  WriteControl(b, phases, timeLimit);
  if (attributes) {
    // Flatten has to fill this whole buffer, since it starts uninitialized and all of it is copied
    // into the message. Without attributes the copy is skipped and that area stays zero.
    std::uint8_t flat[attrwire::kInternal2Size];
    attributes->Flatten(flat);
    std::memcpy(b + msgwire::kChangeAttr, flat, sizeof flat);
  }
  return static_cast<int>(n);
}

// The message is the request header alone, with request code 0 and no body.
int SDaemonMessage::CreatePrimeRequest() {
  type = kPrimeRequestMsg;
  std::uint32_t n = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(Layout()));
  NewPayload(n, 0, gkFALSE);
  return static_cast<int>(n);
}

int SDaemonMessage::CreateAnnouncementRequest(int why) {
  type = kAnnouncementRequestMsg;
  int layout = Layout();
  std::uint32_t h = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  std::uint32_t n = layout == 3 ? 36 : 32;
  std::uint8_t* p = NewPayload(n, 0, gkFALSE);
  hf::wri32(p + h + msgwire::kAnnounceReason, why);
  return static_cast<int>(n);
}

// Builds the vote and also sends it through the group, so the caller gets a message that has
// already gone out. The optional parts are counted first and then written in the same order: state
// value, provider message, failure votes, voter lists. A change to one pass needs the same change
// in the other. When the vote does not fit, 0 is returned before anything is sent or the
// protocol's voter list is cleared.
int SDaemonMessage::CreateVoteSubmission(SVote::ESuppVoteValue vote, SVote::ESuppVoteValue defVote, int numVoters,
                                         SStateValue* state, SProviderMessage* pbm, int numFailures,
                                         SVote::ESuppVoteValue* failureVotes, SProviderId* failedProvs) {
  type = kVoteSubmissionMsg;
  int layout = Layout();
  std::uint32_t h = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  // The normal vote is always flagged; the other bits name the optional parts that follow the
  // fixed fields.
  int contents = kVoteHasNormal;
  if (state) contents |= kVoteHasStateValue;
  if (pbm) contents |= kVoteHasPBM;
  if (numFailures >= 1) contents |= kVoteHasFailures;
  if (numFailures < 0) numFailures = 0;
  std::uint32_t n = (layout == 3 ? 56u : 52u);
  // Each value costs a 4-byte length plus its padded bytes. In layout 3 a 5-byte state and two
  // failures make 56 + 12 + 24 = 92.
  if (state) n += 4 + A4(state->GetSize());
  if (pbm) n += 4 + A4(pbm->GetSize());
  n += 12u * static_cast<std::uint32_t>(numFailures);
  unsigned short batch = myGroup && myGroup->attributes ? myGroup->attributes->GetBatchControl() : 0;
  // Any one of the collect bits is enough to turn the lists on. The protocol is tested too,
  // because it supplies both their length and their contents. The result is kept so that sizing
  // and writing take the same decision.
  bool lists = gCodeLevel.VoteListSupported() && (batch & PEER_GRP_COLLECT_ALL_RESULT) && protocol;
  if (lists) {
    if (batch & PEER_GRP_COLLECT_VOTE_RESULT) contents |= kVoteHasVoteList;
    if (batch & PEER_GRP_COLLECT_MSG_RESULT) contents |= kVoteHasMsgList;
    if (batch & PEER_GRP_COLLECT_STATEVALUE_RESULT) contents |= kVoteHasStateList;
    n += static_cast<std::uint32_t>(protocol->getVoteInfoListLength(batch));
  }
  if (!FitsContainer(n, "a vote submission")) return 0;
  std::uint8_t* p = NewPayload(n, 0, gkFALSE);
  std::uint8_t* b = p + h;
  hf::wri32(b + msgwire::kVoteVoters, numVoters);
  hf::wri32(b + msgwire::kVoteValue, vote);
  hf::wri32(b + msgwire::kVoteDefault, defVote);
  hf::wri32(b + msgwire::kVoteContents, contents);
  hf::wri32(b + msgwire::kVoteFailures, numFailures);
  std::uint8_t* at = b + msgwire::kVoteRest;
  // Flatten returns the end of what it wrote, and rounding that up gives the start of the next
  // part.
  if (state) at = AlignPtr(p, static_cast<std::uint8_t*>(state->Flatten(4, at)));
  if (pbm) at = AlignPtr(p, static_cast<std::uint8_t*>(pbm->Flatten(4, at)));
  for (int i = 0; i < numFailures; ++i) {
    hf::wri32(at, failureVotes[i]);
    idwire::WriteProviderId2(failedProvs[i], at + 4);
    at += msgwire::kVoteFailureRecordSize;
  }
  if (lists) {
    // The lists come last, so the write position is not needed afterwards.
    WriteVoterInfoList(protocol, batch, at);
  }
  if (myGroup) myGroup->SendToGL(this, gkFALSE);
  // Cleared only now, after the lists have been copied into the payload and sent.
  if (protocol) protocol->ClearVoterInfoList();
  return static_cast<int>(n);
}

// Submits a vote with only the normal flag set. Voter count, vote value, default vote and failure
// count are left at zero, and the message is sent at once when there is a group.
int SDaemonMessage::CreateVoteSubmission() {
  type = kVoteSubmissionMsg;
  int layout = Layout();
  std::uint32_t h = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  std::uint32_t n = layout == 3 ? 56 : 52;
  std::uint8_t* p = NewPayload(n, 0, gkFALSE);
  hf::wri32(p + h + msgwire::kVoteContents, kVoteHasNormal);
  if (myGroup) myGroup->SendToGL(this, gkFALSE);
  return static_cast<int>(n);
}

// Sizes and writes a broadcast whose sections are chosen by the bits of contents. The protocol
// must be set, as it supplies the phase data and most sections, and a membership section also
// needs the group with its attributes. The message type is not set here and nothing is sent. The
// result is the payload length, or 0 when the body is too long.
int SDaemonMessage::CreateProtocolBcast(int reqType, int contents, int protocolState, int memberCount,
                                        int announceCount, int expelFlagLen) {
  // Expel and leave information exclude each other, membership goes with neither, and an attribute
  // change excludes every other bit within 0x1FF. Membership together with a state value passes,
  // for example.
  bool bad = ((contents & kBcastHasExpelInfo) && (contents & kBcastHasLeaveInfo)) ||
             ((contents & kBcastHasMembership) && (contents & (kBcastHasExpelInfo | kBcastHasLeaveInfo))) ||
             ((contents & kBcastHasChangeAttrInfo) && (contents & ~kBcastHasChangeAttrInfo & 0x1FF));
  if (bad) {
    GS_TRACE(TRACE_ERROR) << "Illegal combination of intended broadcast contents:";
    WriteContentFlag(_traceStream, contents);
    ha_assert("!\"Illegal combination of intended broadcast contents:\"", __FILE__, __LINE__, HA_BUILD_STAMP,
              nullptr);
  }
  int layout = Layout();
  std::uint32_t h = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  SVProtocol* prot = protocol;
  SGroup* g = myGroup;
  if (memberCount < 0) memberCount = 0;
  if (announceCount < 0) announceCount = 0;
  // From here each flagged section adds its length, in the order the sections are written below. A
  // 10-byte state value in layout 3 gives 60 + 12 + 4 = 76.
  std::uint32_t n = layout == 3 ? 60 : 56;
  // Read once and used for the length, the stored count and the fill, so the three agree.
  int providers = g ? g->NumProviders() : 0;
  if (contents & kBcastHasMembership)
    n += A4(148 + 4 + 4 + 8u * static_cast<std::uint32_t>(providers + memberCount)) +
         A4(static_cast<std::uint32_t>(g ? g->GetCurrStateSize() : 0)) + 4;
  if (contents & kBcastHasStateValue) n += A4(static_cast<std::uint32_t>(prot->GetStateLength())) + 4;
  if (contents & kBcastHasPBM) n += A4(static_cast<std::uint32_t>(prot->GetPBMLength())) + 4;
  if (contents & kBcastHasSourceState) n += A4(static_cast<std::uint32_t>(prot->GetSourceStateLength())) + 4;
  if (contents & kBcastHasExpelInfo)
    n += 16 + 8u * static_cast<std::uint32_t>(memberCount) + A4(static_cast<std::uint32_t>(expelFlagLen));
  // Leave and failure information share one section, so it is counted once even if both flags are
  // set; the write below tests the same pair.
  if (contents & (kBcastHasLeaveInfo | kBcastHasFailureInfo)) n += 4 + 16u * static_cast<std::uint32_t>(memberCount);
  if (contents & kBcastHasAnnouncementInfo) n += 4 + 8u * static_cast<std::uint32_t>(announceCount);
  if (contents & kBcastHasChangeAttrInfo) n += static_cast<std::uint32_t>(prot->FlattenSize());
  unsigned short batch = g && g->attributes ? g->attributes->GetBatchControl() : 0;
  bool lists = gCodeLevel.VoteListSupported() && g && g->attributes && (batch & PEER_GRP_COLLECT_ALL_RESULT);
  if (lists) {
    // The list flags are added only when the protocol holds voter entries. This has to happen
    // before contents is stored in the message, and it comes after the combination check, which
    // therefore sees only the caller's bits.
    if (prot->numberOfVoterInfo > 0) {
      if (batch & PEER_GRP_COLLECT_VOTE_RESULT) contents |= kBcastHasVoterList;
      if (batch & PEER_GRP_COLLECT_STATEVALUE_RESULT) contents |= kBcastHasStateValueList;
      if (batch & PEER_GRP_COLLECT_MSG_RESULT) contents |= kBcastHasPBMList;
    }
    n += static_cast<std::uint32_t>(prot->getVoteInfoListLength(batch));
  }
  n = A4(n);
  if (!FitsContainer(n, "a protocol broadcast")) return 0;
  std::uint8_t* p = NewPayload(n, static_cast<std::uint16_t>(SetRequest(reqType)), gkTRUE);
  std::uint8_t* b = p + h;
  hf::wr16(b + msgwire::kBcastPhases, prot->GetNumPhases());
  hf::wr16(b + msgwire::kBcastPhaseNumber, static_cast<std::uint16_t>(prot->GetThisPhase()));
  hf::wr16(b + msgwire::kBcastTimeLimit, prot->GetTimeLimit());
  hf::wri32(b + msgwire::kBcastSummary, prot->GetSummaryCode());
  hf::wri32(b + msgwire::kBcastDefault, prot->GetDefaultVote());
  hf::wri32(b + msgwire::kBcastState, protocolState);
  hf::wri32(b + msgwire::kBcastContents, contents);
  std::uint8_t* at = b + msgwire::kBcastRest;
  if (contents & kBcastHasMembership) {
    // The membership section runs attributes, two counts, current providers, changing providers,
    // current state. Each fill returns the position where the next one starts. With 3 current and
    // 1 changing provider the ids take 32 bytes, and a 10-byte state brings a layout-3 message to
    // 60 + 188 + 16 = 264.
    at = static_cast<std::uint8_t*>(g->attributes->Flatten(at));
    hf::wri32(at, providers);
    hf::wri32(at + 4, memberCount);
    at += 8;
    at = static_cast<std::uint8_t*>(g->FillCurrProviders(providers, 0, at, gkFALSE));
    at = static_cast<std::uint8_t*>(prot->FillChangingProviders(memberCount, 0, at, gkFALSE));
    at = AlignPtr(p, at);
    at = AlignPtr(p, static_cast<std::uint8_t*>(g->FillCurrStateInfo(4, at)));
  }
  // The sections carry no offsets, so their order here is part of the format. Realigning after
  // each one keeps the position in step with the padded lengths summed above.
  if (contents & kBcastHasStateValue) at = AlignPtr(p, static_cast<std::uint8_t*>(prot->FillPropStateInfo(4, at)));
  if (contents & kBcastHasPBM) at = AlignPtr(p, static_cast<std::uint8_t*>(prot->FillPBMInfo(4, at)));
  if (contents & kBcastHasSourceState)
    at = AlignPtr(p, static_cast<std::uint8_t*>(prot->FillSourceStateInfo(4, at)));
  if (contents & kBcastHasExpelInfo)
    at = AlignPtr(p, static_cast<std::uint8_t*>(prot->FillExpelInfo(memberCount, 4, at, 4, at + 4, 4, at + 8,
                                                                     at + 12, gkFALSE)));
  if (contents & (kBcastHasLeaveInfo | kBcastHasFailureInfo))
    at = AlignPtr(p, static_cast<std::uint8_t*>(prot->FillLeaveInfo(memberCount, 4, 4, 4, 8, at, at + 4)));
  if (contents & kBcastHasAnnouncementInfo)
    at = AlignPtr(p, static_cast<std::uint8_t*>(prot->FillAnnouncementInfo(announceCount, 4, at, gkFALSE)));
  if (contents & kBcastHasChangeAttrInfo)
    at = AlignPtr(p, static_cast<std::uint8_t*>(prot->FillAttributeInfo(at)));
  if (lists) {
    // Written last, into the space getVoteInfoListLength reserved for the same batch bits. Unlike
    // the vote submission, this leaves the protocol's voter list in place.
    WriteVoterInfoList(prot, batch, at);
  }
  return static_cast<int>(n);
}
