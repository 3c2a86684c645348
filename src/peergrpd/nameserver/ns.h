// The name server: one object per daemon, gNS, that elects one name server per
// domain, keeps the group directory there, and answers the metagroup layer's
// lookups of group ids and leaders.
//
// The election is a 13-state machine (ns_state_machine.cpp); its inputs are
// the heartbeat client's node events (PMEvents), the name-server timers
// (Timer), the broadcast layer's completions of the name-server group's
// broadcasts (Sent, Ack, Nack, Recovered), its reports about single members
// (NodeIsRevived, NodeIsaPotatoe) and the messages of group number 0
// (Incoming). Every input runs to its end on the dispatch thread; a handler
// may change the state (only through ChangeState), start or cancel timers,
// send messages, or end the daemon with one of its exit codes.
//
// Messages from other daemons are checked before they are believed: bodies
// are read within their payload (wire/ns_msg_codec.h), senders must be up
// configured nodes, and the messages that end a daemon or a domain (die,
// delete, take-over phase 2, an outranking proclaim) are taken only from the
// nodes the protocol names.
#pragma once

#include <cstdint>

#include "peergrpd/heartbeat/pm_events.h"
#include "peergrpd/heartbeat/pm_node_list.h"
#include "peergrpd/metagroup/mg_layer.h"
#include "peergrpd/nameserver/ns_early_messages.h"
#include "peergrpd/nameserver/ns_request_q.h"
#include "peergrpd/nameserver/ns_states.h"
#include "peergrpd/nameserver/wire/ns_msg_codec.h"
#include "peergrpd/runtime/ffdc_id.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/sequence_num.h"
#include "peergrpd/runtime/time_class.h"
#include "peergrpd/daemon/code_level.h"

class MGGroup;
class MGNodeInfo;
class NsMGGroup;
class NsTimer;
class PBContainer;

class NS : public NsEnums {
 public:
  NS();
  virtual ~NS();
  NS(const NS&) = delete;
  NS& operator=(const NS&) = delete;

  // ---- start-up (ns_init.cpp)
  // Once, after the heartbeat client has connected: the metagroup layer, the
  // name-server and grovel groups, the broadcast layer, the coronation
  // settings and the uncertain timer; state kUncertain.
  void Init();
  NodeNum LowestNumberedNode();
  NodeNum LowestNumberedDomainNode();
  void CheckLowestNumberedDomainNode();

  // ---- queries for the layers above and the status reports
  bool NSrUs() const;
  NodeNum GetNS() const { return domainId.nodeNum; }
  NsMGGroup* GetNSGroup() const { return nsGroup; }
  MGGroup* GetGrovelGroup() const { return grovelGroup; }
  int GetNumberOfConfiguredNodes() const { return theNumberOfConfiguredNodes; }
  void NewNumberOfConfiguredNodes(int count);
  int GetMyDomainSize() const;
  bool IsBeingDissolved() const { return queuedDieProtocol; }
  ENsState State() const { return nsState; }
  NodeId DomainId() const { return domainId; }
  static bool CertainNsState(ENsState s) { return s == kCertain || s == kBecomeNS; }
  static bool RecoveringNsState(ENsState s) { return s >= kRecoverUncertain && s <= kRecoverAscending; }
  static bool ProclaimingNsState(ENsState s) { return !CertainNsState(s) && !RecoveringNsState(s); }

  // ---- the state machine (ns_state_machine.cpp)
  void ChangeState(ENsState oldState, ENsState newState);
  void ChangeState(ENsStateChange chg, ENsState oldState, ENsState newState);

  // ---- ascent, take-over, recovery (ns_ascent_recovery.cpp)
  void ComputeCoronationTime(int cap, bool store);
  // A certain member learnt that its name server's daemon restarted (its
  // node stays up): recovery without it.
  void NameServerRestarted(const char* how);
  void AscendIfReady();
  void RecoverAscendIfReady();
  void CommitTakeOverIfReady();
  void SelectNewCP();
  void RecoveryNodeDown(MGNodeInfo* node);
  void RecoveryNodeUnDown(MGNodeInfo* node);
  void NodeIsRevived(MGGroup* group, MGNodeInfo* node);
  void NodeIsaPotatoe(MGGroup* group, MGNodeInfo* node);
  void DeclareNodeDown(MGNodeInfo* node, ENsDeclareNodeDownFlag flag);
  void BroadcastTakeOverPhase1Message();
  void TakeOverPhase1Acked();
  void BroadcastTakeOverPhase2Message();
  void BroadcastTakeOverCommitMessage();
  void BroadcastAbortMessage(ENsBroadcast broadcastType);
  void AbortTakeOver(MGNodeInfo* nodeDown);

