// The daemon's record of one group in which it has an interest: a group with
// local providers or subscribers, the source group of such a group, or one of
// the special adapter-membership and host-membership groups (derived).
//
// The record holds the group's attributes, name, protocol token and state
// value, its provider and subscriber tables, its source and target links, its
// metagroup record (the daemons taking part), its protocol manager, the queues
// of daemon messages received for it and its node table.
//
// Nothing is handled inside a lower layer's call: every event only queues what
// it brings and arms the record's single re-drive job (SDelayedProtocol),
// which reads the message queue in arrival order and drives the protocols.
//
// Ownership: the record owns its attributes, name, state value, cohort
// provider, member arrays, remote providers, protocol manager, node table and
// the daemon messages still queued; it owns neither its metagroup record nor
// its source or target groups. Local providers and subscribers must have left
// before it is deleted. Timer jobs that may outlive a call name the record by
// Serial(). Dispatch thread only.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/daemon/provider_levels.h"
#include "peergrpd/messages/protocol_token.h"
#include "peergrpd/messages/provider_id.h"
#include "peergrpd/messages/supp_levels.h"
#include "peergrpd/metagroup/mg_layer.h"
#include "peergrpd/runtime/gs_string.h"
#include "peergrpd/runtime/gs_top_object.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_level.h"
#include "peergrpd/values/boolean.h"

class MGGroup;
class PBContainer;
class SDaemonMessage;
class SDelayedProtocol;
class SGroupAttributes;
class SGroupName;
class SJoinProtocol;
class SNodeTable;
class SProtocolMgr;
class SProvider;
class SReflectionProtocol;
class SStateValue;
class SSubscribeProtocol;
class SSubscriber;
class SSuppNotice;
class SVProtocol;
class SVSuppMember;
class TraceStream;

class SGroup : public GSTopObject, public ProviderLevels {
 public:
  enum ESGroupStates : std::uint32_t {
    kGroupNoStateNoneAtAll = 0,
    kGroupInsertPending = 0x1,
    kGroupNotInserted = 0x2,
    kGroupInserted = 0x4,
    kGroupNeedsPriming = 0x10,
    kGroupIdle = 0x100,
    kGroupRunningProtocol = 0x200,
    kGroupPendingBroadcast = 0x400,
    kGroupDeletePending = 0x800,
    kGroupResendRequests = 0x1000,
    kImplicitFailureRejected = 0x2000,
    kWaitingForSourceGroup = 0x4000,
  };
  // How the protocol manager treats a protocol a find or cancel finds.
  enum ESGroupHandleProtocols {
    kGroupDeleteProtocol = 1,
    kGroupRemoveProtocol = 2,
    kGroupReturnProtocol = 4,
    kGroupMakeProtocolSent = 8,
  };
  // What SourceGroupReadyForGL tests on the source group.
  enum ESGroupChecking {
    kGroupCheckExists = 1,
    kGroupCheckInserted = 2,
    kGroupCheckInsertPending = 4,
    kGroupCheckPrimed = 8,
  };

  // The first local joiner of a group this daemon has no record of.
  SGroup(SJoinProtocol* protocol, SProvider* provider, SGroupAttributes* gAttrs);
  // The first local subscriber (a null subscriber for a target group's
  // source group, made by the group-to-group subscription).
  SGroup(SSubscribeProtocol* protocol, SSubscriber* subscriber, SGroupName* gName);
  // The base part of the adapter- and host-membership groups.
  SGroup(const SGroupAttributes* gAttrs, const SGroupName* gName, Boolean areWeGL, Boolean isHostMbr);

  virtual ~SGroup();
  SGroup(const SGroup&) = delete;
  SGroup& operator=(const SGroup&) = delete;

  // ---- metagroup-layer callbacks
  // sourceNode: the daemon the broadcast layer received the message from.
  virtual void IncomingMessage(PBContainer* container, NodeNum sourceNode);
  virtual void SelfInsertedCallback(Boolean goodness, Boolean groupLeaderFlag);
  virtual void SelfDeletedCallback();
  virtual void WeAreGroupLeader();
  virtual void MetaGroupInsertDone(NodeNum node);
  virtual void MetaGroupDeleteDone(NodeNum node);
  virtual void BroadcastSent();
  virtual void HandleGroupLeadership();
  virtual void HandleMetaGroupDelete(NodeNum node);
  virtual void HandleMetaGroupInsert(NodeNum node);

