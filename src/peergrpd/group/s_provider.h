// The daemon's record of one provider of one group: a member that takes part
// in the group's protocols and votes on them. Every daemon of the group holds
// one for every provider, wherever it runs. A local provider is tied to the
// client connection that joined it and carries the client's process, user and
// group ids, deactivate script and working directory; a remote one is known
// by its identity. Each group also owns one provider that stands for the
// daemon itself (the group's cohortProvider).
//
// Timer jobs made for a provider (its vote time limit, the delayed votes it
// casts, its delayed deletion) are owned or tracked by it: its destructor
// cancels every one still pending, so none reaches a deleted provider.
// Dispatch thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "peergrpd/group/sv_supp_member.h"
#include "peergrpd/protocol/s_vote.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/deact_script_owner.h"

class PMIPAddr;
class SDelayedVote;
class SFailureProtocol;
class SGroupAttributes;
class SigDeactChild;
class SSuppContainer;
class STimeLimitVote;
class STSuppNames;

class SProvider : public SVSuppMember, public DeactScriptOwner {
 public:
  enum EProviderDeactivateResult : int {
    EDeactResultNotDone = -1,
    EDeactResultSuccessful = 0,
    EDeactResultBadExitCode = 1,
    EDeactResultTimedOut = 2,
  };

  static constexpr const char* gGroupServicesName = "COHORT Provider";
  static constexpr NodeNum gGroupServicesNode = 0xFFFF;
  static constexpr ProviderInstance gGroupServicesInstance = 0xFFFF;
  // Node and instance 0xFFFF, serial 0.
  static const SProviderId& gGroupServicesProviderId();

  // A local provider for a client's join request: takes the name, the
  // request; builds its join protocol (the group protocols' local join).
  SProvider(int st, SMemberName* sn, NodeNum node, SSupplicant* su, ProviderInstance inst,
            std::uint8_t clientLevel, std::uint8_t suppLevel, SSuppContainer* container,
            SGroupAttributes* gAttributes, SGroup* sg, int conditional);
  // A provider known from another daemon (or an adapter- / host-membership
  // member): with buildJoin its join is built and handed to the group; not
  // conditional without a join: appended to the group at once.
  SProvider(NodeNum node, ProviderInstance inst, std::uint16_t serial, SGroup* sg, int conditional,
            int buildJoin, std::uint8_t clientLevel, std::uint8_t suppLevel);
  // The group's own provider.
  explicit SProvider(SGroup* group);
  ~SProvider() override;

  // ---- SVSuppMember
  SVSuppIndex RemoveFromGroup() override;
  SVSuppIndex GetGroupLocalListPosition() const override { return localListPosition; }
  Boolean SetGroupListPosition(SVSuppIndex svi) override;
  void SupplicantFailed(Boolean byebye) override;
  Boolean NodeFailed(Boolean needVote, Boolean lastMember) override;
  Boolean SourceProvidersGone() override;
  int ChangedResponsivenessResult(int rc) override;
  void SendMessage(SSuppNotice* notice) override;
  void RegisterVote(SVote*& vote, int deleteTimeLimitExceededCallBack) override;
  void RegisterDelayedVote(SVote*& vote) override;
  void HandleProtocolProposalMessage(SProviderId* pId, SVProtocol* protocol) override;
  void MarkAsFailed(int failReason) override;
  void RunningYourFailure(int fReason) override;
  void SetVotingProtocol(SVProtocol* protocol) override;
  void ClearVotingProtocol(SVProtocol* protocol) override;
  TraceStream& WriteData(TraceStream& ts) override;
  TraceStream& WriteId(TraceStream& ts) override;

  // ---- the provider's own
  virtual Boolean SetGroupConditionalListPosition(SVSuppIndex svi);
  virtual Boolean SetLocalListPosition(SVSuppIndex svi);
  virtual void DeactivateTheProvider(SSuppNotice* notice, SVProtocol* expel);
  virtual Boolean DeactivateOnFailureRequired() const;
  virtual void PrepareForDeactivateOnFailure(SFailureProtocol* failure);
  virtual void DeactivateScriptOnFailure(SFailureProtocol* failure);
  virtual void VoteForTheProvider(int val, SVProtocol* protocol, int remote, NodeNum node);
  virtual void RunTheDeactivateScript(SVProtocol* protocol, unsigned short deactPhase, int thisPhase,
                                      unsigned short numPhases, unsigned short timeLimit);
  virtual void RunTheDeactivateScript(SFailureProtocol* failure);
  // The one-phase expel form.
  virtual void RunTheDeactivateScriptForExpel(SVProtocol* expel);
  int DeactivateScriptDone(int status, void* whatever) override;
  virtual Boolean SourceGroupDone() const { return sourceGroupDone; }
  virtual void ProviderLeaving();
  // Deletes a conditional provider; the caller must not use it afterwards.
  virtual void JoinRejected();
  virtual void YouAreBeingExpelled(unsigned short deactPhase);
  virtual void YourExpelWasRejected();
  // Deletes the provider (non-conditional).
  virtual void YourExpelWasApproved(SGroup* oldGroup);
  virtual ProviderInstance GetInstance() const { return providerId.GetInst(); }
  virtual std::uint8_t GetClientLevel() const { return providerId.GetClientLevel(); }
  virtual std::uint8_t GetSuppLevel() const { return providerId.GetSuppLevel(); }
  virtual void RegisterRemoteVote(SVote*& vote, NodeNum node);
  virtual void SetAsReincarnatedProvider() { reincarnatedProvider = gkTRUE; }
  virtual Boolean IsItAReincarnatedProvider() const { return reincarnatedProvider; }
  // Marks an adapter- or host-membership member; takes the alias (may be null).
  virtual void SetAsAMHMProvider(PMIPAddr* alias);
  virtual Boolean IsItAnAMHMProvider() const { return amhmProvider; }
  virtual int AliasEntrySizeInBytes() const;
  virtual int AliasEntrySizeInWords() const;
  // The alias words, the rest of the len-byte entry zero.
  virtual void FillAliasInfo(char* addr, int len);
  // Takes the new alias unless it equals the old one (then false: the caller keeps it).
  virtual Boolean UpdateAlias(PMIPAddr* pmIP);
  virtual Boolean ProviderIsAllowedToSayGoodbye();
  TraceStream& WriteProviderId(TraceStream& ts) override;
  virtual TraceStream& WriteShortProviderId(TraceStream& ts);
  virtual TraceStream& WriteVotingData(TraceStream& ts);
  virtual TraceStream& WriteCanonicalVotingData(TraceStream& ts);

