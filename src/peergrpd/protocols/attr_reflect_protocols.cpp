/*
 * Carries out two kinds of group change, one replacing a group's attributes and one passing on a
 * source group's state. A request object starts without a group: SetGroup attaches it and
 * overwrites the group names in the proposal, IsProtocolValid then checks it, and BuildMessage or
 * BuildBroadcast puts it on the wire. The proposed attributes belong to the protocol until
 * approval hands them to the group. A reflection instead takes its phases and time limit from the
 * target group and submits itself at the end of its constructor. Both also have a constructor that
 * makes an empty protocol and registers it as the group's executing one.
 */
#include "peergrpd/protocols/attr_reflect_protocols.h"

#include <memory>

#include "peergrpd/daemon/code_level.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/messages/supp_levels.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/protocols/notice_layout.h"
#include "peergrpd/protocols/protocol_counters.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_enums.h"

// ---- attribute change

SChangeAttrProtocol::SChangeAttrProtocol(const SProtocolToken& token, unsigned short phases, unsigned short limit,
                                         Boolean validSrcRef, SGroupAttributes* attributes, SSuppContainer* container)
    : SVProtocol(kProtGroupAttributesChange, nullptr, nullptr, container),
      proposedAttributes(attributes),
      validSrcRefPhasesGiven(validSrcRef) {
  // The base gets no group and no proposer here, so SetGroup has to follow before the
  // group-dependent checks in IsProtocolValid can take effect.
  GS_TRACE_BLOCK("SChangeAttrProtocol::SChangeAttrProtocol(request)");
  ++numberOfSChangeAttrProtocolsConstructed;
  protocolToken = token;
  numPhases = phases;
  timeLimit = limit;
  thisPhase = 1;
  if (TRACEABLE(TRACE_DEBUG))
    WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "Constructed a group attributes change protocol!");
}

// Phase data is zero and there are no attributes yet; SetProposedGroupAttributes supplies them
// later. The group must not be null, because its protocol manager is used at once.
SChangeAttrProtocol::SChangeAttrProtocol(SGroup* group) : SVProtocol(kProtGroupAttributesChange, group, nullptr, nullptr) {
  GS_TRACE_BLOCK("SChangeAttrProtocol::SChangeAttrProtocol(SGroup*)");
  ++numberOfSChangeAttrProtocolsConstructed;
  numPhases = 0;
  thisPhase = 0;
  timeLimit = 0;
  group->ProtocolManager()->SetExecutingProtocol(this);
}

SChangeAttrProtocol::~SChangeAttrProtocol() {
  GS_TRACE_BLOCK("SChangeAttrProtocol::~SChangeAttrProtocol");
  ++numberOfSChangeAttrProtocolsDestructed;
  // Must come before the delete below, since WriteData prints the proposed attributes.
  if (TRACEABLE(TRACE_DEBUG))
    WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "Destructing change attributes protocol");
  delete proposedAttributes;
}

// Makes the proposal carry the group's own identity, so that an approved change cannot rename the
// group or move it to another source. With a null group or no proposal only the pointer is stored
// and the names stay as they were. Attributes supplied after this call do not get the names filled
// in.
void SChangeAttrProtocol::SetGroup(SGroup* group) {
  GS_TRACE_BLOCK("SChangeAttrProtocol::SetGroup");
  myGroup = group;
  if (!group || !proposedAttributes) return;
  // The group's name is the caller's copy.
  std::unique_ptr<SGroupName> name(group->GetGroupName());
  if (name) proposedAttributes->SetGroupName(name.get());
  // And its source group, or none when it has none, whatever the request
  // named.
  SGroupName* source = nullptr;
  // The order of the tests matters: the group is asked for its source name only when it has
  // attributes, and a successful call that yields no name still counts as having no source.
  if (!group->GetGroupAttributes() || !group->GetSourceGroupName(&source) || !source) {
    SGroupName none;
    proposedAttributes->SetSourceGroupName(&none);
  } else {
    proposedAttributes->SetSourceGroupName(source);
  }
  // The returned name is owned here. Deleting is harmless when the pointer is still null, and it
  // also covers a call that reported failure after setting it.
  delete source;
}

