/*
 * Holds the data and default behaviour that the protocol kinds share: token, error condition,
 * proposer link, and the values a proposal carries. A protocol starts with its group's token, and
 * IsProtocolValid later compares the two to find out whether the group has moved on. When a
 * protocol is refused, ProtocolIsInvalid tells a local proposer why, cuts the link to it and
 * counts the drop. Setters for values take ownership and raise a flag, and the getters hand out a
 * value only while its flag is set.
 */
#include "peergrpd/protocol/sv_protocol.h"

#include "peergrpd/group/s_group.h"
#include "peergrpd/group/sv_supp_member.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/supp_container.h"
#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/messages/voter_info.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "proto/peer_grp/peer_grp_rc.h"

std::int32_t SVProtocol::numberOfSVProtocolsConstructed = 0;
std::int32_t SVProtocol::numberOfSVProtocolsDestructed = 0;

namespace {
// Goes up by one per protocol and is never reused: the first gets 1, the next 2. A later protocol
// may be allocated at a deleted one's address, but its serial differs.
std::uint64_t gNextProtocolSerial = 1;
}

// 0xfeedbeef does not fit a signed 32-bit integer, so the state level is held as the negative
// number with the same bits. The token is built on first use, so it is ready even for callers that
// run during static initialization.
const SProtocolToken& SVProtocol::fkWildCardProtocolToken() {
  static const SProtocolToken token(65000, static_cast<std::int32_t>(0xfeedbeefu));
  return token;
}

// Takes over request, which the destructor deletes; group and prop are only referenced.
SVProtocol::SVProtocol(ESVProtocolType t, SGroup* group, SVSuppMember* prop, SSuppContainer* request)
    : GSTopObject("SVProtocol_1"),
      type(t),
      myGroup(group),
      proposer(prop),
      originalSuppMessage(request),
      protocolSerial(gNextProtocolSerial++) {
  GS_TRACE_BLOCK("SVProtocol::SVProtocol(ESVProtocolType _type,");
  ++numberOfSVProtocolsConstructed;
  // During construction this virtual call runs the base version, so an override in a derived kind
  // has no effect here. It also stamps the token on votingResults.
  SetProtocolToken(group ? group->protocolToken : fkWildCardProtocolToken());
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Constructed protocol\n";
    // The derived part is not built yet: only the base's data.
    SVProtocol::WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG));
  }
}

