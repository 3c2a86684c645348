/*
 * Carries one provider's leave from the client's request to the end of that provider's record. The
 * request form supplies the token, phase count, time limit and leave code that BuildMessage sends
 * on, while the group form makes itself the group's executing protocol. After each broadcast, the
 * matching PostBroadcast method takes the leaver out of the group, runs the base class step and,
 * once the outcome is known, deletes the record. proposer, removedLeaver and the two proposer
 * flags track that record, so removal must come before deletion and neither is done twice.
 */
#include "peergrpd/protocols/leave_protocol.h"

#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/protocols/notice_layout.h"
#include "peergrpd/protocols/protocol_counters.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/integer_count.h"
#include "proto/peer_grp/peer_grp_enums.h"

// The base class gets neither group nor proposer here, only the client's container, so code
// reached from this form has to allow for both being null. The phase counter starts at 1, whereas
// the group form starts at 0.
SLeaveProtocolImpl::SLeaveProtocolImpl(const SProtocolToken& token, unsigned short phases, unsigned short limit,
                                       unsigned int leaveCode, SSuppContainer* container)
    : SLeaveProtocol(kProtLeave, nullptr, nullptr, container) {
  GS_TRACE_BLOCK("SLeaveProtocol::SLeaveProtocol(request)");
  ++numberOfSLeaveProtocolsConstructed;
  SetProtocolToken(token);
  numPhases = phases;
  timeLimit = limit;
  thisPhase = 1;
  proposerLeaveCode = leaveCode;
  if (TRACEABLE(TRACE_DEBUG)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "\nConstructed a leave protocol!");
}

SLeaveProtocolImpl::SLeaveProtocolImpl(SGroup* group) : SLeaveProtocol(kProtLeave, group, nullptr, nullptr) {
  GS_TRACE_BLOCK("SLeaveProtocol::SLeaveProtocol(SGroup*)");
  ++numberOfSLeaveProtocolsConstructed;
  numPhases = 0;
  thisPhase = 0;
  timeLimit = 0;
  if (TRACEABLE(TRACE_DEBUG)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "\nConstructed a leave protocol!");
  // Registration comes last, when the phase fields already hold defined values, because from here
  // on the manager can reach this object.
  group->ProtocolManager()->SetExecutingProtocol(this);
}

SLeaveProtocolImpl::~SLeaveProtocolImpl() {
  GS_TRACE_BLOCK("SLeaveProtocol::~SLeaveProtocol");
  ++numberOfSLeaveProtocolsDestructed;
  // A leaver the group let go of belongs to this protocol until it ends;
  // one ended before its outcome (its group went) takes the leaver along.
  if (removedLeaver && !proposerDeleted) DeleteFailedMembers();
}

// Yields null both for a missing proposer and for one that is not an SProvider, so callers test
// the result before using it.
SProvider* SLeaveProtocolImpl::leaver() const { return dynamic_cast<SProvider*>(proposer); }

TraceStream& SLeaveProtocolImpl::WriteData(TraceStream& ts) {
  GS_TRACE_BLOCK("SLeaveProtocol::WriteData");
  ts << "SLeaveProtocol: requested by: ";
  return SVProtocol::WriteData(ts) << endl;
}

int SLeaveProtocolImpl::NumberLocalsToBeNotified() {
  GS_TRACE_BLOCK("SLeaveProtocol::NumberLocalsToBeNotified");
  int n = myGroup ? myGroup->NumLocalMembers() : 0;
  // In an approved one-phase leave the leaver is taken out of the group before its clients are
  // told, so the group's own count no longer covers it. With three local members of which one
  // leaves, the group reports 2 and this adds the leaver back to give 3.
  if (proposer && proposer->IsLocalMember() && IsProtocolApproved() && numPhases == 1) ++n;
  return n;
}

void SLeaveProtocolImpl::Continuing() {
  GS_TRACE_BLOCK("SLeaveProtocol::Continuing");
  // Once the last provider has left after the first phase, nobody remains to vote in a further
  // phase, so the leave is approved at once instead of continuing.
  if (myGroup && myGroup->NumProviders() == 0) {
    Approved();
    return;
  }
  SVProtocol::Continuing();
}

int SLeaveProtocolImpl::RemoveChangingMembersFromGroup() {
  GS_TRACE_BLOCK("SLeaveProtocol::RemoveChangingMembersFromGroup");
  SProvider* p = leaver();
  if (!p || !myGroup) return 0;
  if (TRACEABLE(TRACE_FYI | 0x800)) {
    TraceStream& ts = GS_TRACE_STREAM(TRACE_FYI | 0x800) << "Group[" << myGroup->GetNameStr() << ",GL="
                                                  << myGroup->GetGLNodeNumber() << "] " << "Leaving:";
    p->WriteShortProviderId(ts);
    ts << endl;
  }
  // A repeated call changes nothing and just reports the present provider count. This lets the
  // removal after phase one and the one at approval share this method.
  if (proposerRemoved) return myGroup->NumProviders();
  p->ProviderLeaving();
  int left = myGroup->RemoveRealProvider(p, gkTRUE);
  proposerRemoved = gkTRUE;
  // From here the record belongs to this protocol. Keeping it apart from proposer means it can
  // still be deleted if proposer is later reset.
  removedLeaver = p;
  return left;
}

