// The daemon's record of one connected client process.
//
// Made by the listening socket for every accepted connection, with the pid,
// user and group the kernel reports for it; owns the connection's socket,
// the client's responsiveness check and its member table (the providers and
// subscribers it made, each in the slot of the token the client chose). The
// request jobs call one handler per request; a handler checks the request
// against the client's state and either makes a member (join, subscribe) or
// hands the request to the member the token names. Refusals are trace lines,
// never replies. Everything the daemon sends the client goes through
// SendMessage.
//
// The client's identity is the kernel's: the init request must claim the
// same user and group, and the domain-master rule and the program name use
// the kernel's pid and user id.
//
// Deleted by its failure job, by a refused init request or with the client
// layer's control object; the destructor withdraws every job that still
// refers to it. Dispatch thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "peergrpd/client/supp_socket.h"
#include "peergrpd/group/supplicant.h"
#include "peergrpd/runtime/gs_string.h"
#include "proto/peer_grp/common_records.h"

class SGroupAttributes;
class SGroupName;
class SMemberName;
class SProtocolToken;
class SProviderId;
class SResponsiveness;
class SSuppContainer;
class SSuppFailure;
class SSuppMessage;
class SVote;
class SVProtocol;

class SLocalSupplicant : public SSupplicant, public SuppSocketOwner {
 public:
  // Marks a slot reserved by join or subscribe until the member stores itself.
  static SVSuppMember* const kMemberSlotReserved;
  static int fgNumberSupplicants;

  SLocalSupplicant(int sfd, unsigned conUid, unsigned conGid, pid_t conPid, int idAvailable);
  ~SLocalSupplicant() override;
  SLocalSupplicant(const SLocalSupplicant&) = delete;
  SLocalSupplicant& operator=(const SLocalSupplicant&) = delete;

  // ---- requests, as the request jobs hand them over; each traces its refusals
  // The init request; takes the two texts. False when the claimed identity is
  // not the kernel's: the caller then deletes the client.
  bool CheckInitIdentity(unsigned claimedUid, unsigned claimedGid) const;
  void HandleInitMessage(int pid, STSuppNames* deact, unsigned uid, unsigned gid, int version, STSuppNames* cwd,
                         std::uint32_t sockCtrl);
  // True when the provider was made (it then owns name, attributes and
  // container); on false the caller frees them.
  bool HandleJoinMessage(int provToken, unsigned short provInst, SMemberName* provName,
                         SGroupAttributes* gAttributes, SSuppContainer* container);
  bool HandleSubscribeMessage(int subToken, std::uint32_t subRequest, SMemberName* subName, SGroupName* gName,
                              SSuppContainer* container);
  void HandleUnsubscribeMessage(int token);
  // True when the member took the protocol; on false it has been deleted.
  bool HandleProtocolProposalMessage(int token, SProviderId* pId, SVProtocol* protocol);
  // The member takes the vote; on refusal it is deleted and the pointer nulled.
  void HandleVoteMessage(int token, SVote*& vote);
  void HandleResponsivenessMessage(const SProtocolToken& token, int rc);
  void HandleChangeResponsivenessMessage(const peer_grp_responsiveness_transfer_t& resp);
  void HandleGoodbyeMessage(int token);
  void HandleDissolveDomainRequest(const peer_grp_domain_spec_t& dom);
  void HandleMasterHostMbrAck(unsigned int seq);

  // ---- failure and goodbye
  bool HandleSocketFailure(int sockFd) override;
  void ProviderSaidGoodbye(int pToken);
  // Called by the failure job before it deletes this client.
  void FailureJobRunning() { failureJobRunning = true; }
  void GoodbyeJobDone(int token);
  // Request jobs register while they wait, so the client withdraws them.
  void RequestJobQueued(SSuppMessage* job);
  void RequestJobDone(SSuppMessage* job);
  void RequestArrived(const cohort_msg_hdr& hdr, std::vector<std::uint8_t> body) override;

