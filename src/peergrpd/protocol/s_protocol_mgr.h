// The protocol queue of one group.
//
// At the group leader (GL) it is the scheduler: every proposal is filed by
// type into the announcement, failure, join or subscribe queue, the transient
// slot or the reflection slot (joins and failures batched where the group
// allows), and when the group is idle GetNextProtocol picks the next one to
// run. On every daemon it holds the executing protocol, and on other daemons
// the protocols proposed locally: unsent (not yet shipped to the GL) and sent
// (waiting for the GL's broadcast).
//
// Ownership: the manager owns every protocol in its queues and slots and the
// executing one; a protocol handed out by a take belongs to the caller until
// it is queued again or passed to ExecuteThisProtocol. Dispatch thread only.
// The re-queueing scans take exactly as many entries as the queue held and
// add back those that stay, so an add during a scan (which may grow the
// queue) never disturbs it.
#pragma once

#include <iosfwd>

#include "peergrpd/messages/protocol_token.h"
#include "peergrpd/messages/provider_id.h"
#include "peergrpd/protocol/protocol_queue.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_level.h"
#include "peergrpd/values/boolean.h"

class SAnnouncementProtocol;
class SFailureProtocol;
class SGroup;
class SJoinProtocol;
class SProvider;
class SReflectionProtocol;
class SSubscribeProtocol;
class SVSuppMember;
class TraceStream;

class SProtocolMgr {
 public:
  static int fDefaultProtocolArraySlots;

  // slots 0: fDefaultProtocolArraySlots.
  SProtocolMgr(SGroup* group, int slots);
  virtual ~SProtocolMgr();
  SProtocolMgr(const SProtocolMgr&) = delete;
  SProtocolMgr& operator=(const SProtocolMgr&) = delete;

  // ---- filing at the GL (protocol_mgr.cpp)
  virtual void SaveProtocol(SReflectionProtocol* p);
  virtual void SaveProtocol(SSubscribeProtocol* p);
  virtual void SaveProtocol(SAnnouncementProtocol* p);
  virtual void SaveTransientProtocol(SVProtocol* p);
  // ---- the proposer's queues (protocol_mgr_shipping.cpp)
  virtual void SaveUnsentProtocol(SVProtocol* p);
  virtual void SaveSentProtocol(SVProtocol* p);
  // ---- scheduling and running (protocol_mgr.cpp)
  virtual SVProtocol* GetNextProtocol();
  virtual void ExecuteThisProtocol(SVProtocol* p);
  // A second one (another daemon's broadcast) is traced and not installed:
  // the caller checks GetCurrentProtocol() and drops it.
  virtual void SetExecutingProtocol(SVProtocol* p);
  virtual void ExecuteCurrent();
  virtual int SendToGL();
  virtual void ClearExecutingProtocol();
  virtual Boolean HaveUnreadyFailures();
  virtual Boolean JoinIsReady();
  virtual int NumberOfPendingJoins(Boolean gl);
  virtual Boolean ExecutingProtocolIsThisType(int protType);
  virtual void ClearReflectionProtocol();
  virtual SVProtocol* GetCurrentProtocol() { return executingProtocol; }
  // ---- lookups, collisions, cancellation (protocol_mgr_shipping.cpp)
  virtual SVSuppMember* FindLocalProtocol(SProviderId* pId, int protType, Boolean inError, int errCode);
  virtual SVSuppMember* FindLocalFailureProtocol(SProviderId* pId, int failReason, int protType);
  virtual SVSuppMember* ClearSentProtocol(SProviderId* pId, int protType);
  virtual SVProtocol* FindSentProtocol(SProviderId* pId, int protType);
  virtual int TransientProtocolCollisions(const SProtocolToken& pTok);
  virtual SProvider* FailedProvidersJoinIsRunning(SProviderId* pId);
  virtual SVProtocol* FindAndClearUnsentProtocol(SProviderId* pId, int protType, int handling);
  virtual SJoinProtocol* CancelJoinProtocol(SProviderId* pId, int handling);
  virtual SFailureProtocol* CancelFailureProtocol(SProviderId* pId, int handling, Boolean searchBoth,
                                                  SVProtocol::ESuppFailureReasons reason);
  virtual Boolean CancelNodeJoins(NodeNum node, Boolean amIGL, int* needToVote, Boolean ckAllQueues,
                                  int errCondition);
  virtual void RejectUnsentSubscriptions();
  virtual void FulfillWaitingSubscribers(Boolean sendData);
  virtual Boolean HaveReincarnatedProvider() const { return beenReincarnated; }
  // Whether a failure protocol naming the provider runs or waits in a queue.
  Boolean FailureOfProviderPending(const SProvider* provider) const;
  // ---- status (protocol_mgr_counters.cpp)
  virtual TraceStream& WriteCounters(TraceStream& ts);
  virtual TraceStream& WriteData(TraceStream& ts);
  virtual TraceStream& WriteDataLevel(TraceStream& ts, const TraceLevel& level);
  // ---- adding (protocol_mgr.cpp)
  virtual int AddProtocol(SJoinProtocol* p);
  virtual int AddProtocol(SFailureProtocol* p);
  virtual void ShipTheProtocol(SVProtocol* p);
  virtual TraceStream& WriteQueueEntries(TraceStream& ts, const char* title, const SProtocolQueue& q);

