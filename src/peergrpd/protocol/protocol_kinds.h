// What the protocol engine, the daemon messages and the group record need of
// the group protocol classes, which stand above them.
//
// Each kind is declared here with the operations those layers call on it, as
// pure virtual operations the protocol class supplies; the constructors those
// layers need are reached through the table of makers below, which the group
// protocols register at start-up. Until a maker is registered, the layers
// that need it treat the protocol as not supported (the caller gets null and
// traces). Every maker and operation runs on the dispatch thread.
#pragma once

#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/node_id.h"

class SGroupAttributes;
class SGroupName;
class SSubscriber;

class SAnnouncementProtocol : public SVProtocol {
 public:
  using SVProtocol::SVProtocol;
  // Adds the provider with the reason unless an equal one is listed; the
  // member count.
  virtual int AppendChangingMember(SProviderId* pId, ESuppFailureReasons reason) = 0;
  using SVProtocol::AppendChangingMember;
  // The providers not yet reported.
  virtual int NewMembers() = 0;
  // Writes those providers' ids (count of numLen bytes first); the address behind.
  virtual void* ReportChangingProviders(int num, int numLen, void* addr, int external) = 0;
  Boolean IsProtocolTransient() const override { return gkFALSE; }
};

class SJoinProtocol : public SVProtocol {
 public:
  using SVProtocol::SVProtocol;
  // Appends other's joiners when both allow batching; false otherwise, or
  // when a joiner of the same node and instance is present (other is then
  // marked not batchable).
  virtual Boolean BatchTogether(SJoinProtocol* other) = 0;
  virtual SProvider* FindJoiner(SProviderId* pId) = 0;
  // -1 absent; 0 the only joiner (not removed); else removed and the count left.
  virtual SProvider* CancelJoiner(SProviderId* pId, int* numLeft) = 0;
  // For each joiner on node: inform (node failed / source gone) or delete.
  // When the last joiner is deleted the join deletes itself.
  virtual SProvider* CancelJoiner(NodeNum node, int* numLeft, Boolean deleteIt, Boolean inform,
                                  Boolean needVote, ESuppFailureReasons reason) = 0;
  // The attributes the join requests.
  virtual SGroupAttributes* GetAttributes() = 0;
  Boolean IsProtocolTransient() const override { return gkFALSE; }
};

class SFailureProtocol : public SVProtocol {
 public:
  using SVProtocol::SVProtocol;
  virtual void BatchTogether(SFailureProtocol* other) = 0;
  // -1 absent; 0 the sole member (not removed); else removed and the count left.
  virtual SProvider* CancelFailure(SProviderId* pId, int* numLeft) = 0;
  // Every failed member's source group has finished with it.
  virtual Boolean SourceGroupDone() = 0;
  Boolean IsProtocolTransient() const override { return gkFALSE; }
};

class SSubscribeProtocol : public SVProtocol {
 public:
  using SVProtocol::SVProtocol;
  // The subscribing member; null for none.
  virtual SVSuppMember* GetSubscriber() = 0;
  // The subscription is persistent (PEER_GRP_SUBSCRIBE_PERSISTENCE).
  virtual Boolean IsPersistent() = 0;
};

class SReflectionProtocol : public SVProtocol {
 public:
  using SVProtocol::SVProtocol;
};

class SLeaveProtocol : public SVProtocol {
 public:
  using SVProtocol::SVProtocol;
  virtual void SetLeaveCode(unsigned int code) = 0;
};

// The constructors the lower layers reach. A maker answers the new protocol
// (owned by the caller), or null when the kind is not built.
struct GroupProtocolMakers {
  // SAnnouncementProtocol(group, null): an empty voting-time-limit announcement.
  SAnnouncementProtocol* (*timeLimitAnnouncement)(SGroup* group) = nullptr;
  // SAnnouncementProtocol(rc, group, changer): a responsiveness announcement.
  SAnnouncementProtocol* (*responsivenessAnnouncement)(int rc, SGroup* group, SProvider* changer) = nullptr;
  // SJoinProtocol(provider, group, handToGroup): a remote joiner's join.
  SJoinProtocol* (*remoteJoin)(SProvider* joiner, SGroup* group, Boolean handToGroup) = nullptr;
  // SJoinProtocol(provider, group, attributes, request): a local joiner's join.
  SJoinProtocol* (*localJoin)(SProvider* joiner, SGroup* group, SGroupAttributes* attributes,
                              SSuppContainer* request) = nullptr;
  // SJoinProtocol(group, proposer, joiner): an adapter- or host-membership join.
  SJoinProtocol* (*memberJoin)(SGroup* group, SProvider* proposer, SProvider* joiner) = nullptr;
  // SFailureProtocol(reason, provider, group).
  SFailureProtocol* (*failure)(SVProtocol::ESuppFailureReasons reason, SProvider* provider,
                               SGroup* group) = nullptr;
  // SLeaveProtocol(token, phases, time limit, leave code, no request).
  SLeaveProtocol* (*leaveRequest)(const SProtocolToken& token, unsigned short phases,
                                  unsigned short timeLimit, unsigned int leaveCode) = nullptr;
  // SExpelProtocol(token, phases, time limit, deactivate phase, count, ids, flag);
  // takes the id array (new[]) and the flag.
  SVProtocol* (*expelRequest)(const SProtocolToken& token, unsigned short phases,
                              unsigned short timeLimit, unsigned short deactPhase, int count,
                              SProviderId* ids, STSuppNames* flag) = nullptr;
  // SStateProtocol / SPBMProtocol(token, phases, time limit, value); take the value.
  SVProtocol* (*stateRequest)(const SProtocolToken& token, unsigned short phases,
                              unsigned short timeLimit, SStateValue* value) = nullptr;
  SVProtocol* (*pbmRequest)(const SProtocolToken& token, unsigned short phases,
                            unsigned short timeLimit, SProviderMessage* message) = nullptr;
  // SChangeAttrProtocol(token, phases, time limit, valid reflection, attributes).
  SVProtocol* (*changeAttrRequest)(const SProtocolToken& token, unsigned short phases,
                                   unsigned short timeLimit, Boolean reflectionValid,
                                   SGroupAttributes* attributes) = nullptr;
  // SReflectionProtocol(target, source, proposer, value): copies the value and
  // submits itself to the target.
  SReflectionProtocol* (*reflection)(SGroup* target, SGroup* source, SVSuppMember* proposer,
                                     SStateValue* value) = nullptr;
  // SSubscribeProtocol(target, source, source name, proposer): the
  // group-to-group subscription (takes the name).
  SSubscribeProtocol* (*groupSubscription)(SGroup* target, SGroup* source, SGroupName* sourceName,
                                           SVSuppMember* proposer) = nullptr;
  // The empty receiving-side protocol for a broadcast's request kind
  // (peer_grp_request_t), which makes itself the group's executing protocol.
  SVProtocol* (*receiving)(int requestKind, SGroup* group) = nullptr;
};

void SetGroupProtocolMakers(const GroupProtocolMakers& makers);
const GroupProtocolMakers& GetGroupProtocolMakers();
