/*
 * Settles a subscription on this daemon, for a local client's subscriber or for a target group
 * that follows a source group. The constructors share one routine that refuses, approves at once,
 * leaves the protocol waiting on an existing group, or creates the group. A waiting protocol is
 * finished later by Execute, which validates it and then approves or rejects. Local outcomes go to
 * the subscriber as a notification or a delayed error, while group outcomes are reported to the
 * requesting group. Protocol and subscriber point at each other, so whichever goes first has to
 * detach itself from the other.
 */
#include "peergrpd/protocols/subscribe_protocol.h"

#include <memory>

#include "peergrpd/daemon/code_level.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_group_adapt_mbr.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/protocols/protocol_counters.h"
#include "peergrpd/protocols/subscriber_member.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"
#include "proto/peer_grp/peer_grp_enums.h"

SSubscribeProtocolImpl::SSubscribeProtocolImpl(SSubscriberMember* member, SGroup* group, SGroupName* gName,
                                               SSuppContainer* container)
    : SSubscribeProtocol(kProtSubscribe, group, member, container), subscriber(member) {
  GS_TRACE_BLOCK("SSubscribeProtocol::SSubscribeProtocol(local)");
  construct(gName);
}

// The source is the protocol's own group, and the target is kept as the requester to be told the
// outcome. groupToGroup is set in the initialiser list because construct already branches on it.
SSubscribeProtocolImpl::SSubscribeProtocolImpl(SGroup* target, SGroup* source, SGroupName* sourceName,
                                               SVSuppMember* cohortMember)
    : SSubscribeProtocol(kProtSubscribe, source, cohortMember, nullptr),
      subscriber(cohortMember),
      groupToGroup(gkTRUE),
      requestGroup(target) {
  GS_TRACE_BLOCK("SSubscribeProtocol::SSubscribeProtocol(group)");
  construct(sourceName);
}

// The cast holds because the constructor that leaves groupToGroup false is the one given an
// SSubscriberMember. Null means either a group's subscription or a subscriber that has disowned
// this protocol, so callers have to test the result.
SSubscriberMember* SSubscribeProtocolImpl::local() const {
  return groupToGroup ? nullptr : static_cast<SSubscriberMember*>(subscriber);
}

// Takes ownership of gName, which must not be null, and keeps its own copy, since the original is
// freed on return. Validation failures are settled here too, so the object may already be finished
// when its constructor returns.
void SSubscribeProtocolImpl::construct(SGroupName* gName) {
  ++numberOfSSubscribeProtocolsConstructed;
  newStateValue = haveStateValue = havePBM = gkFALSE;
  std::unique_ptr<SGroupName> given(gName);
  groupName = new SGroupName(*gName);
  SSubscriberMember* sub = local();
  // Every exit goes through finish, and after any Rejected call. Until the flag is set,
  // ProtocolIsInvalid will not delete the subscriber, which is itself still inside the constructor
  // that created this protocol.
  auto finish = [&]() { constructorCompleted = gkTRUE; };
  // Level 11 is refused and level 12 goes on; adapter groups are exempt at any level. A group's
  // own subscription counts as persistent, so it is subject to this test as well.
  if (IsPersistent() && gCodeLevel.GetCodeLevel() <= 11 && !SGroupAdaptMbr::AdapterGroup(groupName)) {
    GS_TRACE(TRACE_FYI) << gsform(groupToGroup ? "gCodeLevel= %d,Send a delayed callback and reject the subscription."
                                               : "gCodeLevel= %d, Send a delayed callback and reject the subscription.",
                                  static_cast<int>(gCodeLevel.GetCodeLevel()))
                        << endl;
    errorCondition = kProtErrNotSupported;
    Rejected();
    // The protocol cannot be deleted while it is being constructed. This sets a flag that the
    // subscriber's constructor reads once new has returned, and the deletion happens there.
    if (sub) sub->DelayedDeleteLastRequest();
    return finish();
  }
  if (!groupToGroup && !groupName->IsNameLengthLegal()) {
    errorCondition = kProtErrNameTooLong;
    Rejected();
    if (sub) sub->DelayedDeleteLastRequest();
    return finish();
  }
  if (myGroup) {
    // True means the group can answer now, and the protocol is then disposable. Otherwise validity
    // decides: a valid persistent subscription is approved at once yet stays queued, a valid
    // ordinary one stays unsettled until Execute, and an invalid one is rejected.
    if (myGroup->SubscribeToTheGroup(this)) {
      GS_TRACE(TRACE_DEBUG3) << "Need to send new subscriber its information..." << endl;
      Approved();
      if (sub) sub->DelayedDeleteLastRequest();
    } else if (IsProtocolValid()) {
      if (IsPersistent()) {
        GS_TRACE(TRACE_DEBUG) << "Need to send new subscriber its information for persistent subscription." << endl;
        Approved();
        // The group's queue holds this protocol and deletes it when it runs
        // it; then it finds the subscription settled and does nothing.
        keptByQueue = gkTRUE;
      }
    } else {
      GS_TRACE(TRACE_DEBUG3) << "Group not established, cannot subscribe at this time!" << endl;
      Rejected();
      if (sub) sub->DelayedDeleteLastRequest();
    }
    return finish();
  }
  // With no group yet, one is created with this protocol as its originator. Nothing is settled
  // here, so a group-to-group caller gets the protocol back instead of null. The sub argument is
  // null in that case.
  if (SGroupAdaptMbr::AdapterGroup(groupName)) {
    std::unique_ptr<SGroupAttributes> attrs(SGroupAdaptMbr::ConstructAttributes(groupName));
    myGroup = new SGroupAdaptMbr(this, sub, groupName, attrs.get());
  } else {
    myGroup = new SGroup(this, sub, groupName);
  }
  finish();
}