  // ---- node events, timers, completions, dissolution (ns_events.cpp)
  void PMEvents(PMNodeList& listOfNodes, EPMEvents eventType);
  void Timer(NsTimer& timer);
  void DriveNextProtocol();
  void Sent();
  void Ack();
  void Nack();
  void Recovered();
  void BroadcastDieMessage();
  int DissolveMyDomain();

  // ---- messages (ns_dispatch.cpp, ns_election_handlers.cpp)
  void Incoming(NodeNum source, PBContainer* container);
  void SendMLIMessage(NodeNum node, NodeId domain, SequenceNum seqNum);
  void AppendGrovelerToInsertionList(NodeId groveller, PBContainer* grovel);

  // ---- the directory service (ns_directory_requests.cpp, ns_service.cpp,
  // ns_state_transfer.cpp)
  int Lookup(MGGroup* group, ELookup lookupType);
  int Update(const char* groupName, GroupId groupId, SequenceNum sequenceNumber, int force);
  int Update(MGGroup* group);
  int Delete(const char* groupName, GroupId groupId);
  int Delete(MGGroup* group);
  void ProcessRequestQ();
  void SendDumpStateMessage();

  // ---- status (ns_status.cpp)
  void NS_Status();
  void LongStatus();
  void CanonicalLongStatus();
  void NS_State_Detail(unsigned long traceLevel);
  void NS_State_Detail_For_Log(unsigned long traceLevel, unsigned long loglabel);

  // ---- the record (Part of the interface only for the timers and tests)
  NodeId domainId;
  bool noNS = true;
  TimeClass processStartTime;
  ENsState nsState = kUncertain;
  bool coronationTimerPopped = false;
  bool gotProclaimWhileAscending = false;
  bool pendingInsertTimerPopped = false;
  bool grovelRescheduled = false;
  bool insertingTimerPopped = false;
  NsRequestQ requestQ;
  NsMGGroup* nsGroup = nullptr;
  MGGroup* grovelGroup = nullptr;
  NodeId pendingNS;
  std::int32_t pendingNSdomainSize = 0;
  std::int32_t numberOfGrovelsSent = 0;
  SequenceNum pendingNSseqNum = SequenceNum(0);
  NsTimer* grovelCallBack = nullptr;
  NsTimer* proclaimCallBack = nullptr;
  NsTimer* insertingTimer = nullptr;
  NsTimer* coronationTimer = nullptr;
  NsTimer* dieTimer = nullptr;
  NsTimer* uncertainTimer = nullptr;
  NsTimer* pendingInsertTimer = nullptr;
  PMNodeList* theGrovelQ = nullptr;
  PMNodeList* thePMNodeList;
  NodeNum lowestNumberedNode = 0;
  NodeNum lowestNumberedDomainNode = 0;
  NodeNum theNumberOfConfiguredNodes = 0;
  CodeLevel theNextCodeLevel;
  ENsProtocol protocolInProgress = kNoProtocol;
  ENsBroadcast outstandingBroadcast = kNoBcast;
  FFDCID queuedDieFFDCID;
  NodeId queuedDieBetterDomId;
  NodeId queuedDieMyDomId;
  bool queuedDieProtocol = false;
  bool queuedDieByRequest = false;
  bool inRecovery = false;
  bool pbsHasRecovered = false;
  bool gotTakeOverPhase2Ack = false;
  bool insertProtocolInProgress = false;
  bool unsure = false;
  bool initialSingleton = false;
  std::int32_t neededDumpStateMessages = 0;
  std::int32_t gottenDumpStateMessages = 0;
  std::int32_t unDownNodeCount = 0;
  MGNodeInfo* theCP = nullptr;
  MGNodeInfo* theOldNS = nullptr;
  NodeId theOldDomainId;
  TimeClass nsInitTime;
  TimeClass firstCertainStateTime;
  TimeClass stateTransitionTime;
  // Messages of domain formation (grovels, proclaims, my-leader-is, insert
  // phase 1) from nodes the topology has not reported up yet.
  NsEarlyMessages earlyMessages;
  // The container of the name server's last insert phase 1 (one reference).
  PBContainer* insertP1Container = nullptr;
  // Seconds of the coronation computed at the last entry into kAscend or kRecoverAscend.
  static int theCoronationTime;