// Runs the checks in a fixed order and keeps the first failure in errorCondition: provider client
// levels, this daemon's code level, the source-group mark, then the batch features. Without a
// group these four are skipped. A failure also adds the error bit to state, leaving the other bits
// as they are.
Boolean SChangeAttrProtocol::IsProtocolValid() {
  GS_TRACE_BLOCK("SChangeAttrProtocol::IsProtocolValid");
  bool ok = SVProtocol::IsProtocolValid() && errorCondition == kProtErrNoError;
  if (ok && myGroup) {
    // With no proposal the batch control counts as 0, so the feature check below still has a value
    // to work with.
    unsigned short batch = proposedAttributes ? proposedAttributes->GetBatchControl() : 0;
    if (myGroup->CheckProvidersClientLevel(ourSuppChangeAttrLevel, gkFALSE) > 0) {
      errorCondition = kProtErrBackLevelProviders;
    } else if (!gCodeLevel.WeAreAtLeastThisLevel(static_cast<CodeLevel::ECodeLevel>(ourSuppChangeAttrLevel))) {
      GS_TRACE(TRACE_FYI) << "SChangeAttrProtocol is not supported in CodeLevel "
                          << static_cast<int>(gCodeLevel.GetCodeLevel()) << endl;
      errorCondition = kProtErrNotSupported;
    } else if (proposedAttributes && proposedAttributes->IsSourceGroupGiven() && !validSrcRefPhasesGiven) {
      errorCondition = kProtErrBadAttributes;
    } else {
      // The helper's return value is itself an error condition, so this branch can pass or fail
      // the protocol.
      errorCondition = BatchFeaturesSupported(myGroup, batch);
    }
  }
  if (errorCondition == kProtErrNoError) return gkTRUE;
  state |= kPrStatInError;
  TraceStream& ts = GS_TRACE_STREAM(TRACE_DEBUG) << "Change attributes protocol is in error with ";
  WriteProtocolError(ts);
  ts << endl;
  return gkFALSE;
}

void SChangeAttrProtocol::SetProposedGroupAttributes(SGroupAttributes* attributes) {
  GS_TRACE_BLOCK("SChangeAttrProtocol::SetProposedGroupAttributes");
  // Takes ownership of the new object. The comparison keeps a caller that passes the current
  // pointer back from having it deleted and then stored.
  if (attributes != proposedAttributes) delete proposedAttributes;
  proposedAttributes = attributes;
}

int SChangeAttrProtocol::FlattenSize() {
  GS_TRACE_BLOCK("SChangeAttrProtocol::FlattenSize");
  return proposedAttributes ? proposedAttributes->FlattenSize() : 0;
}

// Writes at addr and returns the position after the data. With no proposal it returns addr
// unchanged, which agrees with the 0 from FlattenSize, so a buffer sized by that method fits.
void* SChangeAttrProtocol::FillAttributeInfo(void* addr) {
  GS_TRACE_BLOCK("SChangeAttrProtocol::FillAttributeInfo");
  return proposedAttributes ? proposedAttributes->Flatten(addr) : addr;
}

TraceStream& SChangeAttrProtocol::WriteData(TraceStream& ts) {
  GS_TRACE_BLOCK("SChangeAttrProtocol::WriteData");
  ts << "SChangeAttrProtocol: ";
  if (proposedAttributes)
    proposedAttributes->WriteData(ts);
  else
    ts << "Group attributes[empty]";
  return SVProtocol::WriteData(ts);
}

void SChangeAttrProtocol::ApprovedPostBroadcast() {
  GS_TRACE_BLOCK("SChangeAttrProtocol::ApprovedPostBroadcast");
  if (myGroup && proposedAttributes) {
    // The group receives the new attributes before the base step, so whatever that step reads from
    // the group is already up to date.
    myGroup->ReplaceGroupAttributes(proposedAttributes);
    SVProtocol::ApprovedPostBroadcast();
    // Ownership has passed to the group, so the pointer is dropped to keep the destructor from
    // deleting attributes in use. It is cleared only after the base step because BuildNotification
    // reads it; clearing it earlier would leave a notice built during that step without
    // attributes.
    proposedAttributes = nullptr;
  } else {
    SVProtocol::ApprovedPostBroadcast();
  }
  if (myGroup) myGroup->ProtocolManager()->IncrApprovedAttributeChange();
}

void SChangeAttrProtocol::RejectedPostBroadcast() {
  GS_TRACE_BLOCK("SChangeAttrProtocol::RejectedPostBroadcast");
  SVProtocol::RejectedPostBroadcast();
  if (myGroup) myGroup->ProtocolManager()->IncrRejectedAttributeChange();
}