SSubscribeProtocolImpl::~SSubscribeProtocolImpl() {
  GS_TRACE_BLOCK("SSubscribeProtocol::~SSubscribeProtocol");
  ++numberOfSSubscribeProtocolsDestructed;
  if (TRACEABLE(TRACE_DEBUG)) WriteData(GS_TRACE_STREAM(TRACE_DEBUG) << "Destructing protocol");
  // The subscriber keeps us as its last request while the group queues us:
  // left alone, it would hold a deleted protocol and disown it again when
  // it goes.
  if (subscriber) subscriber->ClearLastProtocol(this);
  delete groupName;
}

SVSuppMember* SSubscribeProtocolImpl::GetSubscriber() {
  GS_TRACE_BLOCK("SSubscribeProtocol::GetSubscriber");
  return subscriber;
}

// The answer can change over time: once a local subscriber is gone its bits cannot be read, and
// the subscription counts as not persistent.
Boolean SSubscribeProtocolImpl::IsPersistent() {
  GS_TRACE_BLOCK("SSubscribeProtocol::IsPersistent");
  if (groupToGroup) return gkTRUE;
  SSubscriberMember* sub = local();
  return sub && (sub->GetSubscriptions() & PEER_GRP_SUBSCRIBE_PERSISTENCE) ? gkTRUE : gkFALSE;
}

// Runs a protocol the group had kept waiting. If its subscriber has left meanwhile, an ordinary
// check against a usable group ends in kProtErrJoinerDied, and Rejected then finds nobody to
// notify.
void SSubscribeProtocolImpl::Execute() {
  GS_TRACE_BLOCK("SSubscribeProtocol::Execute");
  if (settled) {
    // Approved at once while its source was still being set up: the target
    // hears again now that the source is there.
    if (groupToGroup && keptByQueue) Approved();
    return;
  }
  if (IsProtocolValid())
    Approved();
  else
    Rejected();
}

// The caller's argument is ignored; the base class is always given gkTRUE.
void SSubscribeProtocolImpl::SendToGL(int) {
  GS_TRACE_BLOCK("SSubscribeProtocol::SendToGL");
  SVProtocol::SendToGL(gkTRUE);
}

Boolean SSubscribeProtocolImpl::IsProtocolValid() {
  GS_TRACE_BLOCK("SSubscribeProtocol::IsProtocolValid");
  // An error sticks: once one is recorded, later calls fail without looking at the group or the
  // subscriber again.
  if (errorCondition != kProtErrNoError) {
    state |= kPrStatInError;
    return gkFALSE;
  }
  // A persistent subscription may wait for a group that does not exist yet, so neither a missing
  // group nor a failed member counts against it. For a group's own subscription not even the name
  // is checked. The ordinary checks below stop at the first failure, so an overlong name is
  // reported before a missing group.
  if (IsPersistent()) {
    GS_TRACE(TRACE_DEBUG) << "persis sub." << endl;
    if (!groupToGroup && !groupName->IsNameLengthLegal()) errorCondition = kProtErrNameTooLong;
  } else if (!groupName->IsNameLengthLegal()) {
    errorCondition = kProtErrNameTooLong;
  } else if (!myGroup || myGroup->GroupInvalidForSubscriptions()) {
    errorCondition = kProtErrNoGroup;
  } else if (!groupToGroup && (!subscriber || subscriber->IsMemberFailed())) {
    errorCondition = kProtErrJoinerDied;
  }
  if (errorCondition == kProtErrNoError) return gkTRUE;
  state |= kPrStatInError;
  return gkFALSE;
}