  SProvider* ProxyAgent() const { return proxy_agent; }
  void SetProxyAgent(SProvider* p) { proxy_agent = p; }
  int NumberOfRequestors() const { return number_of_requestors; }
  SProvider** Requestors() const { return requestors; }
  // Takes ownership of the array (not the providers in it).
  void SetRequestors(int num, SProvider** newReq);
  Boolean WasDeactivateScriptFired() const { return number_of_deactivate_script_fired != 0; }
  Boolean IsLocalSupplicantAlreadyGone() const { return supplicant == nullptr; }
  Boolean IsConditional() const { return conditionalProvider; }
  // Made for a local client's join request: the record is its client's,
  // and once the client goes, its failure path's to end.
  Boolean IsClientsRecord() const { return clientsRecord; }
  EProviderDeactivateResult DeactivateScriptResult() const { return deactivateScriptResult; }
  int DeactivateScriptExitCode() const { return deactivateScriptExitCode; }
  Boolean NeedsVote() const { return needVote; }
  Boolean VotedYet() const { return votedYet; }
  Boolean VotingParticipant() const { return votingParticipant; }
  STimeLimitVote* TimeLimitJob() const { return timeLimitExceededCallBack; }
  pid_t ClientPid() const { return pid; }
  uid_t ClientUid() const { return uid; }
  gid_t ClientGid() const { return gid; }
  // The running deactivate script's process (its group leader), or -1.
  pid_t DeactivateChildPid() const;
  PMIPAddr* Alias() const { return myAlias; }

  // The delayed votes made for this provider that have not run yet.
  void TrackDelayedVote(SDelayedVote* job);
  void ForgetDelayedVote(SDelayedVote* job);

  // ---- fields (declaration order)
  SVSuppIndex localListPosition = -1;
  Boolean conditionalProvider = gkFALSE;
  SVSuppIndex conditionalListPosition = -1;
  SVote* lastVote = nullptr;
  Boolean votingParticipant = gkFALSE;
  Boolean toldGroupWithoutVote = gkFALSE;
  Boolean failedButVoting = gkFALSE;
  Boolean sourceGroupDone = gkFALSE;
  Boolean reincarnatedProvider = gkFALSE;
  Boolean clientsRecord = gkFALSE;
  Boolean amhmProvider = gkFALSE;
  PMIPAddr* myAlias = nullptr;
  STimeLimitVote* timeLimitExceededCallBack = nullptr;
  EProviderDeactivateResult deactivateScriptResult = EDeactResultNotDone;
  int deactivateScriptExitCode = -1;
  SigDeactChild* deactivateChild = nullptr;
  STSuppNames* deactivate = nullptr;
  pid_t pid = -1;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  STSuppNames* currDirectory = nullptr;
  Boolean deact_on_failure_required = gkFALSE;
  int number_of_deactivate_script_fired = 0;
  SProvider* proxy_agent = nullptr;
  int number_of_requestors = 0;
  SProvider** requestors = nullptr;

 private:
  // Replaces the armed time limit, cancelling the one held.
  void armTimeLimit(SVProtocol* protocol, unsigned int seconds, Boolean deactScript);
  // Releases the armed time limit; deletes it unless it is the one running.
  void releaseTimeLimit(Boolean deleteJob);
  void dropDeactivateChild();
  // Drops this provider's failure protocol from the group's sent queue, else
  // its unsent queue (local ones) or cancels it at the GL (remote ones).
  void dropOwnFailureProtocol(SGroup* group, const char* local, const char* remote);
  void dropExpelledFailureProtocol(SGroup* group);
  void voteByScriptResult(SVProtocol* protocol);

  std::vector<SDelayedVote*> pendingDelayedVotes;
};

TraceStream& operator<<(TraceStream& ts, SProvider& p);

// The provider serial numbers (even counter, odd serials for clients that
// understand expel).
void SeedProviderIdSerialCounter(std::uint16_t seed);
std::uint16_t ProviderIdSerialCounter();
std::uint16_t ProviderIdSerialWraps();
