// Test-only group protocols over the group layer: a join, a failure-leave and
// a state-value change, each with the three roles the layer needs (the local
// proposer, the group leader's copy rebuilt from a request, the members' copy
// rebuilt from the leader's broadcast). They do the least the protocols of
// the real system do so that the engine, the messages and the group records
// can be driven across daemons: joiners become providers (in one phase),
// failed providers leave (in the group's phases), state values are voted on
// (in the phases the proposer asks for). Registered through the makers table.
#pragma once

#include <vector>

#include "peergrpd/protocol/protocol_kinds.h"

class SGroupAttributes;
class SProvider;

namespace grptest {

// Registers the makers of the protocols below (and nothing else).
void RegisterTestProtocols();

class TestJoin : public SJoinProtocol {
 public:
  // The local joiner's join (the group may be null: the first joiner's
  // group record is made after the provider).
  TestJoin(SProvider* joiner, SGroup* group, SGroupAttributes* attrs, SSuppContainer* request);
  // A joiner known from another daemon's request: handed to the group.
  TestJoin(SProvider* joiner, SGroup* group, Boolean handToGroup);
  // An adapter- or host-membership member proposed by the daemon.
  TestJoin(SGroup* group, SProvider* proposer, SProvider* joiner);
  // The members' copy.
  explicit TestJoin(SGroup* group);
  ~TestJoin() override;

  Boolean BatchTogether(SJoinProtocol* other) override;
  SProvider* FindJoiner(SProviderId* pId) override;
  SProvider* CancelJoiner(SProviderId* pId, int* numLeft) override;
  SProvider* CancelJoiner(NodeNum node, int* numLeft, Boolean deleteIt, Boolean inform, Boolean needVote,
                          ESuppFailureReasons reason) override;
  SGroupAttributes* GetAttributes() override { return attrs; }
  // Not tied to the token it was made at: it waits in its queue.
  Boolean IsProtocolValid() override { return errorCondition == kProtErrNoError ? gkTRUE : gkFALSE; }
  int ProtocolNotificationType() override;
  int BuildMessage() override;
  int BuildBroadcast() override;
  void AppendChangingMember(SProvider* provider) override;
  int NumChangingMembers() const override { return static_cast<int>(joiners.size()); }
  void* FillChangingProviders(int num, int numLen, void* addr, int external) override;
  void ApprovedPostBroadcast() override;
  void RejectedPostBroadcast() override;

  std::vector<SProvider*> joiners;
  SGroupAttributes* attrs = nullptr;
  bool batchable = true;
  // The leader's copy of another daemon's join made its joiners: those that
  // never became providers go with it.
  bool ownsJoiners = false;
};

class TestFailure : public SFailureProtocol {
 public:
  TestFailure(ESuppFailureReasons reason, SProvider* provider, SGroup* group);
  // The members' copy.
  explicit TestFailure(SGroup* group);

  void BatchTogether(SFailureProtocol* other) override;
  SProvider* CancelFailure(SProviderId* pId, int* numLeft) override;
  Boolean SourceGroupDone() override { return gkTRUE; }
  Boolean IsProtocolValid() override { return errorCondition == kProtErrNoError ? gkTRUE : gkFALSE; }
  int ProtocolNotificationType() override;
  int BuildMessage() override;
  int BuildBroadcast() override;
  void AppendChangingMember(SProvider* provider, ESuppFailureReasons reason) override;
  int NumChangingMembers() const override { return static_cast<int>(failed.size()); }
  void* FillLeaveInfo(int count, int lenCount, int lenReason, int lenCode, int lenProvId, void* addr1,
                      void* addr2) override;
  Boolean MyFailureProtocol(const SProvider* p) const override;
  // Phase 1 on the failed providers' daemon: the deactivate-on-failure
  // handling (the script's end or time limit votes for the provider).
  void ContinuingPostBroadcast() override;
  void ApprovedPostBroadcast() override;

  std::vector<SProvider*> failed;
  std::vector<ESuppFailureReasons> reasons;
};

class TestState : public SVProtocol {
 public:
  // The local proposer's request.
  TestState(SProvider* proposer, SGroup* group, const char* value, unsigned short phases, unsigned short timeLimit);
  // The leader's copy rebuilt from a request (takes the value).
  TestState(const SProtocolToken& token, unsigned short phases, unsigned short timeLimit, SStateValue* value);
  // The members' copy.
  explicit TestState(SGroup* group);

  int ProtocolNotificationType() override;
  int BuildMessage() override;
  void ApprovedPostBroadcastComplete() override;
  void RejectedPostBroadcastComplete() override;
};

}  // namespace grptest