// Group subscriptions end with the report to the requester: no subscriber is inserted and no
// notice is built. That report can be made twice, once from the constructor and again when the
// queue runs the protocol.
void SSubscribeProtocolImpl::Approved() {
  GS_TRACE_BLOCK("SSubscribeProtocol::Approved");
  settled = gkTRUE;
  if (groupToGroup) {
    if (requestGroup) requestGroup->YourSubscriptionIsFinished(myGroup, gkTRUE);
    return;
  }
  SSubscriberMember* sub = local();
  if (!sub || !myGroup) return;
  // Marks the member as in the group, which is what later makes its destructor take it off the
  // group's list.
  sub->SubscriptionApproved();
  if (IsPersistent()) {
    GS_TRACE(TRACE_DEBUG) << "persistent subscription, check if already inserted the subscriber in the creation of "
                             "SGroup object."
                          << endl;
    // A group created for this subscription may have listed the subscriber already, and inserting
    // it again would list it twice.
    if (!myGroup->SubscriberWasInserted(sub)) {
      GS_TRACE(TRACE_DEBUG) << "not inserted,so insert the subscriber." << endl;
      myGroup->InsertSubscriber(sub);
    }
  } else {
    myGroup->InsertSubscriber(sub);
  }
  // A result of 0 leaves suppNotice null. Sending a dissolving notice takes the subscriber off the
  // list but defers its deletion, so the lines below do not run on a deleted member.
  if (BuildNotification() > 0)
    sub->SendMessage(suppNotice);
  else
    GS_TRACE(TRACE_DEBUG) << " -- some msgs about no data in notification..." << endl;
  int n = myGroup->ProtocolManager()->IncrApprovedSubscription();
  GS_TRACE(TRACE_FYI) << "Subscriber approved, have approved[" << n << "] subscriptions." << endl;
  if (TRACEABLE(TRACE_DEBUG3)) {
    myGroup->WriteData(_traceStream, TraceLevel(TRACE_DEBUG3));
    WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
  }
}

void SSubscribeProtocolImpl::Rejected() {
  GS_TRACE_BLOCK("SSubscribeProtocol::Rejected");
  settled = gkTRUE;
  if (groupToGroup) {
    if (requestGroup) requestGroup->YourSubscriptionIsFinished(myGroup, gkFALSE);
    return;
  }
  SGroup* group = myGroup;
  // The rejected mark must come before ProtocolIsInvalid, which may delete the subscriber: its
  // destructor reads the mark to decide whether to leave the client's member table.
  if (SSubscriberMember* sub = local()) sub->SubscriptionRejected();
  ProtocolIsInvalid();
  if (group) {
    int n = group->ProtocolManager()->IncrRejectedSubscription();
    GS_TRACE(TRACE_DEBUG) << "Subscriber rejected, have rejected[" << n << "] subscriptions." << endl;
  } else {
    GS_TRACE(TRACE_DEBUG) << "Subscriber rejected, have rejected" << endl;
  }
}

