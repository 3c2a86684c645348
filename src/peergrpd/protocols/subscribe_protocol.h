// Makes a non-voting observer known to a group: a local client's subscriber,
// or a target group's own member subscribing to its source group. Never
// voted on nor broadcast; settled on this daemon, at once in the constructor
// when the group can answer now, or when the group fulfils its waiting
// subscribers after insertion or priming (a daemon other than the group
// leader sends a prime request for the group in its place).
//
// A persistent subscription approved in its constructor while the group
// already queued it is left in the queue (the subscriber does not delete
// it); when the queue runs it again it finds the subscriber in the group and
// sends nothing, so the subscriber is never approved twice.
// Dispatch thread only.
#pragma once

#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/runtime/trace_block.h"

class SGroupName;
class SSubscriberMember;

class SSubscribeProtocolImpl : public SSubscribeProtocol {
 public:
  SSubscribeProtocolImpl(SSubscriberMember* member, SGroup* group, SGroupName* gName, SSuppContainer* container);
  SSubscribeProtocolImpl(SGroup* target, SGroup* source, SGroupName* sourceName, SVSuppMember* cohortMember);
  ~SSubscribeProtocolImpl() override;

  void Execute() override;
  void SendToGL(int sendSticky) override;
  Boolean IsProtocolValid() override;
  void ProtocolIsInvalid() override;
  void DisownProtocol() override;
  TraceStream& WriteData(TraceStream& ts) override;
  void Approved() override;
  void Rejected() override;
  int BuildNotification() override;
  int BuildMessage() override;
  int ProtocolNotificationType() override;

  SVSuppMember* GetSubscriber() override;
  Boolean IsPersistent() override;
  SGroupName* GetGroupName() const {
    GS_TRACE_BLOCK("SSubscribeProtocol::GetGroupName");
    return groupName;
  }
  // Queued by the group while also settled by the constructor.
  Boolean KeptByQueue() const { return keptByQueue; }
  // Answered in the constructor and held by no queue: nothing else owns it.
  Boolean SettledUnowned() const { return settled && !keptByQueue; }

 private:
  void construct(SGroupName* gName);
  SSubscriberMember* local() const;

  SVSuppMember* subscriber = nullptr;
  SGroupName* groupName = nullptr;
  Boolean constructorCompleted = gkFALSE;
  Boolean groupToGroup = gkFALSE;
  SGroup* requestGroup = nullptr;
  Boolean settled = gkFALSE;
  Boolean keptByQueue = gkFALSE;
};