// Runs at the outcome and, for a leaver already out of the group, from the destructor as well;
// proposerDeleted keeps the second run from freeing the record again.
void SLeaveProtocolImpl::DeleteFailedMembers() {
  GS_TRACE_BLOCK("SLeaveProtocol::DeleteFailedMembers");
  if (proposerDeleted) return;
  SVSuppMember* p = proposer;
  if (removedLeaver && p != removedLeaver) {
    // No longer the proposer (disowned), still the leaver out of the group.
    p = removedLeaver;
  }
  // Both pointers are cleared and the flag is set before the delete, so nothing reached from the
  // provider's destructor can find the dying record through this protocol or delete it twice.
  proposer = nullptr;
  removedLeaver = nullptr;
  proposerDeleted = gkTRUE;
  delete p;
}

void SLeaveProtocolImpl::ContinuingPostBroadcast() {
  GS_TRACE_BLOCK("SLeaveProtocol::ContinuingPostBroadcast");
  // Read before the base class step and the removal, so the answer reflects the leaver as it stood
  // when the broadcast arrived.
  Boolean local = proposer ? proposer->IsLocalMember() : gkFALSE;
  SVProtocol::ContinuingPostBroadcast();
  if (thisPhase != 1) return;
  RemoveChangingMembersFromGroup();
  if (local && localVotesNeeded > 0) {
    // The leaver does not vote.
    if (--localVotesNeeded == 0) SendVoteToGL();
  }
}

void SLeaveProtocolImpl::ApprovedPostBroadcast() {
  GS_TRACE_BLOCK("SLeaveProtocol::ApprovedPostBroadcast");
  if (numberLeaving <= 0) {
    WriteData(GS_TRACE_STREAM(TRACE_ERROR) << TraceLabel(GS_ERROR_ER)
                                    << "ERROR: In approved leave protocol with no leaving member?!?");
    return;
  }
  // The one-phase leave has no earlier phase in which to remove the leaver, so it happens here,
  // ahead of the base class step, which then sees the membership without it.
  if (numPhases == 1) RemoveChangingMembersFromGroup();
  SVProtocol::ApprovedPostBroadcast();
  // The leaver is out of the group by now, so it is sent the notice directly. This must precede
  // DeleteFailedMembers, which clears proposer and frees the record.
  if (numPhases == 1 && proposer && suppNotice) proposer->SendMessage(suppNotice);
  DeleteFailedMembers();
  if (myGroup) myGroup->ProtocolManager()->IncrApprovedLeaves();
}

void SLeaveProtocolImpl::RejectedPostBroadcast() {
  GS_TRACE_BLOCK("SLeaveProtocol::RejectedPostBroadcast");
  SVProtocol::RejectedPostBroadcast();
  DeleteFailedMembers();
  if (myGroup) myGroup->ProtocolManager()->IncrRejectedLeaves();
}

int SLeaveProtocolImpl::BuildBroadcast() {
  GS_TRACE_BLOCK("SLeaveProtocol::BuildBroadcast");
  // Only the broadcast that opens the leave carries the leave information. In a three-phase leave
  // that is phase 1 while undecided; phases 2 and 3, or a decision already reached in phase 1, use
  // the base class broadcast.
  bool first = numPhases == 1 || (thisPhase == 1 && !IsProtocolApprovedOrRejected());
  if (!first) return SVProtocol::BuildBroadcast();
  auto mtype = numPhases == 1 ? SDaemonMessage::kOnePhaseBcastMsg : SDaemonMessage::kFirstPhaseBcastMsg;
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(mtype, myGroup, this, protocolToken, proposer);
  daemonMessageSize =
      daemonMessage->CreateProtocolBcast(kProtLeave, SDaemonMessage::kBcastHasLeaveInfo, state, numberLeaving, 0, 0);
  return daemonMessageSize;
}

int SLeaveProtocolImpl::BuildMessage() {
  GS_TRACE_BLOCK("SLeaveProtocol::BuildMessage");
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(SDaemonMessage::kLeaveRequestMsg, myGroup, this, protocolToken, proposer);
  daemonMessageSize = daemonMessage->CreateLeaveRequest(proposerLeaveCode, numPhases, timeLimit);
  return daemonMessageSize;
}

int SLeaveProtocolImpl::ProtocolNotificationType() {
  GS_TRACE_BLOCK("SLeaveProtocol::ProtocolNotificationType");
  return SSuppNotice::kSReqTypeLeave;
}