// Tells a local subscriber why it was refused and, after construction, deletes it. Callers must
// not use the subscriber afterwards.
void SSubscribeProtocolImpl::ProtocolIsInvalid() {
  GS_TRACE_BLOCK("SSubscribeProtocol::ProtocolIsInvalid");
  if (groupToGroup) return;
  SSubscriberMember* sub = local();
  if (!sub) {
    // Not the fatal "NULL != subscriber": a client may unsubscribe, or go,
    // while its subscription waits in the group's queue; the subscriber then
    // disowned this protocol, and there is nobody left to tell. Stopping the
    // daemon for a client's ordinary request would end every other client.
    GS_TRACE(TRACE_DEBUG) << "Subscribe protocol refused after its subscriber was deleted; nothing to tell." << endl;
    if (myGroup) ++myGroup->numberDroppedProtocols;
    return;
  }
  if (!sub->IsLocalMember()) ha_assert("subscriber->IsLocalMember()", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  // A failed member gets no error notice, but it is still deleted below.
  if (!sub->IsMemberFailed()) {
    delete suppNotice;
    suppNotice = MakeDelayedErrorNotification(this, SSuppNotice::kSReqTypeSubscribe, sub->GetMemberToken(),
                                              SetDelayedError(errorCondition), originalSuppMessage);
    if (suppNotice) sub->SendMessage(suppNotice);
  }
  if (constructorCompleted) {
    // Disowning comes first so that the subscriber's destructor does not find itself still named
    // by this protocol and call back into it.
    DisownProtocol();
    delete sub;
  }
  if (myGroup) ++myGroup->numberDroppedProtocols;
}

// Cuts the links in both directions. Afterwards local() gives null, so later steps send nothing,
// and a second call does nothing because proposer is already null.
void SSubscribeProtocolImpl::DisownProtocol() {
  GS_TRACE_BLOCK("SSubscribeProtocol::DisownProtocol");
  if (proposer) proposer->ClearLastProtocol(this);
  proposer = nullptr;
  subscriber = nullptr;
}

// Replaces any earlier notice and returns the new one's length. On 0 there is no notice to send
// and suppNotice is null.
int SSubscribeProtocolImpl::BuildNotification() {
  GS_TRACE_BLOCK("SSubscribeProtocol::BuildNotification");
  if (groupToGroup) {
    delete suppNotice;
    suppNotice = nullptr;
    return 0;
  }
  delete suppNotice;
  suppNotice = nullptr;
  SSubscriberMember* sub = local();
  if (!sub) return 0;
  Boolean dissolve = gkFALSE;
  if (IsPersistent()) {
    GS_TRACE(TRACE_DEBUG) << " persistent sub" << endl;
  } else {
    GS_TRACE(TRACE_DEBUG) << "non persistent sub" << endl;
    // An ordinary subscriber to a group with no providers is told that its subscription dissolves;
    // a persistent one stays on.
    dissolve = myGroup && myGroup->NumProviders() == 0 ? gkTRUE : gkFALSE;
  }
  // Required by the call but not read here. The subscriber's SendMessage asks the notice itself
  // whether it dissolves.
  Boolean dissolved = gkFALSE;
  suppNotice = MakeSubscriptionNotification(sub->GetSubscriptions(), sub->GetMemberToken(), sub->GetNumberNotices(),
                                            nullptr, myGroup, dissolve, gkFALSE, &dissolved);
  int len = suppNotice ? suppNotice->GetMessageLength() : 0;
  if (len < 1) {
    GS_TRACE(TRACE_DEBUG) << "A subscription notification is empty.. nothing to send" << endl;
    delete suppNotice;
    suppNotice = nullptr;
    return 0;
  }
  GS_TRACE(TRACE_DEBUG) << gsform("A subscription subnotification is created. msgLen=%d", len) << endl;
  return len;
}

// Builds the prime request that asks for the group's data on the subscriber's behalf, replacing
// any message built before, and returns its size.
int SSubscribeProtocolImpl::BuildMessage() {
  GS_TRACE_BLOCK("SSubscribeProtocol::BuildMessage");
  delete daemonMessage;
  daemonMessage = new SDaemonMessage(SDaemonMessage::kPrimeRequestMsg, myGroup, this, protocolToken, subscriber);
  daemonMessageSize = daemonMessage->CreatePrimeRequest();
  return daemonMessageSize;
}

int SSubscribeProtocolImpl::ProtocolNotificationType() {
  GS_TRACE_BLOCK("SSubscribeProtocol::ProtocolNotificationType");
  return SSuppNotice::kSReqTypeSubscribe;
}

// Copes with a missing requester, group or subscriber, since tracing also runs from the
// destructor, possibly after the subscriber has disowned the protocol.
TraceStream& SSubscribeProtocolImpl::WriteData(TraceStream& ts) {
  GS_TRACE_BLOCK("SSubscribeProtocol::WriteData");
  ts << "SSubscribeProtocol: requested by:";
  if (groupToGroup) {
    ts << "[group" << (requestGroup ? requestGroup->GetNameStr() : String("?"));
    if (myGroup)
      ts << " subscribing to " << myGroup->GetNameStr();
    else
      ts << " subscribing to [non-existent group]";
    ts << "]";
  } else if (subscriber) {
    subscriber->WriteId(ts);
  } else {
    ts << "[subscriber gone!]\n";
  }
  return SVProtocol::WriteData(ts) << endl;
}