  // ---- messaging
  virtual void SendToGL(SDaemonMessage* dMsg, Boolean sendSticky);
  virtual int CancelStickyContainer(PBContainer* container);
  virtual void SendMessage(SDaemonMessage* dMsg, NodeNum target);
  virtual void SendBroadcast(SDaemonMessage* dMsg, Boolean voteExpected);

  // ---- protocols
  virtual void ExecutePendingProtocols();
  virtual SVProtocol* GetCurrentProtocol();
  virtual void StartingProtocol();
  virtual void EndedProtocol();
  virtual Boolean UseInserteeMap();
  virtual int MergeInserteeNodes();
  virtual void EstablishDelayedProtocol(int delaySeconds);
  virtual void ClearDelayedProtocol(Boolean cancel);
  virtual SVProtocol* FindAndClearUnsentProtocol(SProviderId* pId, int type, int handling);
  virtual SVSuppMember* ClearSentProtocol(SProviderId* pId, int type);
  virtual int TransientProtocolCollisions(const SProtocolToken& token);
  virtual SJoinProtocol* CancelJoinProtocol(SProviderId* pId, int handling);
  virtual SVProtocol* CancelFailureProtocol(SProviderId* pId, int handling, int search, int reason);

  // ---- source and target groups
  virtual void InsertTargetGroup(SGroup* sg);
  virtual void InsertSourceGroup(SGroup* sg);
  virtual int RemoveTargetGroup(SGroup* sg);
  virtual void RemoveSourceGroup();
  virtual Boolean SourceTargetJoinCheck(SProviderId* pId);
  virtual void SourceGroupCompleted();
  virtual void SourceProvidersGone(NodeNum node, int numSource);
  virtual Boolean SourceGroupReadyForGL(int ck);
  virtual void YourSubscriptionIsFinished(SGroup* srcGroup, Boolean allOK);
  virtual void ChangedResponsivenessResult(SProvider* changer, SProviderId* pId, int rc);
  virtual Boolean MeBeTargetGroup() { return sourceGroupSpecified; }
  virtual Boolean MeBeSourceGroup() { return numberTargetGroups > 0; }

  // ---- submissions
  virtual int JoinTheGroup(SJoinProtocol* protocol);
  virtual Boolean JoinsAllowed(SProvider*) { return gkTRUE; }
  virtual Boolean CompareAttributes(SGroupAttributes* offered, String& reason);
  virtual Boolean CompareAttributes(const void* flat, std::uint32_t flatLength, String& reason,
                                    unsigned short level);
  virtual Boolean AssignAttributesIfNeeded(const void* flat, std::uint32_t flatLength,
                                           unsigned short level);
  virtual void ReplaceGroupAttributes(SGroupAttributes* newAttr);
  virtual Boolean SubscribeToTheGroup(SSubscribeProtocol* protocol);
  virtual void SubmitProtocolProposal(SVProtocol* protocol);
  virtual void SubmitReflectionProtocol(SReflectionProtocol* reflect);
  virtual Boolean CompareProtocolTokens(const SProtocolToken* token);
  virtual Boolean CompareProtocolTokens(const SProtocolToken& token);
  virtual Boolean AcceptFutureRequests(const SProtocolToken* token);
  virtual void CommitProtocolToken(const SProtocolToken& token);

