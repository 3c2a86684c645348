// The abstract base of every group protocol: one change that somebody
// proposed to one group (a join, leave, failure, expel, state value change,
// provider message, subscription, attribute change, source-state reflection,
// or an announcement of time-outs and responsiveness results).
//
// A protocol lives in three roles: on the proposing node (built with a
// proposer and the client's request), at the group leader (GL), which runs it
// phase by phase and collects one vote per node, and on every other node of
// the group, where an empty copy is built from the GL's first broadcast and
// brought up to date by each later one. Its state word (kPrStat* bits)
// records every step; the steps are driven by later events, never waited for.
//
// Ownership: the protocol owns its state values, provider message, request
// container, daemon message, notice, voter list and time-out announcement.
// The group, the proposer and the sticky container belong to others. The
// group's protocol manager owns the protocol and deletes it. Dispatch thread
// only; no operation blocks.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/messages/protocol_token.h"
#include "peergrpd/messages/provider_id.h"
#include "peergrpd/protocol/s_vote.h"
#include "peergrpd/runtime/gs_top_object.h"
#include "peergrpd/runtime/trace_level.h"
#include "peergrpd/values/boolean.h"

class PBContainer;
class SAnnouncementProtocol;
class SDaemonMessage;
class SGroup;
class SGroupAttributes;
class SProvider;
class SProviderMessage;
class SStateValue;
class SSuppContainer;
class SSuppNotice;
class STSuppNames;
class SVSuppMember;
class TraceStream;
class VoterInfo;
struct ProtocolNoticeLayout;

class SVProtocol : public GSTopObject {
 public:
  // ---- state bits
  static constexpr int kPrStatFirstProtocolState = 0;
  static constexpr int kPrStatUnsubmitted = 0x1;
  static constexpr int kPrStatSubmitted = 0x2;
  static constexpr int kPrStatExecuting = 0x10;
  static constexpr int kPrStatContinuing = 0x100;
  static constexpr int kPrStatExecutingPostBroadcast = 0x200;
  static constexpr int kPrStatExecutingNeedsVotes = 0x400;
  static constexpr int kPrStatExecutingVoteSubmitted = 0x800;
  static constexpr int kPrStatProvidersLost = 0x1000;
  static constexpr int kPrStatWaitingForMaster = 0x8000;
  static constexpr int kPrStatApproved = 0x10000;
  static constexpr int kPrStatRejected = 0x20000;
  static constexpr int kPrStatCompleted = 0x40000;
  static constexpr int kPrStatInError = 0x80000;
  static constexpr int kPrStatLastProtocolState = 0x80000;

  static constexpr std::uint16_t kSuppNoPhases = 0xFFFF;
  static constexpr int voterInfoBaseSlots = 10;

  enum ESVProtocolType : int {
    kProtFirstProtocolType = -1,
    kProtFailureLeave = 0,
    kProtCastOut = 1,
    kProtFailureCases = 2,
    kProtMerge = 3,
    kProtMergeCases = 4,
    kProtSourceStateReflection = 5,
    kProtReflectionCases = 6,
    kProtJoin = 7,
    kProtJoinCases = 8,
    kProtExpel = 9,
    kProtLeave = 10,
    kProtLeaveCases = 11,
    kProtGroupAttributesChange = 12,
    kProtAttributesCases = 13,
    kProtStateValueChange = 14,
    kProtProviderMessage = 15,
    kProtStateCases = 16,
    kProtInternalOnly = 17,
    kProtSubscribe = 18,
    kProtGroupInfoRequest = 19,
    kProtVotingTimeLimit = 20,
    kProtResponsiveness = 21,
    kProtLastProtocolType = 22,
  };

  enum ESVProtocolErrors : int {
    kProtErrNoError = 0,
    kProtErrNoGroup = 1,
    kProtErrBadAttributes = 2,
    kProtErrDuplicateInstance = 3,
    kProtErrOldSequence = 4,
    kProtErrNoSourceProvider = 5,
    kProtErrHasPendingProtocol = 6,
    kProtErrMismatchedIDs = 7,
    kProtErrInvalidGroup = 8,
    kProtErrJoinerDied = 9,
    kProtErrNoProvider = 10,
    kProtErrNotSupported = 11,
    kProtErrNameTooLong = 12,
    kProtErrBackLevelProviders = 13,
    // A join refused because the group's broadcasts could no longer name all
    // its providers. An error of its own (where 14 would otherwise print as
    // an unknown code) so that the proposer hears why, instead of the join
    // building a broadcast longer than a message can carry.
    kProtErrGroupFull = 14,
  };

