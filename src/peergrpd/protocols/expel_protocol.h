// The expel protocol: removes providers of a group at the request of a
// provider of the same group. Runs at the group leader in one or n phases;
// each expellee may run its client's deactivate script in the deactivate
// phase, the script's end casting its vote. The raw expellee ids of a
// request are resolved into the group's providers when the protocol is
// about to run; an id naming no provider refuses the whole expel.
//
// The request handler refuses empty lists, duplicate expellees and a
// deactivate phase a one-phase expel cannot have before a protocol is built.
// Expellees of an expel that empties the group are handed their notice too.
// Dispatch thread only.
#pragma once

#include <vector>

#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/trace_block.h"

class SExpelProtocol : public SVProtocol {
 public:
  struct SuppArrayEntry {
    Boolean local = gkFALSE;
    ESuppFailureReasons failureReason = kSuppFailureExpulsion;
    SProvider* member = nullptr;
  };

  // Takes the id array (new[]) and the flag.
  SExpelProtocol(const SProtocolToken& token, unsigned short phases, unsigned short timeLimit,
                 unsigned short deactPhase, int numTargets, SProviderId* targets, STSuppNames* deactFlag,
                 SSuppContainer* container);
  explicit SExpelProtocol(SGroup* group);
  ~SExpelProtocol() override;

  void Execute() override;
  void ExecutePostBroadcast() override;
  Boolean IsProtocolValid() override;
  void AppendChangingMember(SProvider* provider) override;
  void AppendChangingMember(SProvider* provider, ESuppFailureReasons reason) override;
  int NumChangingMembers() const override {
    GS_TRACE_BLOCK("SExpelProtocol::NumChangingMembers");
    return static_cast<int>(changingMembers.size());
  }
  Boolean SendLowestGroupInfo() override {
    GS_TRACE_BLOCK("SExpelProtocol::SendLowestGroupInfo");
    return IsProtocolApproved();
  }
  void SetExpelFlag(STSuppNames* flag) override;
  STSuppNames* GetExpelFlag() override {
    GS_TRACE_BLOCK("SExpelProtocol::GetExpelFlag");
    return deactivateFlag;
  }
  void SetExpelPhase(unsigned short phase) override {
    GS_TRACE_BLOCK("SExpelProtocol::SetExpelPhase");
    deactivatePhase = phase;
  }
  unsigned short GetExpelPhase() override {
    GS_TRACE_BLOCK("SExpelProtocol::GetExpelPhase");
    return deactivatePhase;
  }
  void* FillChangingProviders(int num, int numLen, void* addr, int external) override;
  void* FillLeaveInfo(int count, int lenReason, int lenCode, void* addrCodes) override;
  void* FillExpelInfo(int count, int sizePhase, void* addrPhase, int sizeLen, void* addrLen, int sizeCount,
                      void* addrCount, void* addrRest, int external) override;
  int NumberLocalsToBeNotified() override;
  TraceStream& WriteData(TraceStream& ts) override;
  TraceStream& WriteChangingIDs(TraceStream& ts, const TraceLevel& level) override;
  void ApprovedPostBroadcast() override;
  void RejectedPostBroadcast() override;
  void ContinuingPostBroadcast() override;
  int BuildBroadcast() override;
  int BuildNotification() override;
  int BuildMessage() override;
  int ProtocolNotificationType() override;

  int RemoveChangingMembersFromGroup();
  void DeleteFailedMembers();
  void NotifyExpelledProviders();
  Boolean MyExpelProtocol(const SProvider* provider) const;
  int DeactivateFlagLength() const { return deactivateFlagLength; }

 private:
  void checkMembers(const char* what);

  int localChangingCount = 0;
  std::vector<SProviderId> expelTargets;
  unsigned short deactivatePhase = 0;
  int deactivateFlagLength = 0;
  STSuppNames* deactivateFlag = nullptr;
  std::vector<SuppArrayEntry> changingMembers;
};
