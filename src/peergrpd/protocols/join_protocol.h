// The join protocol: admits new providers into a group. Built on the
// joiner's daemon from the client's request (the first local joiner makes the
// group record), sent sticky to the group leader (GL), possibly merged there
// with other queued joins of a group that batches joins, run phase by phase
// with the group's providers and the joiners voting, and on every daemon
// either appends the joiners to the group (approved) or drops their records
// (rejected or refused).
//
// Four forms: the request (the client's requested attributes and request);
// the copy (a joiner whose attributes are the group's); the empty receiving
// form filled from the GL's broadcast; the adapter- and host-membership form.
// The joiners' records are not owned by the protocol. Dispatch thread only.
#pragma once

#include <vector>

#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/runtime/trace_block.h"

class SGroupAttributes;

class SJoinProtocolImpl : public SJoinProtocol {
 public:
  struct SuppArrayEntry {
    Boolean local = gkFALSE;
    SProvider* member = nullptr;
  };
  static constexpr unsigned kChangingMemberMarker = 0xDEADBEEF;
  static constexpr int kGrowth = 32;

  SJoinProtocolImpl(SProvider* member, SGroup* group, SGroupAttributes* requested, SSuppContainer* request);
  SJoinProtocolImpl(SProvider* member, SGroup* group, Boolean handToGroup);
  explicit SJoinProtocolImpl(SGroup* group);
  SJoinProtocolImpl(SGroup* group, SProvider* proposer, SProvider* joiner);
  ~SJoinProtocolImpl() override;

  void Execute() override;
  void ExecutePostBroadcast() override;
  void SendToGL(int sendSticky) override;
  Boolean IsProtocolValid() override;
  void ProtocolIsInvalid() override;
  void DisownProtocol() override;
  void SetProposer(SVSuppMember* member) override;
  void AppendChangingMember(SProvider* provider) override;
  void AppendChangingMember(SProvider* provider, ESuppFailureReasons reason) override;
  int NumChangingMembers() const override {
    GS_TRACE_BLOCK("SJoinProtocol::NumChangingMembers");
    return changingCount;
  }
  Boolean SendLowestGroupInfo() override {
    GS_TRACE_BLOCK("SJoinProtocol::SendLowestGroupInfo");
    return IsProtocolRejected();
  }
  void StoreClientAndSuppLevels(unsigned short* cl, unsigned short* sd) override;
  unsigned short GetLowestClientLevel() override;
  unsigned short GetLowestSuppLevel() override;
  void* FillChangingProviders(int num, int numLen, void* addr, int external) override;
  void FillAliasInfo(char* addr, int count, int len) override;
  int NumberLocalVoters() override;
  int NumberLocalProviders() override;
  int NumberLocalsToBeNotified() override;
  TraceStream& WriteData(TraceStream& ts) override;
  TraceStream& WriteChangingIDs(TraceStream& ts, const TraceLevel& level) override;
  TraceStream& WriteLocalProviderVotingData(TraceStream& ts) override;
  void ApprovedPostBroadcast() override;
  void RejectedPostBroadcast() override;
  void ContinuingPostBroadcast() override;
  void ApprovedPostBroadcastComplete() override;
  void RejectedPostBroadcastComplete() override;
  int SendLocalNotification(int onlyMasterSub) override;
  int BuildBroadcast() override;
  int BuildNotification() override;
  int BuildMessage() override;
  int ProtocolNotificationType() override;

  // ---- SJoinProtocol
  Boolean BatchTogether(SJoinProtocol* other) override;
  SProvider* FindJoiner(SProviderId* pId) override;
  SProvider* CancelJoiner(SProviderId* pId, int* numLeft) override;
  SProvider* CancelJoiner(NodeNum node, int* numLeft, Boolean deleteIt, Boolean inform, Boolean needVote,
                          ESuppFailureReasons reason) override;
  SGroupAttributes* GetAttributes() override {
    GS_TRACE_BLOCK("SJoinProtocol::GetAttributes");
    return groupAttributes;
  }

  void RemoveRejectedJoiners();
  int MakeChangingMembersReal();
  Boolean BatchingAllowed() const { return batchingAllowed; }
  void NoBatching() { batchingAllowed = gkFALSE; }
  const std::vector<SuppArrayEntry>& Joiners() const { return changingMembers; }
  SProvider* RequestProvider() const { return requestProvider; }

 private:
  void common(const char* className);
  void takeAttributes();
  void removeEntry(std::size_t i);
  // Writes the protocol at level 0x4000 after a change of its joiners.
  void dumpAtDebug3();

  SProvider* requestProvider = nullptr;
  Boolean batchingAllowed = gkTRUE;
  SGroupAttributes* groupAttributes = nullptr;
  [[maybe_unused]] unsigned changingMemberFlag = kChangingMemberMarker;
  int changingCount = 0;
  int localChangingCount = 0;
  int changingProvidersRemoved = 0;
  std::vector<SuppArrayEntry> changingMembers;
};