  // ---- providers and subscribers
  virtual int AppendRealProvider(SProvider* provider, int local, int conditional, int condCount);
  virtual int InsertLocalProvider(SProvider* provider);
  virtual int InsertSubscriber(SSubscriber* subscriber);
  virtual Boolean SubscriberWasInserted(SSubscriber* subscriber);
  virtual Boolean ProviderSupplicantFailed(SProvider* provider, Boolean toldGLbyVote,
                                           Boolean conditional, int howFailed);
  virtual void ProviderNodeFailed(SProvider* provider);
  virtual void ProvidersFailed(int numFailed, int* why, SProviderId* fProviders);
  virtual void CastMeOut(SProvider* provider);
  virtual SProvider* FailedProvidersJoinIsRunning(SProviderId* pId);
  virtual int RemoveRealProvider(SProvider* provider, int last);
  virtual SProvider* RemoveRealProvider(SVSuppIndex svi, SVSuppIndex localSvi, int last);
  virtual SSubscriber* RemoveSubscriber(SVSuppIndex grpidx, SVSuppIndex nodeidx);
  virtual void UnsubscribeFromTheGroup(SVSuppIndex grpidx, SVSuppIndex nodeidx);
  virtual void StoreNewStateValue(SStateValue* newState, int tellTargets);
  virtual int SendLocalProviderNotification(SSuppNotice* notice);
  virtual int SendSubscriberNotificationToAll(SSuppNotice* notice);
  virtual int SendSubscriberNotificationToOnlyMaster(SSuppNotice* notice);
  virtual int SendSubscriberNotificationToNonMasters(SSuppNotice* notice);
  virtual int SendLocalProtocol(SVProtocol* protocol);
  virtual int ClearLocalProtocol(SVProtocol* protocol);
  // The count as a numLen-byte integer, then every provider's id (client
  // form when external); answers the address behind them. A count other
  // than the group's is a fatal inconsistency. The caller provides the room.
  virtual void* FillCurrProviders(int num, int numLen, void* addr, int external);
  virtual void* FillCurrStateInfo(int numLen, void* addr);

  // ---- names, attributes, counts
  virtual SGroupName* GetGroupName();
  virtual Boolean GetSourceGroupName(SGroupName** sgn);
  virtual Boolean MatchName(const SGroupName& sgn);
  virtual Boolean BatchingFailures();
  virtual Boolean BatchingJoins();
  virtual Boolean DeactOnFailureAllowed();
  virtual unsigned short NumNodesInGroup();
  virtual unsigned short NumValidNodesInGroup();
  virtual unsigned short NumNodesNeedingToVote();
  virtual int NumProviders() { return numberProviders; }
  virtual int NumLocalProviders() { return numberLocalProviders; }
  virtual int NumLocalSubscribers() { return numberLocalSubscribers; }
  virtual int NumLocalMembers() { return numberLocalSubscribers + numberLocalProviders; }
  virtual int GetCurrStateSize();
  virtual Boolean AmIGroupLeader() { return groupLeader; }
  virtual SProvider* FindLocalInstance(ProviderInstance inst);
  virtual SProvider* FindInstance(NodeNum node, ProviderInstance inst);
  virtual SProvider* FindInstance(SProviderId* pId);
  virtual SProvider* FindProvider(SProviderId* pId);
  virtual int CheckProvidersClientLevel(unsigned short level, int returnLowest);
  virtual int CheckProvidersSuppLevel(unsigned short level, int returnLowest);
  virtual void StoreClientAndSuppLevels(unsigned short* cl, unsigned short* sd);
  virtual Boolean GroupInvalidForSubscriptions();
  virtual void RejectUnsentSubscriptions();
  virtual void FulfillWaitingSubscribers(Boolean sendData);
  virtual Boolean DoesGroupHandleAliases() { return gkFALSE; }
  virtual int AliasEntrySizeInBytes() { return 0; }
  virtual int AliasEntrySizeInWords() { return 0; }
  virtual void FillAliasInfo(char* addr, int count, int len);
  virtual unsigned int NodeWantsToBePrimed(NodeNum node);
  virtual unsigned int NodesHaveBeenPrimed();
  virtual Boolean AreWeInsertPending() { return (groupState & kGroupInsertPending) != 0; }
  virtual Boolean AreWeInserted() { return (groupState & kGroupInserted) != 0; }
  virtual Boolean AreWePrimed();
  virtual int EstablishDelayedJoin(SJoinProtocol* join);
  virtual int RemoveDelayedJoin();

