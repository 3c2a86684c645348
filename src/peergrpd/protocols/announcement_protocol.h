// Tells a group's providers about other providers without a vote: one phase,
// approved by construction. The voting-time-limit kind lists the providers
// that did not vote in time and travels inside the broadcasts of the
// protocol it belongs to; the responsiveness kind announces one provider
// whose client's responsiveness result changed and runs like any protocol.
// Never changes a protocol token. Dispatch thread only.
#pragma once

#include <vector>

#include "peergrpd/messages/provider_id.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/runtime/trace_block.h"

class SAnnouncementProtocolImpl : public SAnnouncementProtocol {
 public:
  struct SuppArrayEntry {
    ESuppFailureReasons failureReason = kSuppFailureTimeLimit;
    SProviderId member;
  };
  static constexpr int kGrowth = 32;

  SAnnouncementProtocolImpl(SGroup* group, SProvider* member);
  SAnnouncementProtocolImpl(int respRC, SGroup* group, SProvider* member);
  SAnnouncementProtocolImpl(ESVProtocolType type, SGroup* group);
  ~SAnnouncementProtocolImpl() override;

  void ExecutePostBroadcast() override;
  void SendToGL(int sendSticky) override;
  Boolean IsProtocolValid() override {
    GS_TRACE_BLOCK("SAnnouncementProtocol::IsProtocolValid");
    return gkTRUE;
  }
  void CommitProtocolToken(int, unsigned short) override {
    GS_TRACE_BLOCK("SAnnouncementProtocol::CommitProtocolToken");
  }
  void CommitGroupProtocolToken(const SProtocolToken&) override {
    GS_TRACE_BLOCK("SAnnouncementProtocol::CommitGroupProtocolToken");
  }
  void AppendChangingMember(SProvider* provider) override;
  void AppendChangingMember(SProvider* provider, ESuppFailureReasons reason) override;
  int AppendChangingMember(SProviderId* pId, ESuppFailureReasons reason) override;
  int NumChangingMembers() const override {
    GS_TRACE_BLOCK("SAnnouncementProtocol::NumChangingMembers");
    return static_cast<int>(changingMembers.size());
  }
  void* FillChangingProviders(int num, int numLen, void* addr, int external) override;
  int NumberLocalVoters() override;
  int NumberLocalsToBeNotified() override;
  TraceStream& WriteData(TraceStream& ts) override;
  void ApprovedPostBroadcast() override;
  void RejectedPostBroadcast() override;
  void ContinuingPostBroadcast() override;
  int SendLocalNotification(int onlyMasterSub) override;
  int BuildBroadcast() override;
  int BuildNotification() override;
  int BuildMessage() override;
  int ProtocolNotificationType() override;
  int OnePhaseSummaryCode() override;

  int NewMembers() override {
    GS_TRACE_BLOCK("SAnnouncementProtocol::NewMembers");
    return static_cast<int>(changingMembers.size()) - oldChangingCount;
  }
  void* ReportChangingProviders(int num, int numLen, void* addr, int external) override;
  Boolean MyAnnouncementProtocol(const SProviderId* pId) const;
  Boolean SetSendToGL(Boolean b) {
    GS_TRACE_BLOCK("SAnnouncementProtocol::SetSendToGL");
    return sendToGL = b;
  }
  int ResponseRC() const { return responseRC; }

 private:
  void common();

  Boolean batchingAllowed = gkTRUE;
  Boolean sendToGL = gkFALSE;
  int responseRC = -1;
  Boolean interimReport = gkFALSE;
  int oldChangingCount = 0;
  std::vector<SuppArrayEntry> changingMembers;
};
