// The failure protocol: removes providers that did not leave by request (a
// failed or goodbye-saying client, a failed node, a died or removed adapter,
// a target-group provider cast out with its source providers gone). Failures
// of one group batch into one protocol when its attributes batch leaves;
// deactivate scripts of failed local providers run during it and their
// outcomes are the failed providers' votes; an explicit rejection still
// removes the failed providers, an implicit one makes every daemon propose
// the same failures again.
//
// A failure can be implicitly rejected only kMaxImplicitRejections times in a
// row: the next rejection counts as explicit, so the failed providers leave
// instead of being proposed again for ever. Only the leader counts (the other
// daemons rebuild each re-proposal from its broadcast), so it marks that
// rejection explicit in the summary code every daemon reads.
//
// Three forms: one failed provider; the empty receiving form; the
// re-proposal. The members' records are deleted by the protocol once it ends
// (approved or explicitly rejected). Dispatch thread only.
#pragma once

#include <vector>

#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/runtime/trace_block.h"

class SFailureProtocolImpl : public SFailureProtocol {
 public:
  struct SuppArrayEntry {
    Boolean local = gkFALSE;
    Boolean sourceGroupDone = gkTRUE;
    ESuppFailureReasons failureReason = kSuppFailureNone;
    SProvider* member = nullptr;
  };
  static constexpr int kGrowth = 32;
  static constexpr int kMaxImplicitRejections = 5;

  SFailureProtocolImpl(ESuppFailureReasons whyFailed, SProvider* member, SGroup* group);
  explicit SFailureProtocolImpl(SGroup* group);
  explicit SFailureProtocolImpl(SFailureProtocolImpl* failed);
  ~SFailureProtocolImpl() override;

  void Execute() override;
  void ExecutePostBroadcast() override;
  void SendToGL(int sendSticky) override;
  Boolean IsProtocolValid() override {
    GS_TRACE_BLOCK("SFailureProtocol::IsProtocolValid");
    return gkTRUE;
  }
  void AppendChangingMember(SProvider* provider) override;
  void AppendChangingMember(SProvider* provider, ESuppFailureReasons reason) override;
  int NumChangingMembers() const override {
    GS_TRACE_BLOCK("SFailureProtocol::NumChangingMembers");
    return changingCount;
  }
  int NumDeconfiguredMembers() const override {
    GS_TRACE_BLOCK("SFailureProtocol::NumDeconfiguredMembers");
    return deconfiguredCount;
  }
  int NumDiedMembers() const override {
    GS_TRACE_BLOCK("SFailureProtocol::NumDiedMembers");
    return adapterDiedCount;
  }
  Boolean SendLowestGroupInfo() override;
  void* FillChangingProviders(int num, int numLen, void* addr, int external) override;
  void* FillLeaveInfo(int count, int lenCount, int lenReason, int lenCode, int lenProvId, void* addrCount,
                      void* addrInfo) override;
  void* FillLeaveInfo(int count, int lenReason, int lenCode, void* addrCodes) override;
  void FillAliasInfo(char* addr, int count, int len) override;
  int NumberLocalVoters() override;
  int NumberLocalsToBeNotified() override;
  Boolean MyFailureProtocol(const SProvider* provider) const override;
  TraceStream& WriteData(TraceStream& ts) override;
  TraceStream& WriteChangingIDs(TraceStream& ts, const TraceLevel& level) override;
  void ApprovedPostBroadcast() override;
  void Rejected() override;
  void RejectedPostBroadcast() override;
  void ContinuingPostBroadcast() override;
  void ApprovedPostBroadcastComplete() override;
  void RejectedPostBroadcastComplete() override;
  int SendLocalNotification(int onlyMasterSub) override;
  int BuildBroadcast() override;
  int BuildNotification() override;
  int BuildMessage() override;
  int ProtocolNotificationType() override;

  // ---- SFailureProtocol
  void BatchTogether(SFailureProtocol* other) override;
  SProvider* CancelFailure(SProviderId* pId, int* numLeft) override;
  Boolean SourceGroupDone() override;

  Boolean SetSendToGL(Boolean v) {
    GS_TRACE_BLOCK("SFailureProtocol::SetSendToGL");
    return sendToGL = v;
  }
  int RemoveChangingMembersFromGroup();
  void DeleteFailedMembers();
  void NotifyCastOutProviders();
  void DeactivateScriptForTheFailedProviders();
  bool ExplicitRejection() const;
  const std::vector<SuppArrayEntry>& Members() const { return changingMembers; }
  int ImplicitRejections() const { return implicitRejections; }

 private:
  void common(const char* className);
  void recountCastOuts();

  Boolean batchingAllowed = 2;
  Boolean sendToGL = gkFALSE;
  Boolean sourceGroupDone = gkTRUE;
  [[maybe_unused]] unsigned changingMemberFlag = 0xDEADBEEF;
  int changingCount = 0;
  int localChangingCount = 0;
  int deconfiguredCount = 0;
  int adapterDiedCount = 0;
  int castOutCount = 0;
  int localCastOutCount = 0;
  int implicitRejections = 0;
  std::vector<SuppArrayEntry> changingMembers;
};
