// The voluntary leave: one provider leaves its group at its client's request.
// Each daemon removes the leaver from its membership (at approval of a
// one-phase leave, after the first phase of an n-phase one), notifies its
// local clients and then deletes the leaver's record. A transient protocol of
// the engine; never batched.
//
// Unlike the protocol as first written, a rejected n-phase leave reports the
// membership as updated whatever the summary code: the leaver was removed
// after the first phase and is not brought back, and clients must not be
// told that the membership they last saw still stands. Dispatch thread only.
#pragma once

#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/runtime/trace_block.h"

class SLeaveProtocolImpl : public SLeaveProtocol {
 public:
  SLeaveProtocolImpl(const SProtocolToken& token, unsigned short phases, unsigned short timeLimit,
                     unsigned int leaveCode, SSuppContainer* container);
  explicit SLeaveProtocolImpl(SGroup* group);
  ~SLeaveProtocolImpl() override;

  void SetLeaveCode(unsigned int code) override {
    GS_TRACE_BLOCK("SLeaveProtocol::SetLeaveCode");
    proposerLeaveCode = code;
  }
  int NumChangingMembers() const override {
    GS_TRACE_BLOCK("SLeaveProtocol::NumChangingMembers");
    return numberLeaving;
  }
  Boolean SendLowestGroupInfo() override {
    GS_TRACE_BLOCK("SLeaveProtocol::SendLowestGroupInfo");
    return IsProtocolApprovedOrRejected();
  }
  void* FillChangingProviders(int num, int numLen, void* addr, int external) override;
  void* FillLeaveInfo(int count, int lenCount, int lenReason, int lenCode, int lenProvId, void* addr1,
                      void* addr2) override;
  void* FillLeaveInfo(int count, int lenReason, int lenCode, void* addr1) override;
  int NumberLocalsToBeNotified() override;
  TraceStream& WriteData(TraceStream& ts) override;
  void Continuing() override;
  void ApprovedPostBroadcast() override;
  void RejectedPostBroadcast() override;
  void ContinuingPostBroadcast() override;
  int BuildBroadcast() override;
  int BuildNotification() override;
  int BuildMessage() override;
  int ProtocolNotificationType() override;

  int RemoveChangingMembersFromGroup();
  void DeleteFailedMembers();
  unsigned int LeaveCode() const { return proposerLeaveCode; }

 private:
  SProvider* leaver() const;

  int numberLeaving = 1;
  unsigned int proposerLeaveCode = 0;
  Boolean proposerRemoved = gkFALSE;
  Boolean proposerDeleted = gkFALSE;
  // The leaver once out of the group: this protocol's until it deletes it,
  // whether or not it is still the proposer.
  SProvider* removedLeaver = nullptr;
};
