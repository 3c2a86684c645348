/*
 * Collects the ids of affected providers in changingMembers, each with a failure reason, and turns
 * that list into daemon messages, local notices and trace output. The constructors set up a single
 * phase with no time limit, and further ids come in through AppendChangingMember, which drops
 * duplicates. The list can go out in slices: ReportChangingProviders writes just the ids added
 * since its previous call and then moves oldChangingCount forward, while a direct
 * FillChangingProviders call writes the whole list. After the broadcast only the approved path is
 * legal; the rejected and continuing ones end in an assertion.
 */
#include "peergrpd/protocols/announcement_protocol.h"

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

void SAnnouncementProtocolImpl::common() {
  ++numberOfSAnnouncementProtocolsConstructed;
  numPhases = 1;
  thisPhase = 1;
  timeLimit = 0;
  currentDefaultVote = SVote::kSuppVoteNoneGiven;
  // Makes room for the first 32 entries up front; AppendChangingMember later extends the list by
  // the same step.
  changingMembers.reserve(kGrowth);
}

// The outcome is fixed here instead of being voted on: state is approved and summaryCode holds the
// time-limit code from the start. A null member is accepted and leaves the list empty for later
// appends.
SAnnouncementProtocolImpl::SAnnouncementProtocolImpl(SGroup* group, SProvider* member)
    : SAnnouncementProtocol(kProtVotingTimeLimit, group, member, nullptr) {
  GS_TRACE_BLOCK("SAnnouncementProtocol::SAnnouncementProtocol(time limit)");
  common();
  summaryCode = PEER_GRP_TIME_LIMIT_EXCEEDED;
  state = kPrStatApproved;
  if (member) AppendChangingMember(member->GetProviderId(), kSuppFailureTimeLimit);
  GS_TRACE(TRACE_DEBUG) << "Constucted an announcement (time limit exceeded) protocol!" << endl;
}

// Leaves state alone, unlike the time-limit constructor, and turns sendToGL on, without which
// SendToGL returns at once. respRC is kept for BuildMessage, which sends it, and for
// OnePhaseSummaryCode, which picks the summary from it.
SAnnouncementProtocolImpl::SAnnouncementProtocolImpl(int respRC, SGroup* group, SProvider* member)
    : SAnnouncementProtocol(kProtResponsiveness, group, member, nullptr) {
  GS_TRACE_BLOCK("SAnnouncementProtocol::SAnnouncementProtocol(responsiveness)");
  common();
  responseRC = respRC;
  sendToGL = gkTRUE;
  if (member) AppendChangingMember(member->GetProviderId(), kSuppFailureResponsiveness);
  GS_TRACE(TRACE_DEBUG) << "Constucted an announcement (responsiveness) protocol!" << endl;
}

// Builds an announcement with no ids and makes it the group's executing protocol. The group must
// not be null, since the base initializer already dereferences it. responseRC stays at -1.
SAnnouncementProtocolImpl::SAnnouncementProtocolImpl(ESVProtocolType t, SGroup* group)
    : SAnnouncementProtocol(t, group, group->CohortProvider(), nullptr) {
  GS_TRACE_BLOCK("SAnnouncementProtocol::SAnnouncementProtocol(SGroup*)");
  common();
  group->ProtocolManager()->SetExecutingProtocol(this);
  GS_TRACE(TRACE_DEBUG) << "Constucted an empty announcement protocol!" << endl;
}

SAnnouncementProtocolImpl::~SAnnouncementProtocolImpl() {
  GS_TRACE_BLOCK("SAnnouncementProtocol::~SAnnouncementProtocol");
  ++numberOfSAnnouncementProtocolsDestructed;
  // The list can still be printed here because data members are destroyed only after the
  // destructor body ends.
  if (TRACEABLE(TRACE_DEBUG)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "Destructing protocol") << endl;
}

// Adds one id and returns the resulting list length, or -1 when the batching check refuses it. An
// id that is already listed keeps its place and its first reason: with A and B listed, appending A
// again returns 2 and changes nothing.
int SAnnouncementProtocolImpl::AppendChangingMember(SProviderId* pId, ESuppFailureReasons reason) {
  GS_TRACE_BLOCK("SAnnouncementProtocol::AppendChangingMember(SProviderId*, reason)");
  if (changingMembers.size() >= 2 && !batchingAllowed) {
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_ERROR_ER) << "Announcement protocols always allow batching!" << endl;
    changingMembers.resize(1);
    return -1;
  }
  for (auto& e : changingMembers)
    if (e.member == *pId) return static_cast<int>(changingMembers.size());
  // Grows by a fixed step instead of leaving the growth to push_back: at a capacity of 32, the
  // 33rd id asks for 64.
  if (changingMembers.size() == changingMembers.capacity()) changingMembers.reserve(changingMembers.capacity() + kGrowth);
  SuppArrayEntry e;
  e.failureReason = reason;
  e.member = *pId;
  changingMembers.push_back(e);
  return static_cast<int>(changingMembers.size());
}