  // ---- trace output
  virtual TraceStream& WriteCanonicalVotingData(short longOutput, TraceStream& ts);
  virtual TraceStream& WriteCanonicalLocalProviderVotingData(TraceStream& ts);
  virtual TraceStream& WriteData(TraceStream& ts);
  virtual TraceStream& WriteData(TraceStream& ts, const TraceLevel& level);
  virtual TraceStream& WriteName(TraceStream& ts);
  virtual TraceStream& WriteName(TraceStream& ts, const TraceLevel& level);
  virtual TraceStream& WriteMembers(TraceStream& ts, int selector);
  virtual TraceStream& WriteMembers(TraceStream& ts, int selector, const TraceLevel& level);
  virtual TraceStream& WriteMembersCondensed(TraceStream& ts, int selector);
  virtual TraceStream& WriteMembersCondensed(TraceStream& ts, int selector, const TraceLevel& level);
  virtual TraceStream& WriteGroupState(TraceStream& ts);
  virtual TraceStream& WriteGroupState(TraceStream& ts, const TraceLevel& level);
  virtual TraceStream& WriteVotingData(short longOutput, TraceStream& ts);
  virtual TraceStream& WriteVotingData(short longOutput, TraceStream& ts, const TraceLevel& level);
  virtual TraceStream& WriteLocalProviderVotingData(TraceStream& ts);
  virtual TraceStream& WriteNodesThatHaveVoted(TraceStream& ts);
  virtual TraceStream& WriteNodesThatHaveNotVoted(TraceStream& ts);
  virtual void WriteNodesNotVoted();
  // Every provider's short id, in list order.
  virtual TraceStream& WriteGroupMembersShortened(TraceStream& ts);

  // ---- set-up
  virtual SProtocolMgr* EstablishProtocolManager();
  virtual void EstablishMetaGroup();
  virtual SSubscriber* SubscriberGone(SVSuppIndex grpidx, SVSuppIndex nodeidx);
  virtual void SetupSourceGroup();
  virtual Boolean SourceGroupOK();
  virtual int FindTargetGroupSlot(SGroup* sg);
  virtual int FindTargetOpenSlot();
  virtual void DiscardOldAttributes(Boolean useRunningJoin);
  virtual Boolean PrimeThoseWhoNeedIt();

  // ---- non-virtual
  int GetGLNodeNumber();
  int InitGroup();
  String GetNameStr() const;
  Boolean IsHostMembership() const { return _isHostMbrGroup; }
  const SProtocolToken& GetGroupProtocolToken() const { return protocolToken; }
  SGroupAttributes* GetGroupAttributes() const { return attributes; }
  // The metagroup record is going away.
  void DetachMetaGroup() { metaGroup = nullptr; }
  Boolean IsThereDomainMasterSubscriberCritical();
  Boolean IsMbrshipBarrierRequired();
  std::uint64_t Serial() const { return serial; }
  // The live record with that serial, or null.
  static SGroup* FromSerial(std::uint64_t serial);
  SProtocolMgr* ProtocolManager() const { return protocolManager; }
  SProvider* CohortProvider() const { return cohortProvider; }
  SNodeTable* NodeTable() const { return nodeTable; }
  MGGroup* MetaGroup() const { return metaGroup; }
  SProvider* ProviderAt(SVSuppIndex i) const;
  SProvider* LocalProviderAt(SVSuppIndex i) const;
  SSubscriber* LocalSubscriberAt(SVSuppIndex i) const;
  SVSuppIndex ProviderSlots() const { return providerListSlots; }
  SVSuppIndex LocalProviderSlots() const { return providerLocalListSlots; }
  SVSuppIndex LocalSubscriberSlots() const { return subscriberLocalListSlots; }
  // A source group name this group may link: not its own.
  bool SourceNameUsable(const SGroupName& source) const;
  // A group-to-group subscription is obtaining the source group's record
  // or getting it inserted; a target not yet inserted holds its requests
  // until it is answered.
  Boolean SourceSubscriptionPending() const { return sourceSubscriptionPending; }
  // Attributes offered by another daemon fit this record: its own name and
  // a source it may link.
  bool OfferedAttributesFit(const SGroupAttributes& offered) const;
  const SGroupName* Name() const { return groupName; }