  // ---- counters (protocol_mgr_counters.cpp); each answers its new approved
  // or rejected count.
  int IncrApproved();
  int IncrRejected();
  int IncrApprovedFailures();
  int IncrExplicitlyRejectedFailures();
  int IncrImplicitlyRejectedFailures();
  int IncrApprovedJoin();
  int IncrRejectedJoin();
  int IncrApprovedExpels();
  int IncrRejectedExpels();
  int IncrApprovedLeaves();
  int IncrRejectedLeaves();
  int IncrApprovedStateChange();
  int IncrRejectedStateChange();
  int IncrApprovedPBM();
  int IncrRejectedPBM();
  int IncrApprovedAttributeChange();
  int IncrRejectedAttributeChange();
  int IncrApprovedSourceReflection();
  int IncrRejectedSourceReflection();
  int IncrApprovedSubscription();
  int IncrRejectedSubscription();
  int IncrApprovedAnnouncement();

  // Dropping: error condition, ProtocolIsInvalid, the group's drop counters,
  // delete (the group's numberDroppedProtocols rises by 2 in all).
  void DropProtocol(SVProtocol* p, SVProtocol::ESVProtocolErrors error);

  SGroup* myGroup;
  Boolean beenReincarnated = gkFALSE;
  SProtIndex protocolArraySlots;
  SProtocolQueue unsent;
  SProtocolQueue sent;
  SProtocolQueue failure;
  SProtocolQueue join;
  SProtocolQueue subscribe;
  SProtocolQueue announce;
  SReflectionProtocol* sourceReflectionProtocol = nullptr;
  SVProtocol* executingProtocol = nullptr;
  SVProtocol* transientProtocol = nullptr;
  int currentProtocols = 0;
  int executedProtocols = 0, approvedProtocols = 0, rejectedProtocols = 0;
  int executedFailures = 0, approvedFailures = 0, rejectedFailures = 0;
  int explicitlyRejectedFailures = 0, implicitlyRejectedFailures = 0;
  int executedJoins = 0, approvedJoins = 0, rejectedJoins = 0;
  int executedExpels = 0, approvedExpels = 0, rejectedExpels = 0;
  int executedLeaves = 0, approvedLeaves = 0, rejectedLeaves = 0;
  int executedStateChange = 0, approvedStateChange = 0, rejectedStateChange = 0;
  int executedPBM = 0, approvedPBM = 0, rejectedPBM = 0;
  int executedAttributeChange = 0, approvedAttributeChange = 0, rejectedAttributeChange = 0;
  int executedSourceReflection = 0, approvedSourceReflection = 0, rejectedSourceReflection = 0;
  int executedSubscribes = 0, approvedSubscribes = 0, rejectedSubscribes = 0;
  int executedAnnounces = 0, approvedAnnounces = 0, rejectedAnnounces = 0;

 protected:
  // Takes the first protocol of the type proposed by pId out of q (the scan
  // keeps the others in order, putting them back with putBack).
  SVProtocol* TakeFirstProposedBy(SProtocolQueue& q, SProviderId* pId, int protType,
                                  void (SProtocolMgr::*putBack)(SVProtocol*));
  // Trace, data at 16, then ha_assert(text).
  [[noreturn]] void Fatal(const char* traceLine, SVProtocol* p, const char* assertion,
                          const char* file, int line);
};

TraceStream& operator<<(TraceStream& ts, SProtocolMgr& m);
std::ostream& operator<<(std::ostream& os, SProtocolMgr& m);

// The host-membership group's manager: the group is always its own leader and
// sends nothing; SendToGL turns runs of joins and of failures in the unsent
// queue into one protocol each, in order, on the sent queue (the run queue).
class SProtocolMgrHostMbr : public SProtocolMgr {
 public:
  SProtocolMgrHostMbr(SGroup* group, int slots) : SProtocolMgr(group, slots) {}
  ~SProtocolMgrHostMbr() override = default;

  SVProtocol* GetNextProtocol() override;
  int SendToGL() override;
  void RejectUnsentSubscriptions() override;
  virtual SVProtocol* GetNextSubscribeProtocol();
};

TraceStream& operator<<(TraceStream& ts, SProtocolMgrHostMbr& m);
std::ostream& operator<<(std::ostream& os, SProtocolMgrHostMbr& m);