 private:
  // One half of ChangeState.
  void enterState(ENsState oldState, ENsState newState);
  void leaveState(ENsState oldState, ENsState newState);
  void certaintyBookkeeping(ENsState oldState, ENsState newState);
  void becomeUsable();
  void openClientSocketInCluster();
  void proclaimNow();
  void betterCandidateCheck(PMNodeList& up);
  void candidateFailureCheck(PMNodeList& down);
  void downInDomain(PMNodeList& down);
  void pmUp(PMNodeList& list, NodeNum oldLowest);
  void pmDown(PMNodeList& list, NodeNum oldLowest);
  void deliverEarlyMessages(PMNodeList& up);

  // Message handlers (ns_dispatch.cpp, ns_election_handlers.cpp,
  // ns_directory_requests.cpp, ns_state_transfer.cpp).
  void incomingInsertP1(NodeNum source, PBContainer* c);
  void incomingInsertCommit(NodeNum source, PBContainer* c);
  void incomingDelete(NodeNum source, PBContainer* c);
  void incomingTakeOverPhase2(NodeNum source, PBContainer* c);
  void incomingDie(NodeNum source, const NsDieDomainDieMsg& msg, PBContainer* c);
  void incomingAbort(NodeNum source, const NsAbortMsg& msg, PBContainer* c);
  void incomingTakeOverPhase1(NodeNum source, const NsTakeOverPhase1Msg& msg, PBContainer* c);
  void incomingTakeOverCommit(NodeNum source, const NsTakeOverCommitMsg& msg, PBContainer* c);
  void incomingProclaim(NodeNum source, const NsProclaimMsg& msg, PBContainer* c);
  void incomingGrovel(NodeNum source, const NsGrovelMsg& msg, PBContainer* c);
  void incomingMyLeaderIs(NodeNum source, const NsMyLeaderIsMsg& msg, PBContainer* c);
  void incomingLookup(NodeNum source, const NsLookupMsg& msg, PBContainer* c);
  void incomingLookupResponse(NodeNum source, const NsLookupMsg& msg, PBContainer* c);
  void incomingUpdate(NodeNum source, const NsUpdateMsg& msg, PBContainer* c);
  void incomingDeleteRequest(NodeNum source, const NsDeleteMsg& msg, PBContainer* c);
  void incomingDumpState(NodeNum source, const std::vector<NsDumpedGroup>& groups, bool firstForm,
                         NodeId sender, PBContainer* c);
  void latch(const NsProclaimMsg& msg);
  bool betterProclaim(const NsProclaimMsg& msg, bool strictlyNewer) const;
  [[noreturn]] void exitWith(int code);

 public:
  // Where exitWith leaves the daemon for processes that run the name server
  // without being the daemon (fuzzing): called instead of the daemon's exit
  // with the code; it must not return.
  static void (*exitForTest)(int code);
};

extern NS gNS;

// Coronation settings (read from the environment by NS::Init).
extern int kCoronationInitial;
extern int kCoronationIncrement;
extern int kCoronationNumOfNodes;
extern int kCoronationNodesInterval;
extern int kCoronationMax;
extern int kRecoverCoronationMax;

// 0 and *value unchanged when the variable is unset, else 1 and atoi of its text.
int get_env_int_value(const char* name, int* value);

// Member-removal predicates for MGNodeInfoList::removeMultiple.
int RemoveDownNodes(void* nodeInfo);
int RemoveSlackers(void* nodeInfo);
// Clears newDomainNode in every member of the name-server group.
void ClearNewDomainNodeBits();