int SChangeAttrProtocol::BuildBroadcast() {
  GS_TRACE_BLOCK("SChangeAttrProtocol::BuildBroadcast");
  // The proposal is broadcast only at the start. With numPhases 2, an undecided phase 1 is built
  // here, while phase 2, or a phase 1 already approved or rejected, goes to the base version. With
  // numPhases 1 the message is built here even when the state is decided.
  bool first = numPhases == 1 || (thisPhase == 1 && !IsProtocolApprovedOrRejected());
  if (!first) return SVProtocol::BuildBroadcast();
  if (TRACEABLE(TRACE_FYI)) {
    TraceStream& ts = GS_TRACE_STREAM(TRACE_FYI) << "Build ChangeAttr bcast for " << myGroup->GetNameStr();
    if (proposedAttributes) proposedAttributes->WriteData(ts);
    ts << endl;
  }
  auto mtype = numPhases == 2 ? SDaemonMessage::kFirstPhaseBcastMsg : SDaemonMessage::kOnePhaseBcastMsg;
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(mtype, myGroup, this, protocolToken, proposer);
  daemonMessageSize = daemonMessage->CreateProtocolBcast(kProtGroupAttributesChange,
                                                         SDaemonMessage::kBcastHasChangeAttrInfo, state, 0, 0, 0);
  return daemonMessageSize;
}

int SChangeAttrProtocol::BuildMessage() {
  GS_TRACE_BLOCK("SChangeAttrProtocol::BuildMessage");
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(SDaemonMessage::kChangeAttrRequestMsg, myGroup, this, protocolToken, proposer);
  daemonMessageSize = daemonMessage->CreateChangeAttrRequest(proposedAttributes, numPhases, timeLimit);
  return daemonMessageSize;
}

int SChangeAttrProtocol::ProtocolNotificationType() {
  GS_TRACE_BLOCK("SChangeAttrProtocol::ProtocolNotificationType");
  return SSuppNotice::kSReqTypeAttrChange;
}