  // One bit per reason; a larger value is a worse failure.
  enum ESuppFailureReasons : int {
    kSuppFailureNone = 0,
    kSuppFailureVoluntary = 0x1,
    kSuppFailureExpulsion = 0x2,
    kSuppFailureTimeLimit = 0x4,
    kSuppFailureResponsiveness = 0x8,
    kSuppFailureProcess = 0x10,
    kSuppFailureSourceProcess = 0x20,
    kSuppFailureNodeGone = 0x40,
    kSuppFailureAdapterGone = 0x80,
    kSuppFailureDeactBadExit = 0x100,
    kSuppFailureDeactTimeLimit = 0x200,
    kSuppFailureProviderGoodbye = 0x400,
    kSuppFailureAdapterRemoved = 0x800,
  };

  enum ESuppWhichVoteInfoList : int {
    haveNone = 0,
    haveVoterList = 1,
    haveStateValueList = 2,
    haveVoteAndStateValueList = 3,
    havePBMList = 4,
    haveVoteAndPBMList = 5,
    haveStateValueAndPBMList = 6,
    haveAllList = 7,
  };

  // A group-less protocol carries the wild-card token (65000, 0xfeedbeef).
  SVProtocol(ESVProtocolType type, SGroup* group, SVSuppMember* proposer, SSuppContainer* request);
  virtual ~SVProtocol();
  SVProtocol(const SVProtocol&) = delete;
  SVProtocol& operator=(const SVProtocol&) = delete;

  // ---- lifecycle (protocol_phases.cpp)
  virtual void Execute();
  virtual void ExecutePostBroadcast();
  virtual void SendToGL(int sendSticky);

  // ---- votes, voter lists and the tally (vote_tally.cpp, voter_info_list.cpp)
  virtual void RegisterVoteValue(const SVote& vote);
  virtual void RegisterVoteValue(SVote& vote, SProviderId& providerId);
  virtual void AddToVoterInfoList(SVote& vote, SProviderId& providerId);
  virtual void AddToVoterInfoList(VoterInfo& vInfo);
  virtual int UpdateVoterInfoList(VoterInfo** vInfo, int length);
  virtual void CheckVoterInfoList();
  virtual void RegisterVoteValue(const SVote& vote, unsigned short node);
  virtual void RegisterVoteValue(SVote& vote, unsigned short node, SProviderId& providerId);
  virtual void TallyUpVotes(unsigned short votingNode);

  // ---- state and identity (sv_protocol.cpp)
  virtual void SetGroup(SGroup* group) { myGroup = group; }
  virtual int SetState(int s) { return state = s; }
  virtual int OrState(int s) { return state |= s; }
  virtual int AndState(int s) { return state &= s; }
  virtual Boolean IsProtocolValid();
  virtual ESVProtocolErrors GetErrorCondition() const { return errorCondition; }
  virtual void SetErrorCondition(ESVProtocolErrors e);
  virtual void ProtocolIsInvalid();
  virtual void DisownProtocol();
  virtual ESVProtocolType GetType() const { return type; }
  virtual int GetState() const { return state; }
  virtual Boolean IsProtocolCompleted() const { return (state & kPrStatCompleted) != 0; }
  virtual Boolean IsProtocolApprovedOrRejected() const {
    return (state & (kPrStatApproved | kPrStatRejected)) != 0;
  }
  virtual Boolean IsProtocolApproved() const { return (state & kPrStatApproved) != 0; }
  virtual Boolean IsProtocolRejected() const { return (state & kPrStatRejected) != 0; }
  virtual Boolean IsProtocolTransient() const { return gkTRUE; }
  virtual Boolean WasVoteSubmitted() const { return (state & kPrStatExecutingVoteSubmitted) != 0; }
  virtual void NodeFailedProvidersLost() { state |= kPrStatProvidersLost; }
  virtual void SetPropStateValue(SStateValue* value);
  // A member's copy after a later broadcast (n-phase, approved, rejected)
  // of the leader: whether the broadcast carried a proposed value.
  void FollowBroadcastStateValue(Boolean carried);
  virtual void SetSourceStateValue(SStateValue* value);
  virtual void SetPBM(SProviderMessage* message);
  virtual void SetProposer(SVSuppMember* member) { proposer = member; }
  virtual void SetProtocolToken(const SProtocolToken& token);
  virtual void StepProtocolToken(int step);
  virtual void CommitProtocolToken(int level, unsigned short sequence);
  virtual void CommitGroupProtocolToken(const SProtocolToken& token);
  virtual void SetDefaultVote(SVote::ESuppVoteValue v) { currentDefaultVote = v; }
  virtual void SetSummaryCode(int code) { summaryCode = code; }
  virtual void SetTimeLimit(unsigned short limit) { timeLimit = limit; }
  virtual void SetNumPhases(unsigned short phases) { numPhases = phases; }
  virtual void SetThisPhase(int phase) { thisPhase = phase; }
  virtual void AppendChangingMember(SProvider* provider);
  virtual void AppendChangingMember(SProvider* provider, ESuppFailureReasons reason);
  virtual int NumChangingMembers() const { return 0; }
  virtual int NumDeconfiguredMembers() const { return 0; }
  virtual int NumDiedMembers() const { return 0; }
  virtual SGroup* GetGroup() const { return myGroup; }
  virtual SVSuppMember* GetProposer() const { return proposer; }
  virtual SProviderId* GetProposerId() const;
  virtual SStateValue* GetStateValue() const;
  virtual int GetStateLength() const;
  virtual SStateValue* GetSourceStateValue() const;
  virtual int GetSourceStateLength() const;
  virtual SProviderMessage* GetPBM() const;
  virtual int GetPBMLength() const;
  virtual SVote::ESuppVoteValue GetDefaultVote() const { return currentDefaultVote; }
  virtual int GetSummaryCode() const { return summaryCode; }
  virtual unsigned short GetTimeLimit() const { return timeLimit; }
  virtual const SProtocolToken& GetProtocolToken() const { return protocolToken; }
  virtual unsigned short GetNumPhases() const { return numPhases; }
  virtual int GetThisPhase() const { return thisPhase; }