  static std::int32_t fgNumberGroups;
  // Sequence 1, state level 1: the token every record starts with.
  static const SProtocolToken& fkInitGroupProtocolToken();

  // ---- fields (declaration order of the record)
  SSubscriber** subscriberLocalList = nullptr;
  std::uint32_t groupState = kGroupNoStateNoneAtAll;
  Boolean _isHostMbrGroup = gkFALSE;
  Boolean groupLeader = gkFALSE;
  Boolean groupLeaderByFailure = gkFALSE;
  std::uint32_t primingRequests = 0;
  ELookup creationType = kProvider;
  SGroupAttributes* attributes = nullptr;
  SGroupName* groupName = nullptr;
  SProtocolToken protocolToken;
  SStateValue* stateValue = nullptr;
  SVSuppIndex providerListSlots = 0;
  SProvider** providerList = nullptr;
  SVSuppIndex providerLocalListSlots = 0;
  SProvider** providerLocalList = nullptr;
  SVSuppIndex subscriberLocalListSlots = 0;
  MGGroup* metaGroup = nullptr;
  Boolean sourceGroupSpecified = gkFALSE;
  Boolean sourceGroupExists = gkFALSE;
  SGroup* sourceGroup = nullptr;
  int numberTargetGroups = 0;
  int numTargetSlots = 0;
  SGroup** targetGroups = nullptr;
  SProtocolMgr* protocolManager = nullptr;
  SDelayedProtocol* delayedProtocol = nullptr;
  SDaemonMessage* incomingMessageQueue = nullptr;
  SDaemonMessage* lastQueuedMessage = nullptr;
  SDaemonMessage* incomingFutureMessageQueue = nullptr;
  SDaemonMessage* lastFutureQueuedMessage = nullptr;
  int futureMessageCount = 0;
  SNodeTable* nodeTable = nullptr;
  SProvider* cohortProvider = nullptr;
  int delayedJoins = 0;
  int numberProviders = 0;
  int numberLocalProviders = 0;
  int numberLocalSubscribers = 0;
  int numberMessages = 0;
  int queuedMessageCount = 0;
  int queuedFutureMessageCount = 0;
  int numberProtocolProposals = 0;
  int numberDroppedProtocols = 0;
  int numberSDaemonMsgDropped = 0;
  int numberSProtMgrDropped = 0;

 protected:
  // For the derived groups, which build their own manager.
  void MakeProtocolManager() { protocolManager = EstablishProtocolManager(); }
  // For the groups each daemon sets up alone: a subscription waits (true)
  // while the group is being set up, the set-up starting when none ran.
  Boolean SubscriptionWaitsForSetUp(SSubscribeProtocol* protocol);
  // Every join still unsent is refused to its proposer with the error and
  // its conditional joiner goes; answers how many.
  int RefuseUnsentJoins(int error);
  // Takes every provider out of the lists and the node table and deletes
  // it, with none of a removal's other effects; answers how many.
  int DropAllProviders();

 private:
  void registerSerial();
  void releaseOwnedState();
  void subscribeToSource(SGroup* source, const SGroupName& sourceName);
  // The subscription has answered (or its source is there): a target that
  // waited for it to be inserted goes on.
  void sourceSubscriptionAnswered(SGroup* source, Boolean allOK);
  // While the subscription is pending, and for a bounded time, the target
  // waits (true, a re-drive armed for the end of the wait).
  Boolean StillWaitingForSourceSetUp();
  static constexpr long kSourceSetUpWaitSeconds = 10;

  Boolean sourceSubscriptionPending = gkFALSE;
  long sourceSubscriptionSince = 0;  // seconds, the daemon's clock
  // The insertion was put off until the source group is linked.
  Boolean insertAwaitsSource = gkFALSE;

  std::uint64_t serial = 0;
};

TraceStream& operator<<(TraceStream& ts, SGroup& g);
// Writes into the daemon trace; os is returned untouched.
std::ostream& operator<<(std::ostream& os, SGroup& g);
// The state bits as their trace words.
const char* SGroupStateWord(std::uint32_t bit);