  // ---- member table
  bool CheckMemberSlot(int mi);
  void AddMember(SVSuppMember* member, int token) override;
  void RemoveMember(int token) override;
  SVSuppMember* RemoveMemberAt(int mi);
  bool MemberSlotValid(int mi) const;
  bool MemberSlotFree(int mi) const;
  bool MemberSlotReserved(int mi) const;
  int MembershipSlots() const { return static_cast<int>(memberships.size()); }
  SVSuppMember* MemberAt(int mi) const { return MemberSlotValid(mi) ? memberships[mi] : nullptr; }
  int NumberLocalProviders() const { return numberLocalProviders; }
  int NumberLocalSubscribers() const { return numberLocalSubscribers; }

  // ---- the group layer's view (SSupplicant)
  pid_t GetPid() const override { return pid; }
  uid_t GetUid() const override { return uid; }
  gid_t GetGid() const override { return gid; }
  const STSuppNames* GetDeactivateScript() const override { return deactivate.get(); }
  const STSuppNames* GetCurrDirectory() const override { return currDirectory.get(); }
  int StartActiveProtocol() override { return ++activeProtocols; }
  int EndActiveProtocol() override { return --activeProtocols; }
  void SendMessage(SSuppNotice* notice) override;
  Boolean IsDomainMasterDaemon() const override;
  Boolean IsDomainMasterCritical() const override { return gkFALSE; }
  TraceStream& WriteId(TraceStream& ts) const override;

  bool ResponsivenessRunnable() const { return activeProtocols == 0; }
  void ChangedResponsivenessResult(int rc);
  bool IsDomainMasterActive() const;
  bool IsInitialised() const { return initMsgReceived; }
  bool IsFailing() const { return failureElement != nullptr; }
  int GetSocketFd() const override { return suppSocket ? suppSocket->GetSocketFd() : -1; }
  bool IsServed() const { return suppSocket && suppSocket->IsServed(); }
  const char* GetSuppProgName() const { return supp_progname; }
  std::uint32_t GetSockCtrl() const { return sock_ctrl; }
  void SetSockCtrl(std::uint32_t v) { sock_ctrl = v; }
  int GetSuppVersion() const { return suppVersion; }
  uid_t GetConnectedUid() const { return connected_uid; }
  gid_t GetConnectedGid() const { return connected_gid; }
  pid_t GetConnectedPid() const { return connected_pid; }
  bool IsConnectedIDAvailable() const { return connected_id_available; }
  SResponsiveness* Responsiveness() const { return responsiveness.get(); }
  SSuppSocket* Socket() const { return suppSocket.get(); }
  int ActiveProtocols() const { return activeProtocols; }

  String GetIdStr() const;
  TraceStream& WriteIdLevel(TraceStream& ts, const TraceLevel& level) const;
  TraceStream& WriteData(TraceStream& ts) const override;
  TraceStream& WriteDataLevel(TraceStream& ts, const TraceLevel& level) const;

 private:
  void incrementMemberCounter(SVSuppMember* m, int by);

  bool initMsgReceived = false;
  std::unique_ptr<SSuppSocket> suppSocket;
  uid_t connected_uid;
  gid_t connected_gid;
  pid_t connected_pid;
  bool connected_id_available;
  SSuppFailure* failureElement = nullptr;
  bool failureJobRunning = false;
  std::unique_ptr<SResponsiveness> responsiveness;
  std::unique_ptr<STSuppNames> deactivate;
  pid_t pid = 0;
  char supp_progname[41] = {};
  uid_t uid = 0;
  gid_t gid = 0;
  int suppVersion = 0;
  std::unique_ptr<STSuppNames> currDirectory;
  std::uint32_t sock_ctrl = 0;
  int activeProtocols = 0;
  std::vector<SVSuppMember*> memberships;
  std::vector<SSuppFailure*> goodbyeElements;
  std::vector<SSuppMessage*> pendingRequests;
  int numberLocalProviders = 0;
  int numberLocalSubscribers = 0;
};

TraceStream& operator<<(TraceStream& ts, const SLocalSupplicant& s);