  // ---- data for the message and notice builders (protocol_broadcasts.cpp)
  virtual Boolean SendLowestGroupInfo() { return gkFALSE; }
  virtual void StoreClientAndSuppLevels(unsigned short* clPtr, unsigned short* sdPtr);
  virtual unsigned short GetLowestClientLevel();
  virtual unsigned short GetLowestSuppLevel();
  virtual void SetExpelFlag(STSuppNames* deactFlag);
  virtual STSuppNames* GetExpelFlag();
  virtual void SetExpelPhase(unsigned short deactPhase);
  virtual unsigned short GetExpelPhase();
  virtual void SetProposedGroupAttributes(SGroupAttributes* attributes);
  virtual SGroupAttributes* GetProposedGroupAttributes();
  // Every filler writes at addr and answers the address behind what it wrote;
  // numLen is the width of the count or length word in front of the data.
  virtual void* FillCurrProviders(int num, int numLen, void* addr, int external);
  virtual void* FillCurrStateInfo(int numLen, void* addr);
  virtual void* FillChangingProviders(int num, int numLen, void* addr, int external);
  virtual void* FillAnnouncementInfo(int num, int numLen, void* addr, int external);
  virtual void* FillLeaveInfo(int count, int lenCount, int lenReason, int lenCode, int lenProvId,
                              void* addr1, void* addr2);
  virtual void* FillLeaveInfo(int count, int lenReason, int lenCode, void* addr1);
  virtual void* FillExpelInfo(int count, int sizePhase, void* addrPhase, int sizeLen, void* addrLen,
                              int sizeCount, void* addrCount, void* addrRest, int external);
  virtual void* FillPropStateInfo(int numLen, void* addr);
  virtual void* FillSourceStateInfo(int numLen, void* addr);
  virtual void* FillPBMInfo(int numLen, void* addr);
  virtual void FillAliasInfo(char* addr, int count, int len);
  virtual int FlattenSize() { return 0; }
  virtual void* FillAttributeInfo(void* addr) { return addr; }
  virtual int NumberLocalVoters();
  virtual int NumberLocalProviders();
  virtual int NumberLocalsToBeNotified();
  virtual Boolean MyFailureProtocol(const SProvider*) const { return gkFALSE; }
  virtual void SendVoteToGL();

  // ---- trace output (protocol_names.cpp)
  virtual TraceStream& WriteData(TraceStream& ts);
  virtual TraceStream& WriteDataLevel(TraceStream& ts, const TraceLevel& level);
  virtual TraceStream& WriteProtocolType(TraceStream& ts);
  virtual TraceStream& WriteProtocolState(TraceStream& ts);
  virtual TraceStream& WriteProtocolError(TraceStream& ts);
  virtual TraceStream& WriteChangingIDs(TraceStream& ts, const TraceLevel& level);
  virtual TraceStream& WriteCanonicalLocalVotingData(short longOutput, TraceStream& ts);
  virtual TraceStream& WriteCanonicalGlobalVotingData(short longOutput, TraceStream& ts);
  virtual TraceStream& WriteCanonicalLocalProviderVotingData(TraceStream& ts);
  virtual TraceStream& WriteLocalVotingData(short longOutput, TraceStream& ts);
  virtual TraceStream& WriteGlobalVotingData(short longOutput, TraceStream& ts);
  virtual TraceStream& WriteLocalProviderVotingData(TraceStream& ts);