// Records the time-limit reason, so a caller announcing anything else must use the overload that
// takes a reason.
void SAnnouncementProtocolImpl::AppendChangingMember(SProvider* provider) {
  GS_TRACE_BLOCK("SAnnouncementProtocol::AppendChangingMember(SProvider*)");
  AppendChangingMember(provider->GetProviderId(), kSuppFailureTimeLimit);
}

void SAnnouncementProtocolImpl::AppendChangingMember(SProvider* provider, ESuppFailureReasons reason) {
  GS_TRACE_BLOCK("SAnnouncementProtocol::AppendChangingMember(SProvider*, reason)");
  AppendChangingMember(provider->GetProviderId(), reason);
}

Boolean SAnnouncementProtocolImpl::MyAnnouncementProtocol(const SProviderId* pId) const {
  GS_TRACE_BLOCK("SAnnouncementProtocol::MyAnnouncementProtocol");
  for (auto& e : changingMembers)
    if (e.member == *pId) return gkTRUE;
  return gkFALSE;
}

void* SAnnouncementProtocolImpl::FillChangingProviders(int num, int numLen, void* addr, int external) {
  GS_TRACE_BLOCK("SAnnouncementProtocol::FillChangingProviders");
  int changing = static_cast<int>(changingMembers.size());
  // An interim report starts where the last one ended. With 5 ids listed and oldChangingCount at
  // 3, report is 2 and the loop writes entries 3 and 4; outside an interim report it starts at 0
  // and writes all 5.
  int from = interimReport ? oldChangingCount : 0;
  int report = changing - from;
  if (num != report) {
    GS_TRACE(TRACE_ERROR) << "ERROR: counts(changing/old/report/input)[" << changing << "/" << oldChangingCount << "/"
                          << report << "/" << num << "]" << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_ERROR));
    // A full report asserts on any mismatch, because report then equals changing. An interim
    // caller that passes the full count is only traced.
    if (num != changing) ha_assert("_num == changingCount", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  // Stores report and not the caller's num, so the count in the buffer agrees with the number of
  // ids that follow it.
  addr = StoreIntegerCount(numLen, report, addr);
  for (int i = from; i < changing; ++i) {
    SProviderId& id = changingMembers[static_cast<std::size_t>(i)].member;
    addr = FlattenId(id, addr, external);
  }
  return addr;
}

// Callers should pass NewMembers() as num. The flag is raised just for the nested call, and
// oldChangingCount moves only after the ids are written, since FillChangingProviders reads the old
// value to find its starting point. Afterwards NewMembers() is 0 until another id is appended.
void* SAnnouncementProtocolImpl::ReportChangingProviders(int num, int numLen, void* addr, int external) {
  GS_TRACE_BLOCK("SAnnouncementProtocol::ReportChangingProviders");
  interimReport = gkTRUE;
  void* end = FillChangingProviders(num, numLen, addr, external);
  interimReport = gkFALSE;
  oldChangingCount = static_cast<int>(changingMembers.size());
  return end;
}

int SAnnouncementProtocolImpl::NumberLocalVoters() {
  GS_TRACE_BLOCK("SAnnouncementProtocol::NumberLocalVoters");
  return myGroup ? myGroup->NumLocalProviders() : 0;
}
int SAnnouncementProtocolImpl::NumberLocalsToBeNotified() {
  GS_TRACE_BLOCK("SAnnouncementProtocol::NumberLocalsToBeNotified");
  return myGroup ? myGroup->NumLocalMembers() : 0;
}
int SAnnouncementProtocolImpl::ProtocolNotificationType() {
  GS_TRACE_BLOCK("SAnnouncementProtocol::ProtocolNotificationType");
  return SSuppNotice::kSReqTypeResponsiveness;
}

// The time-limit kind ignores responseRC. For other kinds 0 selects the no-response code and any
// other value, including the initial -1, the response code.
int SAnnouncementProtocolImpl::OnePhaseSummaryCode() {
  GS_TRACE_BLOCK("SAnnouncementProtocol::OnePhaseSummaryCode");
  if (type == kProtVotingTimeLimit) return PEER_GRP_TIME_LIMIT_EXCEEDED;
  return responseRC == 0 ? PEER_GRP_RESPONSIVENESS_NO_RESPONSE : PEER_GRP_RESPONSIVENESS_RESPONSE;
}

// The argument is ignored: what decides is the sendToGL flag, and the base version is then called
// with gkTRUE.
void SAnnouncementProtocolImpl::SendToGL(int) {
  GS_TRACE_BLOCK("SAnnouncementProtocol::SendToGL");
  if (!sendToGL) return;
  GS_TRACE(TRACE_DEBUG) << "Announcement protocol sending myself to the GL." << endl;
  SVProtocol::SendToGL(gkTRUE);
}

