// A read-only group whose members are the adapters of one kind of network
// that the topology daemon watches ("enMembership", "allAdapterMembership",
// ...). Clients subscribe to it; nobody joins. Each daemon builds its own
// copy from its own adapter events and leads it alone: adapter joins and
// failures run as local one-phase protocols without daemon messages.
//
// The group owns the heartbeat-side feed of its events (SAdapterFeed) and its
// pending delayed insert job; both go with it. Dispatch thread only.
#pragma once

#include <cstdint>

#include "peergrpd/group/s_group.h"
#include "peergrpd/runtime/delayed_job.h"

class PMIPAddr;
class SAdapterFeed;
class SGroupAdaptMbr;
class SSubscriber;

using SGroupAdaptNumber = std::int16_t;

class SDelayedAMInsertCB : public DelayedJob {
 public:
  SDelayedAMInsertCB(SGroupAdaptMbr* group, Boolean valid, unsigned int seconds);
  ~SDelayedAMInsertCB() override = default;
  void main() override;

  SGroupAdaptMbr* myGroup;
  Boolean valid;
  unsigned int waitTime;
};

class SGroupAdaptMbr : public SGroup {
 public:
  enum ESpecialDataTypes : int { SpecialDataDeath = 1, SpecialDataAliases = 2 };
  static constexpr SGroupAdaptNumber firstGroupNumber = 0;
  static constexpr SGroupAdaptNumber maxNumberOfGroups = 15;
  static constexpr SGroupAdaptNumber enGroupNumber = 0;
  static constexpr SGroupAdaptNumber kdwGroupNumber = 1;
  static constexpr SGroupAdaptNumber trGroupNumber = 2;
  static constexpr SGroupAdaptNumber fddiGroupNumber = 3;
  static constexpr SGroupAdaptNumber atmGroupNumber = 4;
  static constexpr SGroupAdaptNumber rs232GroupNumber = 5;
  static constexpr SGroupAdaptNumber tmscsiGroupNumber = 6;
  static constexpr SGroupAdaptNumber wevraGroupNumber = 7;
  static constexpr SGroupAdaptNumber slipGroupNumber = 8;
  static constexpr SGroupAdaptNumber jqdGroupNumber = 9;
  static constexpr SGroupAdaptNumber myriGroupNumber = 10;
  static constexpr SGroupAdaptNumber fcGroupNumber = 11;
  static constexpr SGroupAdaptNumber bondGroupNumber = 12;
  static constexpr SGroupAdaptNumber eipGroupNumber = 13;
  static constexpr SGroupAdaptNumber allAdaptGroupNumber = 14;
  static int numberOfGroups;
  // Each ends with an empty entry after row 14.
  static const char* const amGroupName[maxNumberOfGroups + 1];
  static const char* const amGroupTypes[maxNumberOfGroups + 1];
  static const char* const amAdaptTypes[maxNumberOfGroups + 1];
  static const int amAdapterSpecific[maxNumberOfGroups];

  static Boolean AdapterGroup(const SGroupName* gName);
  // New attributes for an adapter group (the caller owns them).
  static SGroupAttributes* ConstructAttributes(const SGroupName* gName);
  static SGroupAdaptNumber FindNetworkNumber(const SGroupName* gName, Boolean* globalise, Boolean* haveNet);
  static Boolean GroupWantsSpecialData(int netNum, ESpecialDataTypes special);
  // For tests: forget that the environment was read.
  static void ResetSpecialDataForTesting();

  SGroupAdaptMbr(SSubscribeProtocol* subProt, SSubscriber* subscriber, SGroupName* groupName,
                 SGroupAttributes* attributes);
  ~SGroupAdaptMbr() override;

