// The abstract base of every member of a group the daemon keeps: providers
// (SProvider) and subscribers (SSubscriber). A local member belongs to a
// client of this daemon and sits in the client's member table under its
// token; a remote member stands for a provider on another node.
//
// The base holds the identity, the two list positions (the group's list and
// the node entry's list), the status bits, the protocol it proposed last and
// the one it votes in, and its pending delayed deletion; it refuses the
// voting operations only providers perform. Neither the group, the node table
// nor the client owns a member: its own code and the protocols delete it.
// Dispatch thread only.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/messages/provider_id.h"
#include "peergrpd/messages/supp_levels.h"
#include "peergrpd/runtime/gs_top_object.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_level.h"
#include "peergrpd/values/boolean.h"

class SDelayedDeleteMember;
class SGroup;
class SMemberName;
class SSupplicant;
class SSuppNotice;
class SVProtocol;
class SVote;
class TraceStream;

using SToken = int;
using MemberType = int;
constexpr MemberType gkProviderMember = 1;
constexpr MemberType gkSubscriberMember = 2;

class SVSuppMember : public GSTopObject {
 public:
  enum EMemberStatus : int {
    kMemberNotIn = 1,
    kMemberIn = 2,
    kMemberBeingDissolved = 4,
    kMemberBeingExpelled = 8,
    kMemberLeaving = 16,
    kMemberBeingCastOut = 32,
    kMemberFailed = 256,
    kMemberNodeFailed = 512,
    kMemberSaidGoodbye = 1024,
    kMemberRejected = 4096,
  };

  // A member with a client is local and enters the client's table at slot st.
  SVSuppMember(SToken st, SMemberName* name, NodeNum nn, SSupplicant* su, MemberType mType,
               SGroup* sg, SVProtocol* request);
  virtual ~SVSuppMember();
  SVSuppMember(const SVSuppMember&) = delete;
  SVSuppMember& operator=(const SVSuppMember&) = delete;

  virtual Boolean AddToGroup(SGroup* sg);
  virtual Boolean AddToGroup(SGroup* sg, int svx);
  virtual Boolean AddToNode(NodeNum nn);
  virtual Boolean AddToNode(NodeNum nn, int svx);
  virtual SVSuppIndex RemoveFromGroup();
  virtual SVSuppIndex RemoveFromNode();
  virtual SVSuppIndex GetGroupListPosition() const { return groupListPosition; }
  virtual SVSuppIndex GetNodeListPosition() const { return nodeListPosition; }
  virtual SVSuppIndex GetGroupLocalListPosition() const { return -1; }
  virtual Boolean SetGroupListPosition(SVSuppIndex svx);
  virtual Boolean SetNodeListPosition(SVSuppIndex svx);
  virtual SSupplicant* getSupplicant() const { return supplicant; }
  virtual void SupplicantFailed(Boolean byebye) = 0;
  virtual Boolean NodeFailed(Boolean needVote, Boolean lastMember) = 0;
  virtual Boolean SourceProvidersGone() { return gkFALSE; }
  virtual int ChangedResponsivenessResult(int) { return 0; }
  virtual SProviderId* GetProviderId() { return &providerId; }
  virtual void SendMessage(SSuppNotice* notice) = 0;
  // Only providers vote: the base deletes the vote (and nulls the pointer).
  virtual void RegisterVote(SVote*& vote, int deleteTimeLimitExceededCallBack);
  virtual void RegisterDelayedVote(SVote*& vote);
  // Only providers propose: the base deletes the protocol.
  virtual void HandleProtocolProposalMessage(SProviderId* pId, SVProtocol* protocol);
  virtual MemberType KindOfMember() const { return memberType; }
  virtual Boolean IsLocalMember() const { return localMember; }
  virtual Boolean IsMemberIn() const { return (groupStatus & kMemberIn) != 0; }
  virtual NodeNum GetNodeNumber() const { return nodeNum; }
  virtual Boolean MemberInsertedOnNode() const { return nodeListPosition != -1; }
  virtual SToken GetMemberToken() const { return token; }
  virtual Boolean IsMemberSayingGoodbye() const { return (groupStatus & kMemberSaidGoodbye) != 0; }
  virtual Boolean IsMemberProcessFailed() const { return (groupStatus & kMemberFailed) != 0; }
  virtual Boolean IsMemberNodeFailed() const { return (groupStatus & kMemberNodeFailed) != 0; }
  virtual Boolean IsMemberBeingCastOut() const { return (groupStatus & kMemberBeingCastOut) != 0; }
  virtual Boolean IsMemberFailed() const;
  virtual Boolean IsMemberLeaving() const { return (groupStatus & kMemberLeaving) != 0; }
  virtual Boolean IsMemberBeingExpelled() const { return (groupStatus & kMemberBeingExpelled) != 0; }
  virtual void MarkAsFailed(int failReason);
  virtual void GroupWasToldWeFailed() { toldGroupWeFailed = gkTRUE; }
  virtual void RunningYourFailure(int fReason);
  virtual SVProtocol* GetProtocol() const { return lastRequest; }
  virtual void ClearLastProtocol(SVProtocol* prot);
  virtual void SetVotingProtocol(SVProtocol* protocol);
  virtual void ClearVotingProtocol(SVProtocol* protocol);
  virtual SVProtocol* GetVotingProtocol() const { return votingProtocol; }
  virtual void ClearDelayedDelete() { delayedDelete = nullptr; }
  virtual TraceStream& WriteData(TraceStream& ts);
  virtual TraceStream& WriteDataLevel(TraceStream& ts, const TraceLevel& level);
  virtual TraceStream& WriteIdLevel(TraceStream& ts, const TraceLevel& level);
  virtual TraceStream& WriteStatus(TraceStream& ts);
  virtual TraceStream& WriteId(TraceStream& ts) = 0;

  Boolean MatchNodeAndInst(const SVSuppMember& other) const {
    return providerId.MatchNodeAndInst(other.providerId);
  }
  int GroupStatus() const { return groupStatus; }
  SGroup* Group() const { return sGroup; }
  Boolean ToldGroupWeFailed() const { return toldGroupWeFailed; }
  SMemberName* Name() const { return name; }

 protected:
  SToken token;
  SProviderId providerId;
  MemberType memberType;
  SMemberName* name;
  Boolean localMember = gkFALSE;
  SSupplicant* supplicant;
  int groupStatus = kMemberNotIn;
  SGroup* sGroup;
  Boolean toldGroupWeFailed = gkFALSE;
  NodeNum nodeNum;
  SVSuppIndex groupListPosition = -1;
  SVSuppIndex nodeListPosition = -1;
  Boolean needVote = gkFALSE;
  Boolean votedYet = gkFALSE;
  SVProtocol* votingProtocol = nullptr;
  SVProtocol* lastRequest;
  SDelayedDeleteMember* delayedDelete = nullptr;

  friend class SDelayedDeleteMember;
};

TraceStream& operator<<(TraceStream& ts, SVSuppMember& m);
std::ostream& operator<<(std::ostream& os, SVSuppMember& m);