void SAnnouncementProtocolImpl::ExecutePostBroadcast() {
  GS_TRACE_BLOCK("SAnnouncementProtocol::ExecutePostBroadcast");
  // The proposer is set again from the group before the base step, so that step works with the
  // group's current cohort provider and not the one stored at construction.
  if (myGroup) proposer = myGroup->CohortProvider();
  SVProtocol::ExecutePostBroadcast();
}

void SAnnouncementProtocolImpl::ApprovedPostBroadcast() {
  GS_TRACE_BLOCK("SAnnouncementProtocol::ApprovedPostBroadcast");
  SVProtocol::ApprovedPostBroadcast();
  if (myGroup) myGroup->ProtocolManager()->IncrApprovedAnnouncement();
}

// An announcement takes no votes that could turn it down, so arriving here means the protocol
// state is corrupt. The data is traced before the assertion so that the state is on record.
void SAnnouncementProtocolImpl::RejectedPostBroadcast() {
  GS_TRACE_BLOCK("SAnnouncementProtocol::RejectedPostBroadcast");
  GS_TRACE(TRACE_ERROR) << "ERROR: cannot have rejected announcement protocol!" << endl;
  WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
  ha_assert("1 == 0", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
}

// With numPhases fixed at 1 there is no further phase to continue into, so this is treated like a
// rejection.
void SAnnouncementProtocolImpl::ContinuingPostBroadcast() {
  GS_TRACE_BLOCK("SAnnouncementProtocol::ContinuingPostBroadcast");
  GS_TRACE(TRACE_ERROR) << "ERROR: cannot have continuing announcement protocol!" << endl;
  WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
  ha_assert("1 == 0", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
}

// The argument is ignored, and the result is gkFALSE whether or not a notice was sent.
// BuildNotification must have run first, or there is no notice to hand to the group.
int SAnnouncementProtocolImpl::SendLocalNotification(int) {
  GS_TRACE_BLOCK("SAnnouncementProtocol::SendLocalNotification");
  if (myGroup && suppNotice) myGroup->SendLocalProviderNotification(suppNotice);
  return gkFALSE;
}

// Frees the message of any earlier build, so a pointer to it must not be kept across calls. The
// full list size is passed as the changing count, regardless of what interim reports have already
// covered.
int SAnnouncementProtocolImpl::BuildBroadcast() {
  GS_TRACE_BLOCK("SAnnouncementProtocol::BuildBroadcast");
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(SDaemonMessage::kOnePhaseBcastMsg, myGroup, this, protocolToken, proposer);
  daemonMessageSize = daemonMessage->CreateProtocolBcast(type, SDaemonMessage::kBcastHasAnnouncementInfo, state, 0,
                                                         static_cast<int>(changingMembers.size()), 0);
  return daemonMessageSize;
}

int SAnnouncementProtocolImpl::BuildMessage() {
  GS_TRACE_BLOCK("SAnnouncementProtocol::BuildMessage");
  // The request is meant for one provider at most; a longer list is traced as an error, yet the
  // message is still built.
  if (changingMembers.size() > 1)
    GS_TRACE(TRACE_ERROR) << TraceLabel(GS_ERROR_ER) << "ERROR: Trying to send announcement request but ["
                          << static_cast<int>(changingMembers.size()) << "] providers - too many!" << endl;
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(SDaemonMessage::kAnnouncementRequestMsg, myGroup, this, protocolToken, proposer);
  daemonMessageSize = daemonMessage->CreateAnnouncementRequest(responseRC);
  return daemonMessageSize;
}

int SAnnouncementProtocolImpl::BuildNotification() {
  GS_TRACE_BLOCK("SAnnouncementProtocol::BuildNotification");
  delete suppNotice;
  suppNotice = MakeAnnouncementNotification(this, static_cast<int>(changingMembers.size()));
  // A failed build shows up as length 0.
  return suppNotice ? suppNotice->GetMessageLength() : 0;
}

TraceStream& SAnnouncementProtocolImpl::WriteData(TraceStream& ts) {
  GS_TRACE_BLOCK("SAnnouncementProtocol::WriteData");
  ts << "SAnnouncementProtocol: ";
  SVProtocol::WriteData(ts);
  // An empty list prints this text even when no id was ever added.
  if (changingMembers.empty()) {
    ts << "\nChanging providers have been deleted!";
  } else {
    ts << "\nHave[" << static_cast<int>(changingMembers.size()) << "] members in ["
       << static_cast<int>(changingMembers.capacity()) << "] slots in announcement.\n";
    for (auto& e : changingMembers) e.member.Write(ts);
  }
  return ts;
}