int SLeaveProtocolImpl::BuildNotification() {
  GS_TRACE_BLOCK("SLeaveProtocol::BuildNotification");
  delete suppNotice;
  // Cleared at once so that the early returns below leave no dangling pointer to the deleted
  // notice.
  suppNotice = nullptr;
  if (!myGroup) return 0;
  ProtocolNoticeLayout l = BaseNoticeLayout(*this);
  if (numPhases == 1 || thisPhase == 1) {
    l.fieldsPresent |= SSuppNotice::kSuppNoticeCurrentProvidersField | SSuppNotice::kSuppNoticeChangingProvidersField |
                       SSuppNotice::kSuppNoticeLeaveInfoField | SSuppNotice::kSuppNoticeCurrentGroupStateField;
    AddPhaseMembership(*this, l);
  }
  SSuppNotice::ESSuppNoticeTypes type;
  // The outcome decides the notice type and corrects the membership bits set above. In phase 1 of
  // several, AddPhaseMembership marks the membership as proposed; approval or rejection turns that
  // into updated, while continuing adds the ongoing bit beside it.
  if (state & kPrStatApproved) {
    type = SSuppNotice::kSNoTypeApproved;
    MarkMembershipUpdated(l);
    AddApprovedState(*this, l);
  } else if (state & kPrStatRejected) {
    type = SSuppNotice::kSNoTypeRejected;
    // The leaver left after the first phase; a rejection does not bring it
    // back, whatever rejected it (a voter, a time limit). Telling the members
    // the membership change was rejected would leave them counting a provider
    // that is gone, so every rejection reports the membership as updated.
    MarkMembershipUpdated(l);
  } else if (state & kPrStatContinuing) {
    type = SSuppNotice::kSNoTypeNPhase;
    l.whatsChanged |= PEER_GRP_ONGOING_MEMBERSHIP;
  } else {
    WriteData(GS_TRACE_STREAM(TRACE_ERROR) << TraceLabel(GS_ERROR_ER)
                                    << "ERROR: bad protocol state trying to generate notifications!");
    return 0;
  }
  l.currProvsCount = myGroup->NumProviders();
  l.changingProvsCount = numberLeaving;
  l.leaveInfoCount = numberLeaving;
  AddVoterListFields(l, "collect all list, numberOfVoterInfo=", true);
  suppNotice = MakeProtocolNotification(this, type, SSuppNotice::kSReqTypeLeave, l);
  return suppNotice ? suppNotice->GetMessageLength() : 0;
}

void* SLeaveProtocolImpl::FillChangingProviders(int num, int numLen, void* addr, int external) {
  GS_TRACE_BLOCK("SLeaveProtocol::FillChangingProviders");
  if (num != numberLeaving)
    WriteData(GS_TRACE_STREAM(TRACE_ERROR) << TraceLabel(GS_ERROR_ER) << "\nERROR: leaving provider count == " << numberLeaving
                                    << " but input count == " << num);
  // The protocol's own count is written even when the caller's differs, since exactly one id
  // follows it. With no proposer left, a default-constructed id fills the place, so the layout
  // keeps its shape.
  addr = StoreIntegerCount(numLen, numberLeaving, addr);
  SProviderId none;
  SProviderId* id = proposer ? proposer->GetProviderId() : &none;
  return FlattenId(*id, addr, external);
}

// The count goes to addr1 and the reason and code go one after the other to addr2, so the two
// areas need not adjoin. The returned address is where the next data goes. A count mismatch raises
// an assertion here, while the notification form only logs it.
void* SLeaveProtocolImpl::FillLeaveInfo(int count, int lenCount, int lenReason, int lenCode, int, void* addr1,
                                        void* addr2) {
  GS_TRACE_BLOCK("SLeaveProtocol::FillLeaveInfo(daemon message)");
  if (count != numberLeaving) {
    GS_TRACE(TRACE_ERROR) << "Leaving provider count == " << numberLeaving << " but input count == " << count << endl;
    ha_assert("_count == numberLeaving", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  StoreIntegerCount(lenCount, numberLeaving, addr1);
  void* at = StoreIntegerCount(lenReason, PEER_GRP_VOLUNTARY_LEAVE, addr2);
  return StoreIntegerCount(lenCode, static_cast<int>(proposerLeaveCode), at);
}

void* SLeaveProtocolImpl::FillLeaveInfo(int count, int lenReason, int lenCode, void* addr1) {
  GS_TRACE_BLOCK("SLeaveProtocol::FillLeaveInfo(notification)");
  if (count != numberLeaving)
    WriteData(GS_TRACE_STREAM(TRACE_ERROR) << TraceLabel(GS_ERROR_ER) << "\nERROR: leaving provider count == " << numberLeaving
                                    << " but input count == " << count);
  void* at = StoreIntegerCount(lenReason, PEER_GRP_VOLUNTARY_LEAVE, addr1);
  return StoreIntegerCount(lenCode, static_cast<int>(proposerLeaveCode), at);
}
