/*
 * Sets up, encodes, traces and counts two kinds of proposal as thin layers over SVProtocol. A
 * proposal constructor stores the token, phase count, time limit and payload in inherited fields,
 * and BuildMessage() later puts them into the request. The group constructor instead starts with
 * zero counts and makes the new object the group's executing protocol. The post-broadcast methods
 * run the base handling first, then bump a counter through the group's protocol manager.
 */
#include "peergrpd/protocols/value_protocols.h"

#include "peergrpd/group/s_group.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/protocols/protocol_counters.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

// ---- state value change

SStateProtocol::SStateProtocol(const SProtocolToken& token, unsigned short phases, unsigned short limit,
                               SStateValue* value, SSuppContainer* container)
    : SVProtocol(kProtStateValueChange, nullptr, nullptr, container) {
  GS_TRACE_BLOCK("SStateProtocol::SStateProtocol(proposal)");
  ++numberOfSStateProtocolsConstructed;
  protocolToken = token;
  numPhases = phases;
  // A proposal starts in phase 1 of numPhases, while the group form below starts at phase 0 of 0.
  thisPhase = 1;
  timeLimit = limit;
  // These flags say which payload the protocol carries: a state value and no provider message.
  // SPBMProtocol sets all three the other way round.
  newStateValue = gkTRUE;
  haveStateValue = gkTRUE;
  proposedStateValue = value;
  havePBM = gkFALSE;
  // Traced last so that WriteData() finds the fields filled in. Called from a constructor, it runs
  // this class's version even when a derived object is being built.
  if (TRACEABLE(TRACE_DEBUG)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "\nConstructed a state change protocol!");
}

SStateProtocol::SStateProtocol(SGroup* group) : SVProtocol(kProtStateValueChange, group, nullptr, nullptr) {
  GS_TRACE_BLOCK("SStateProtocol::SStateProtocol(SGroup*)");
  ++numberOfSStateProtocolsConstructed;
  numPhases = 0;
  thisPhase = 0;
  timeLimit = 0;
  // group must not be null, since it is used here untested. Registering comes after the zeros are
  // stored, so the manager does not receive an object whose counts are unset.
  group->ProtocolManager()->SetExecutingProtocol(this);
}

SStateProtocol::~SStateProtocol() {
  GS_TRACE_BLOCK("SStateProtocol::~SStateProtocol");
  ++numberOfSStateProtocolsDestructed;
  if (TRACEABLE(TRACE_DEBUG)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "Destructing protocol");
}

TraceStream& SStateProtocol::WriteData(TraceStream& ts) {
  GS_TRACE_BLOCK("SStateProtocol::WriteData");
  ts << "SStateProtocol: requested by: ";
  return SVProtocol::WriteData(ts) << endl;
}

void SStateProtocol::ApprovedPostBroadcast() {
  GS_TRACE_BLOCK("SStateProtocol::ApprovedPostBroadcast");
  SVProtocol::ApprovedPostBroadcast();
  // A proposal is constructed with a null group, so myGroup is tested first; without a group the
  // approval is not counted.
  if (myGroup) myGroup->ProtocolManager()->IncrApprovedStateChange();
}

void SStateProtocol::RejectedPostBroadcast() {
  GS_TRACE_BLOCK("SStateProtocol::RejectedPostBroadcast");
  SVProtocol::RejectedPostBroadcast();
  if (myGroup) myGroup->ProtocolManager()->IncrRejectedStateChange();
}

int SStateProtocol::BuildMessage() {
  GS_TRACE_BLOCK("SStateProtocol::BuildMessage(void)");
  // Each call replaces the message of the call before, so a pointer kept to the old one dangles
  // afterwards.
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(SDaemonMessage::kStateRequestMsg, myGroup, this, protocolToken, proposer);
  daemonMessageSize = daemonMessage->CreateStateRequest(proposedStateValue, numPhases, timeLimit);
  return daemonMessageSize;
}

int SStateProtocol::ProtocolNotificationType() {
  GS_TRACE_BLOCK("SStateProtocol::ProtocolNotificationType");
  return SSuppNotice::kSReqTypeStateChange;
}

// ---- provider broadcast message

SPBMProtocol::SPBMProtocol(const SProtocolToken& token, unsigned short phases, unsigned short limit,
                           SProviderMessage* message, SSuppContainer* container)
    : SVProtocol(kProtProviderMessage, nullptr, nullptr, container) {
  GS_TRACE_BLOCK("SPBMProtocol::SPBMProtocol(proposal)");
  ++numberOfSPBMProtocolsConstructed;
  protocolToken = token;
  numPhases = phases;
  thisPhase = 1;
  timeLimit = limit;
  currentDefaultVote = SVote::kSuppVoteNoneGiven;
  newStateValue = gkFALSE;
  haveStateValue = gkFALSE;
  havePBM = gkTRUE;
  // BuildMessage() reads the message later and the destructor below does not free it, so it must
  // still be valid when the request is built.
  providerMessage = message;
  if (TRACEABLE(TRACE_DEBUG)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "\nConstructed a provider message protocol!");
}

SPBMProtocol::SPBMProtocol(SGroup* group) : SVProtocol(kProtProviderMessage, group, nullptr, nullptr) {
  GS_TRACE_BLOCK("SPBMProtocol::SPBMProtocol(SGroup*)");
  ++numberOfSPBMProtocolsConstructed;
  numPhases = 0;
  thisPhase = 0;
  timeLimit = 0;
  currentDefaultVote = SVote::kSuppVoteNoneGiven;
  group->ProtocolManager()->SetExecutingProtocol(this);
}

SPBMProtocol::~SPBMProtocol() {
  GS_TRACE_BLOCK("SPBMProtocol::~SPBMProtocol");
  ++numberOfSPBMProtocolsDestructed;
  if (TRACEABLE(TRACE_DEBUG)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "Destructing protocol");
}

TraceStream& SPBMProtocol::WriteData(TraceStream& ts) {
  GS_TRACE_BLOCK("SPBMProtocol::WriteData");
  ts << "SPBMProtocol: requested by: ";
  return SVProtocol::WriteData(ts) << endl;
}

void SPBMProtocol::ApprovedPostBroadcast() {
  GS_TRACE_BLOCK("SPBMProtocol::ApprovedPostBroadcast");
  SVProtocol::ApprovedPostBroadcast();
  if (myGroup) myGroup->ProtocolManager()->IncrApprovedPBM();
}

void SPBMProtocol::RejectedPostBroadcast() {
  GS_TRACE_BLOCK("SPBMProtocol::RejectedPostBroadcast");
  SVProtocol::RejectedPostBroadcast();
  if (myGroup) myGroup->ProtocolManager()->IncrRejectedPBM();
}

int SPBMProtocol::BuildMessage() {
  GS_TRACE_BLOCK("SPBMProtocol::BuildMessage(void)");
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(SDaemonMessage::kPBMRequestMsg, myGroup, this, protocolToken, proposer);
  // The encoder's size is both kept beside the message and returned, so the two agree after each
  // build.
  daemonMessageSize = daemonMessage->CreatePBMRequest(providerMessage, numPhases, timeLimit);
  return daemonMessageSize;
}

int SPBMProtocol::ProtocolNotificationType() {
  GS_TRACE_BLOCK("SPBMProtocol::ProtocolNotificationType");
  return SSuppNotice::kSReqTypePBM;
}
