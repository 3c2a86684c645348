// The daemon's one host-membership group, whose providers are the nodes on
// which a group daemon runs (one provider per node, instance 0). Clients only
// subscribe to it. It rides on the name server's metagroup: every daemon of
// the domain is a provider when it is inserted, a daemon that joins later
// arrives by a join protocol, one that leaves becomes a node failure. Each
// daemon runs its protocols alone as its own group leader; nothing of it is
// sent to another daemon. Dispatch thread only; made once per daemon run.
#pragma once

#include "peergrpd/group/s_group.h"

class SGroupHostMbr : public SGroup {
 public:
  // The instance, or null before construction and after destruction.
  static SGroupHostMbr* HostMbrGroup;
  static Boolean fkHostMbrGroupInstanceExists;
  static constexpr const char* fkHostMbrGroupNSName = "ZtheNameServerXY";
  // "HostMembership", the name clients subscribe to.
  static const char* hostExternal();
  static const SGroupName& fkHostMbrGroupName();
  static const SGroupAttributes& fkHostMbrGroupAttributes();

  SGroupHostMbr();
  ~SGroupHostMbr() override;

  void IncomingMessage(PBContainer* container, NodeNum sourceNode) override;
  void SelfInsertedCallback(Boolean goodness, Boolean groupLeaderFlag) override;
  void SelfDeletedCallback() override;
  void WeAreGroupLeader() override;
  void MetaGroupInsertDone(NodeNum node) override;
  void MetaGroupDeleteDone(NodeNum node) override;
  void BroadcastSent() override;
  void SendToGL(SDaemonMessage* dMsg, Boolean sendSticky) override;
  int CancelStickyContainer(PBContainer* container) override;
  void SendMessage(SDaemonMessage* dMsg, NodeNum target) override;
  void SendBroadcast(SDaemonMessage* dMsg, Boolean voteExpected) override;
  void ExecutePendingProtocols() override;
  Boolean UseInserteeMap() override { return gkFALSE; }
  SVProtocol* FindAndClearUnsentProtocol(SProviderId* pId, int type, int handling) override;
  // Another group may take this one as its source: the subscription that
  // links them enters it as a target (and its end takes it out) as in any
  // group, so that it hears when this group loses its members on a node.
  // The target operations are not among this group's never-called ones: a
  // client's join naming this group as source is linked with them, and a
  // stop there would end the daemon for every client. This group never has
  // a source itself.
  void InsertSourceGroup(SGroup* sg) override;
  void RemoveSourceGroup() override;
  Boolean SourceTargetJoinCheck(SProviderId* pId) override;
  void SourceGroupCompleted() override;
  void SourceProvidersGone(NodeNum node, int numSource) override;
  void ChangedResponsivenessResult(SProvider* changer, SProviderId* pId, int rc) override;
  int JoinTheGroup(SJoinProtocol* protocol) override;
  Boolean JoinsAllowed(SProvider* p) override { return p == CohortProvider() ? gkTRUE : gkFALSE; }
  Boolean CompareAttributes(SGroupAttributes* offered, String& reason) override;
  Boolean CompareAttributes(const void* flat, std::uint32_t flatLength, String& reason,
                            unsigned short level) override;
  Boolean AssignAttributesIfNeeded(const void* flat, std::uint32_t flatLength, unsigned short level) override;
  Boolean SubscribeToTheGroup(SSubscribeProtocol* protocol) override;
  void SubmitProtocolProposal(SVProtocol* protocol) override;
  void SubmitReflectionProtocol(SReflectionProtocol* reflect) override;
  Boolean ProviderSupplicantFailed(SProvider* provider, Boolean toldGLbyVote, Boolean conditional,
                                   int howFailed) override;
  void ProvidersFailed(int numFailed, int* why, SProviderId* fProviders) override;
  int SendLocalProviderNotification(SSuppNotice*) override { return numberProviders; }
  Boolean BatchingFailures() override { return gkTRUE; }
  Boolean BatchingJoins() override { return gkTRUE; }
  unsigned short NumNodesInGroup() override { return 1; }
  unsigned short NumValidNodesInGroup() override { return 1; }
  Boolean AmIGroupLeader() override { return gkTRUE; }
  void RejectUnsentSubscriptions() override;
  SProtocolMgr* EstablishProtocolManager() override;
  void EstablishMetaGroup() override;
  void SetupSourceGroup() override {}

  // The domain master's acknowledgement or loss ends a protocol that waits
  // for it; then the next protocol runs.
  virtual void CompleteTheMasterWaitingProtocol();

 private:
  // A provider for the node, marked as a host-membership member.
  SProvider* addNodeProvider(NodeNum node, Boolean conditional);
};

TraceStream& operator<<(TraceStream& ts, SGroupHostMbr& g);
std::ostream& operator<<(std::ostream& os, SGroupHostMbr& g);

// Formats "Routine <cls>::<routine> should never be called." and stops the daemon.
[[noreturn]] void BadGroupRoutineCall(const char* cls, const char* routine);