int SChangeAttrProtocol::BuildNotification() {
  GS_TRACE_BLOCK("SChangeAttrProtocol::BuildNotification");
  delete suppNotice;
  // Cleared at once so that the early return below cannot leave a pointer to the freed notice.
  suppNotice = nullptr;
  if (!myGroup) return 0;
  ProtocolNoticeLayout l = BaseNoticeLayout(*this);
  // The attributes are included only in a one-phase run or in phase 1. They are marked updated
  // when there is just one phase, and otherwise proposed.
  if (numPhases == 1 || thisPhase == 1) {
    l.fieldsPresent |= SSuppNotice::kSuppNoticeGroupAttributesField;
    l.whatsChanged |= numPhases == 1 ? PEER_GRP_UPDATED_GROUP_ATTRIBUTES : PEER_GRP_PROPOSED_GROUP_ATTRIBUTES;
    AddSourceState(*this, l);
  }
  SSuppNotice::ESSuppNoticeTypes type;
  if (state & kPrStatApproved) {
    type = SSuppNotice::kSNoTypeApproved;
    // An approval during phase 1 of a longer run arrives with the proposed mark set above; it is
    // exchanged for the updated mark so that the notice does not carry both.
    l.whatsChanged &= ~PEER_GRP_PROPOSED_GROUP_ATTRIBUTES;
    l.whatsChanged |= PEER_GRP_UPDATED_GROUP_ATTRIBUTES;
    AddApprovedState(*this, l);
  } else if (state & kPrStatRejected) {
    type = SSuppNotice::kSNoTypeRejected;
    l.whatsChanged |= PEER_GRP_REJECTED_GROUP_ATTRIBUTES;
  } else if (state & kPrStatContinuing) {
    type = SSuppNotice::kSNoTypeNPhase;
    l.whatsChanged |= PEER_GRP_ONGOING_GROUP_ATTRIBUTES;
  } else {
    GS_TRACE(TRACE_ERROR) << "Bad protocol state [" << state << "] trying to generate notifications!" << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("0", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  // Follows the field flag: a notice approved in phase 2 is marked updated but holds no attributes
  // pointer.
  l.attributes = (l.fieldsPresent & SSuppNotice::kSuppNoticeGroupAttributesField) ? proposedAttributes : nullptr;
  AddVoterListFields(l, "collect all list, numberOfVoterInfo=", false);
  suppNotice = MakeProtocolNotification(this, type, SSuppNotice::kSReqTypeAttrChange, l);
  return suppNotice ? suppNotice->GetMessageLength() : 0;
}

// ---- source-state reflection

SReflectionProtocolImpl::SReflectionProtocolImpl(SGroup* target, SGroup* source, SVSuppMember* prop,
                                                 SStateValue* reflectedState)
    : SReflectionProtocol(kProtSourceStateReflection, target, prop, nullptr), sourceGroup(source) {
  GS_TRACE_BLOCK("SReflectionProtocol::SReflectionProtocol(reflection)");
  ++numberOfSReflectionProtocolsConstructed;
  protocolToken = target->GetGroupProtocolToken();
  SGroupAttributes* a = target->GetGroupAttributes();
  // A target without attributes falls back to one phase and no time limit.
  numPhases = a ? a->GetReflectionPhases() : 1;
  timeLimit = a ? a->GetReflectionTimeLimit() : 0;
  thisPhase = 1;
  sourceStateValue = reflectedState ? new SStateValue(*reflectedState) : new SStateValue();
  haveSourceStateValue = gkTRUE;
  if (TRACEABLE(TRACE_DEBUG)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "Constructed a reflection protocol! ");
  // Comes last because the group receives this object here, so token, phases and state value must
  // already be in place.
  target->SubmitReflectionProtocol(this);
}

SReflectionProtocolImpl::SReflectionProtocolImpl(SGroup* group)
    : SReflectionProtocol(kProtSourceStateReflection, group, nullptr, nullptr) {
  GS_TRACE_BLOCK("SReflectionProtocol::SReflectionProtocol(SGroup*)");
  ++numberOfSReflectionProtocolsConstructed;
  numPhases = 0;
  thisPhase = 0;
  timeLimit = 0;
  group->ProtocolManager()->SetExecutingProtocol(this);
}

SReflectionProtocolImpl::~SReflectionProtocolImpl() {
  GS_TRACE_BLOCK("SReflectionProtocol::~SReflectionProtocol");
  ++numberOfSReflectionProtocolsDestructed;
  if (TRACEABLE(TRACE_DEBUG)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "Destructing reflection protocol");
}

void SReflectionProtocolImpl::Execute() {
  GS_TRACE_BLOCK("SReflectionProtocol::Execute");
  // With no providers there is nobody to vote, so a run set up for 2 phases is cut to 1. The state
  // test limits this to a protocol that is not yet collecting votes or in its post-broadcast step,
  // so the phase count does not change midway.
  if (myGroup && myGroup->NumProviders() == 0 && !(state & (kPrStatExecutingPostBroadcast | kPrStatExecutingNeedsVotes))) {
    GS_TRACE(TRACE_DEBUG3) << "In reflection protocol, no group providers, forcing to 1-phase." << endl;
    numPhases = 1;
  }
  SVProtocol::Execute();
}

// Overrides the base version so that nothing is sent; the call is only traced.
void SReflectionProtocolImpl::SendToGL(int) {
  GS_TRACE_BLOCK("SReflectionProtocol::SendToGL");
  GS_TRACE(TRACE_FYI) << "Reflection protocols aren't sent to the GL." << endl;
}

TraceStream& SReflectionProtocolImpl::WriteData(TraceStream& ts) {
  GS_TRACE_BLOCK("SReflectionProtocol::WriteData");
  ts << "SReflectionProtocol: requested by: ";
  return SVProtocol::WriteData(ts);
}

void SReflectionProtocolImpl::ContinuingPostBroadcast() {
  GS_TRACE_BLOCK("SReflectionProtocol::ContinuingPostBroadcast");
  SVProtocol::ContinuingPostBroadcast();
  // The value is needed only up to the end of phase 1. Pointer and flag are reset together so that
  // later phases do not read the freed value.
  if (thisPhase == 1 && haveSourceStateValue) {
    delete sourceStateValue;
    sourceStateValue = nullptr;
    haveSourceStateValue = gkFALSE;
  }
}

void SReflectionProtocolImpl::ApprovedPostBroadcast() {
  GS_TRACE_BLOCK("SReflectionProtocol::ApprovedPostBroadcast");
  SVProtocol::ApprovedPostBroadcast();
  if (myGroup) myGroup->ProtocolManager()->IncrApprovedSourceReflection();
}

void SReflectionProtocolImpl::RejectedPostBroadcast() {
  GS_TRACE_BLOCK("SReflectionProtocol::RejectedPostBroadcast");
  SVProtocol::RejectedPostBroadcast();
  if (myGroup) myGroup->ProtocolManager()->IncrRejectedSourceReflection();
}

// Sends the state value with the phases and limit taken from the target, so it must run while
// sourceStateValue is still held.
int SReflectionProtocolImpl::BuildMessage() {
  GS_TRACE_BLOCK("SReflectionProtocol::BuildMessage");
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(SDaemonMessage::kSourceReflectionMsg, myGroup, this, protocolToken, proposer);
  daemonMessageSize = daemonMessage->CreateStateRequest(sourceStateValue, numPhases, timeLimit);
  return daemonMessageSize;
}

int SReflectionProtocolImpl::ProtocolNotificationType() {
  GS_TRACE_BLOCK("SReflectionProtocol::ProtocolNotificationType");
  return SSuppNotice::kSReqTypeSourceReflection;
}