  // ---- the GL's outcome steps and every node's post-broadcast steps
  virtual void Approved();
  virtual void Rejected();
  virtual void Continuing();
  virtual void ApprovedPostBroadcast();
  virtual void RejectedPostBroadcast();
  virtual void ContinuingPostBroadcast();
  virtual void ApprovedPostBroadcastComplete();
  virtual void RejectedPostBroadcastComplete();
  virtual void PostBroadcastWaitingComplete();

  // ---- broadcasts, messages and notices (protocol_broadcasts.cpp)
  virtual void SendProtocolBroadcast();
  virtual int SendLocalNotification(int onlyMasterSub);
  virtual int BuildBroadcast();
  virtual int BuildNotification();
  // Adds the voter-result list fields a notification carries by the group's
  // collect bits: only at a code level that supports them (none of 1 to 15)
  // and with voter results. allListText traces the all-list choice (the
  // protocol kinds word it apart); noGroupTrace writes the line for a group
  // or attributes that are missing.
  void AddVoterListFields(ProtocolNoticeLayout& layout, const char* allListText, bool noGroupTrace);
  virtual int BuildMessage();
  // The client request type (SSuppNotice::ESSuppRequestTypes) of the notices.
  virtual int ProtocolNotificationType() = 0;
  virtual int OnePhaseSummaryCode();

  // ---- voter list lengths (voter_info_list.cpp)
  void ClearVoterInfoList();
  int getVoteInfoListLength(unsigned short batchControl);
  int getVoteInfoListLengthForSSuppNotice();

  SAnnouncementProtocol* GetTimeOutProtocol() const { return timeOutProtocol; }
  void SetTimeOutProtocol(SAnnouncementProtocol* p) { timeOutProtocol = p; }
  // Identity for timer jobs that may outlive the protocol.
  std::uint64_t Serial() const { return protocolSerial; }

  static int SetDelayedError(int err);
  static int GetUserLeaveReason(ESuppFailureReasons reason);
  static const char* GetProtocolTypeStr(ESVProtocolType type);
  static const char* GetProtocolErrorStr(ESVProtocolErrors error);
  // Sequence 65000, state level 0xfeedbeef.
  static const SProtocolToken& fkWildCardProtocolToken();

  static std::int32_t numberOfSVProtocolsConstructed;
  static std::int32_t numberOfSVProtocolsDestructed;

  // ---- fields (declaration order)
  int voteInfoListLength = 0;
  int numberOfVoterInfo = 0;
  int voterInfoSlots = 0;
  VoterInfo* voterInfoList = nullptr;
  ESuppWhichVoteInfoList whichVoteInfoList = haveNone;
  ESVProtocolType type;
  int state = kPrStatUnsubmitted;
  ESVProtocolErrors errorCondition = kProtErrNoError;
  SProtocolToken protocolToken;
  SGroup* myGroup = nullptr;
  SVSuppMember* proposer = nullptr;
  unsigned short numPhases = kSuppNoPhases;
  int thisPhase = 1;
  int summaryCode = 0;
  unsigned short timeLimit = 0;
  SVote::ESuppVoteValue currentDefaultVote = SVote::kSuppVoteNoneGiven;
  Boolean failuresDuringProtocol = gkFALSE;
  int localVotesNeeded = 0;
  SVote votingResults;
  Boolean failuresVoted = gkFALSE;
  Boolean newStateValue = gkFALSE;
  Boolean haveStateValue = gkFALSE;
  SStateValue* proposedStateValue = nullptr;
  Boolean haveSourceStateValue = gkFALSE;
  SStateValue* sourceStateValue = nullptr;
  Boolean havePBM = gkFALSE;
  SProviderMessage* providerMessage = nullptr;
  SSuppContainer* originalSuppMessage = nullptr;
  int daemonMessageSize = 0;
  SDaemonMessage* daemonMessage = nullptr;
  PBContainer* stickyContainer = nullptr;
  SSuppNotice* suppNotice = nullptr;
  SAnnouncementProtocol* timeOutProtocol = nullptr;

 protected:
  // Fatal: the trace line at level 2, the protocol's data at 16, then ha_assert(text).
  [[noreturn]] void Fatal(const char* traceLine, const char* assertion, const char* file, int line);

 private:
  // A vote that reaches a protocol not collecting votes: the error line,
  // then the protocol and the vote at level 16.
  void traceNonVotingVote(const SVote& vote);

  std::uint64_t protocolSerial;
};

TraceStream& operator<<(TraceStream& ts, SVProtocol& p);
TraceStream& operator<<(TraceStream& ts, SVProtocol::ESuppFailureReasons r);
TraceStream& operator<<(TraceStream& ts, SVProtocol::ESVProtocolType t);