SVProtocol::~SVProtocol() {
  GS_TRACE_BLOCK("SVProtocol::~SVProtocol()");
  verify_magic_number("~SVProtocol", __FILE__, __LINE__);
  ++numberOfSVProtocolsDestructed;
  if (TRACEABLE(TRACE_DEBUG)) {
    GS_TRACE(TRACE_DEBUG) << "Destructing protocol";
    SVProtocol::WriteProtocolState(_traceStream);
    _traceStream << endl;
  }
  delete proposedStateValue;
  delete sourceStateValue;
  delete providerMessage;
  if (stickyContainer) {
    // The container is cancelled through the group and not deleted here, so the group must still
    // exist at this point. Without a group there is nothing to cancel and the code counts as
    // success; any other non-zero return ends in the assertion.
    int rc = myGroup ? myGroup->CancelStickyContainer(stickyContainer) : 0;
    if (rc != 0) {
      GS_TRACE(TRACE_FYI) << "Bad return [" << rc << "] canceling sticky submission!" << endl;
      ha_assert("0 == _stickyRC", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
    }
    stickyContainer = nullptr;
  }
  delete daemonMessage;
  delete suppNotice;
  delete originalSuppMessage;
  delete timeOutProtocol;
  delete[] voterInfoList;
  voterInfoList = nullptr;
}

// WriteDataLevel is virtual, so the trace includes the data of the derived kind. A null traceLine
// skips only the first line.
void SVProtocol::Fatal(const char* traceLine, const char* assertion, const char* file, int line) {
  if (traceLine) GS_TRACE(TRACE_ERROR) << traceLine << endl;
  WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  ha_assert(assertion, file, line, HA_BUILD_STAMP, nullptr);
}

void SVProtocol::SetErrorCondition(ESVProtocolErrors e) {
  errorCondition = e;
  state |= kPrStatInError;
}

// This test changes the protocol. An error recorded earlier is kept and the token is not compared
// again; otherwise a mismatch is stored as kProtErrOldSequence, so later calls also answer false.
// A protocol without a group skips the comparison.
Boolean SVProtocol::IsProtocolValid() {
  GS_TRACE_BLOCK("SVProtocol::IsProtocolValid(void)");
  if (errorCondition == kProtErrNoError && myGroup && !myGroup->CompareProtocolTokens(protocolToken))
    errorCondition = kProtErrOldSequence;
  if (errorCondition != kProtErrNoError) {
    state |= kPrStatInError;
    if (TRACEABLE(TRACE_DEBUG)) {
      GS_TRACE(TRACE_DEBUG) << "Protocol is in error with ";
      WriteProtocolError(_traceStream);
      _traceStream << endl;
    }
  }
  return errorCondition == kProtErrNoError;
}

void SVProtocol::ProtocolIsInvalid() {
  GS_TRACE_BLOCK("SVProtocol::ProtocolIsInvalid(void)");
  // A failed proposer gets no notice unless it is being cast out. In either case it is still
  // disowned below and the drop is counted.
  if (proposer && proposer->IsLocalMember() &&
      (!proposer->IsMemberFailed() || proposer->IsMemberBeingCastOut())) {
    // The protocol owns one notice at a time, so the previous one goes first. The new one stays
    // owned after sending and is freed by the next replacement or the destructor.
    delete suppNotice;
    suppNotice = MakeDelayedErrorNotification(
        this, static_cast<SSuppNotice::ESSuppRequestTypes>(ProtocolNotificationType()),
        proposer->GetMemberToken(), SetDelayedError(errorCondition), originalSuppMessage);
    proposer->SendMessage(suppNotice);
  }
  // Must follow the notice, because disowning sets proposer to null.
  if (proposer) DisownProtocol();
  if (myGroup) ++myGroup->numberDroppedProtocols;
}

// Clears the member's pointer to this protocol before its own pointer to the member, so neither
// side keeps a stale link. Calling it again does nothing.
void SVProtocol::DisownProtocol() {
  if (proposer) proposer->ClearLastProtocol(this);
  proposer = nullptr;
}

// Takes ownership of value. The comparison keeps a caller that passes the value already held from
// having it deleted and then stored. GetStateValue and GetStateLength look at newStateValue, not
// at haveStateValue.
void SVProtocol::SetPropStateValue(SStateValue* value) {
  if (proposedStateValue != value) delete proposedStateValue;
  proposedStateValue = value;
  haveStateValue = gkTRUE;
  newStateValue = gkTRUE;
}

void SVProtocol::SetSourceStateValue(SStateValue* value) {
  if (sourceStateValue != value) delete sourceStateValue;
  sourceStateValue = value;
  haveSourceStateValue = gkTRUE;
}

void SVProtocol::SetPBM(SProviderMessage* message) {
  if (providerMessage != message) delete providerMessage;
  providerMessage = message;
  havePBM = gkTRUE;
}

// The tally carries its own copy of the token, and SVote::ApplyVote turns away votes whose token
// differs from it unless they carry the wild card. Changing one without the other would make the
// tally refuse current votes.
void SVProtocol::SetProtocolToken(const SProtocolToken& token) {
  protocolToken = token;
  votingResults.SetProtocolToken(protocolToken);
}

void SVProtocol::StepProtocolToken(int step) {
  protocolToken += step;
  votingResults.SetProtocolToken(protocolToken);
}

// Advances only the protocol's own token; the copy in votingResults keeps its value, unlike in the
// two functions above.
void SVProtocol::CommitProtocolToken(int level, unsigned short sequence) {
  protocolToken.Increment(sequence, level);
}

void SVProtocol::CommitGroupProtocolToken(const SProtocolToken& token) {
  if (myGroup) myGroup->CommitProtocolToken(token);
}

// Kinds that track changing members must override the form they are called with. Reaching either
// base form is fatal and does not return.
void SVProtocol::AppendChangingMember(SProvider*) {
  GS_TRACE_BLOCK("SVProtocol::AppendChangingMember(SProvider* _provider)");
  Fatal("In base SVProtocol::AppendChangingMember[provider]!  Should not be here.",
        "!\"In base SVProtocol::AppendChangingMember[provider]\"", __FILE__, __LINE__);
}

void SVProtocol::AppendChangingMember(SProvider*, ESuppFailureReasons) {
  GS_TRACE_BLOCK("SVProtocol::AppendChangingMember(SProvider* _provider, ESuppFailureReasons _reason)");
  Fatal("In base SVProtocol::AppendChangingMember[provider, reason]!  Should not be here.",
        "!\"In base SVProtocol::AppendChangingMember[provider, reason]\"", __FILE__, __LINE__);
}

// Null once the protocol has been disowned, and for one that never had a proposer.
SProviderId* SVProtocol::GetProposerId() const { return proposer ? proposer->GetProviderId() : nullptr; }

// A value can be held without being new; it then reads as absent here, and its length as 0.
SStateValue* SVProtocol::GetStateValue() const { return newStateValue ? proposedStateValue : nullptr; }

int SVProtocol::GetStateLength() const {
  return newStateValue && proposedStateValue ? static_cast<int>(proposedStateValue->GetSize()) : 0;
}

SStateValue* SVProtocol::GetSourceStateValue() const {
  return haveSourceStateValue ? sourceStateValue : nullptr;
}

int SVProtocol::GetSourceStateLength() const {
  return haveSourceStateValue && sourceStateValue ? static_cast<int>(sourceStateValue->GetSize()) : 0;
}

SProviderMessage* SVProtocol::GetPBM() const { return havePBM ? providerMessage : nullptr; }

int SVProtocol::GetPBMLength() const {
  return havePBM && providerMessage ? static_cast<int>(providerMessage->GetSize()) : 0;
}

// Voters and providers are the same count by default, while notifications go by the group's local
// members. All three are 0 without a group.
int SVProtocol::NumberLocalVoters() { return myGroup ? myGroup->NumLocalProviders() : 0; }
int SVProtocol::NumberLocalProviders() { return myGroup ? myGroup->NumLocalProviders() : 0; }
int SVProtocol::NumberLocalsToBeNotified() { return myGroup ? myGroup->NumLocalMembers() : 0; }

int SVProtocol::OnePhaseSummaryCode() { return PEER_GRP_EXPLICIT_APPROVE; }

// Maps an internal error to the return code the client sees. Several errors share a code: an old
// sequence and a pending protocol both become PEER_GRP_COLLIDE. kProtErrNoError has no case and
// gives PEER_GRP_NOT_OK, so call this only once an error is set.
int SVProtocol::SetDelayedError(int err) {
  switch (err) {
    case kProtErrNoGroup: return PEER_GRP_UNKNOWN_GROUP;
    case kProtErrBadAttributes: return PEER_GRP_BAD_GROUP_ATTRIBUTES;
    case kProtErrDuplicateInstance: return PEER_GRP_DUPLICATE_INSTANCE_NUMBER;
    case kProtErrOldSequence: return PEER_GRP_COLLIDE;
    case kProtErrNoSourceProvider: return PEER_GRP_NO_SOURCE_GROUP_PROVIDER;
    case kProtErrHasPendingProtocol: return PEER_GRP_COLLIDE;
    case kProtErrMismatchedIDs: return PEER_GRP_NOT_A_MEMBER;
    case kProtErrInvalidGroup: return PEER_GRP_INVALID_GROUP;
    case kProtErrJoinerDied: return PEER_GRP_NOT_A_MEMBER;
    case kProtErrNoProvider: return PEER_GRP_UNKNOWN_PROVIDER;
    case kProtErrNotSupported: return PEER_GRP_NOT_SUPPORTED;
    case kProtErrNameTooLong: return PEER_GRP_NAME_TOO_LONG;
    case kProtErrBackLevelProviders: return PEER_GRP_BACKLEVEL_PROVIDERS;
    // A full group is reported to the client as a lack of memory.
    case kProtErrGroupFull: return PEER_GRP_NO_MEMORY;
    default:
      if (TRACEABLE(TRACE_DEBUG))
        GS_TRACE(TRACE_DEBUG) << "Strange protocol error condition given building delayed rc notification:"
                              << err << endl;
      return PEER_GRP_NOT_OK;
  }
}

// Matches one exact reason, although the values are bits. A combination such as process plus node
// gone, 0x10 | 0x40 = 0x50, matches no case and is reported as a provider failure.
int SVProtocol::GetUserLeaveReason(ESuppFailureReasons r) {
  switch (r) {
    case kSuppFailureNone: return PEER_GRP_FAILURE_NONE;
    case kSuppFailureVoluntary:
    // A provider whose adapter is gone is reported as leaving voluntarily, whereas a removed
    // adapter counts as a provider failure.
    case kSuppFailureAdapterGone: return PEER_GRP_VOLUNTARY_LEAVE;
    case kSuppFailureProcess:
    case kSuppFailureAdapterRemoved: return PEER_GRP_PROVIDER_FAILURE;
    case kSuppFailureNodeGone: return PEER_GRP_HOST_FAILURE;
    case kSuppFailureExpulsion: return PEER_GRP_PROVIDER_EXPELLED;
    case kSuppFailureSourceProcess: return PEER_GRP_SOURCE_PROVIDER_LEAVE;
    case kSuppFailureProviderGoodbye: return PEER_GRP_PROVIDER_SAID_GOODBYE;
    // Time-limit, responsiveness and both deactivation reasons also end here: they are traced and
    // sent as a provider failure.
    default:
      GS_TRACE(TRACE_FYI) << "Shouldn't be sending these as leave reasons!" << endl;
      return PEER_GRP_PROVIDER_FAILURE;
  }
}