  // ---- SGroup
  void IncomingMessage(PBContainer* container, NodeNum sourceNode) override;
  void SelfInsertedCallback(Boolean goodness, Boolean groupLeaderFlag) override;
  void SelfDeletedCallback() override;
  void WeAreGroupLeader() override;
  void MetaGroupInsertDone(NodeNum node) override { SGroup::MetaGroupInsertDone(node); }
  void MetaGroupDeleteDone(NodeNum node) override;
  void BroadcastSent() override;
  void SendToGL(SDaemonMessage* dMsg, Boolean sendSticky) override;
  int CancelStickyContainer(PBContainer* container) override;
  void SendMessage(SDaemonMessage*, NodeNum) override {}
  void SendBroadcast(SDaemonMessage* dMsg, Boolean voteExpected) override;
  void ExecutePendingProtocols() override;
  Boolean UseInserteeMap() override { return gkFALSE; }
  // Another group may take this one as its source: the subscription that
  // links them enters it as a target (and its end takes it out) as in any
  // group, so that it hears when this group loses its members on a node.
  // The target operations are not among this group's never-called ones:
  // a group naming it as source is linked with them, and a stop there would
  // end the daemon at the first such client's join. This group never has a
  // source itself.
  void InsertSourceGroup(SGroup* sg) override;
  void RemoveSourceGroup() override;
  Boolean SourceTargetJoinCheck(SProviderId* pId) override;
  void SourceGroupCompleted() override;
  void SourceProvidersGone(NodeNum node, int numSource) override;
  void ChangedResponsivenessResult(SProvider* changer, SProviderId* pId, int rc) override;
  int JoinTheGroup(SJoinProtocol* protocol) override;
  Boolean JoinsAllowed(SProvider* p) override { return p == CohortProvider() ? gkTRUE : gkFALSE; }
  Boolean SubscribeToTheGroup(SSubscribeProtocol* protocol) override;
  void SubmitProtocolProposal(SVProtocol* protocol) override;
  void SubmitReflectionProtocol(SReflectionProtocol* reflect) override;
  Boolean ProviderSupplicantFailed(SProvider* provider, Boolean toldGLbyVote, Boolean conditional,
                                   int howFailed) override;
  int SendLocalProviderNotification(SSuppNotice*) override { return numberProviders; }
  Boolean BatchingFailures() override { return gkTRUE; }
  Boolean BatchingJoins() override { return gkTRUE; }
  unsigned short NumNodesInGroup() override { return 1; }
  unsigned short NumValidNodesInGroup() override { return 1; }
  Boolean AmIGroupLeader() override { return gkTRUE; }
  SProvider* FindProvider(SProviderId* pId) override;
  Boolean GroupInvalidForSubscriptions() override;
  void FulfillWaitingSubscribers(Boolean sendData) override;
  Boolean DoesGroupHandleAliases() override;
  int AliasEntrySizeInBytes() override { return myAliasSizeInBytes; }
  int AliasEntrySizeInWords() override { return myAliasSizeInWords; }
  void FillAliasInfo(char* addr, int count, int len) override;
  TraceStream& WriteData(TraceStream& ts) override;
  TraceStream& WriteData(TraceStream& ts, const TraceLevel& level) override;
  SProtocolMgr* EstablishProtocolManager() override;
  void EstablishMetaGroup() override;
  void SetupSourceGroup() override {}
  void DiscardOldAttributes(Boolean) override {}

  // ---- its own
  virtual SDelayedAMInsertCB* EstablishDelayedInsertCB(Boolean valid);
  virtual void ClearDelayedInsertCB(Boolean cancel);
  virtual void SelfInsertedCallback(Boolean goodness);
  virtual void MetaGroupInsertDone(NodeNum node, ProviderInstance instance);
  // Takes the address (may be null).
  virtual void MetaGroupInsertDone(NodeNum node, ProviderInstance instance, PMIPAddr* aliasAddr);
  // The first report named no adapter at all.
  virtual void MetaGroupInsertDone();
  // Takes the addresses (the array may be null).
  virtual void AdaptersFailed(int numDied, NodeNum* nodeArray, ProviderInstance* instanceArray, int* reasonArray,
                              PMIPAddr** aliasAddrArray);

  SGroupAdaptNumber NetworkNumber() const { return myAdaptGroupNumber; }
  int IgnoredDuplicates() const { return ignoredDuplicates; }
  SAdapterFeed* Feed() const { return pmAdaptMbr; }
  SDelayedAMInsertCB* DelayedInsertCB() const { return delayedInsertCB; }

 private:
  void dropFeed();

  SDelayedAMInsertCB* delayedInsertCB = nullptr;
  Boolean handlingNullInitialCallback = gkFALSE;
  SGroupAdaptNumber myAdaptGroupNumber = -1;
  int myAliasSizeInBytes = 0;
  int myAliasSizeInWords = 0;
  Boolean buildGroup = gkFALSE;
  Boolean haveNet = gkFALSE;
  SAdapterFeed* pmAdaptMbr = nullptr;
  int ignoredDuplicates = 0;
};

TraceStream& operator<<(TraceStream& ts, SGroupAdaptMbr& g);
