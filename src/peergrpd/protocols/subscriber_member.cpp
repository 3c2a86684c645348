/*
 * Represents a local client's subscription and carries it from construction to removal. The
 * constructor runs a subscribe protocol, which may approve or refuse this member before the
 * constructor has finished. From then on SendMessage turns the group's notices into numbered
 * subscription notifications and starts the member's removal when one of them dissolves it. The
 * status bits record whether the member is in the group's list, and the destructor relies on them
 * to undo just what was done. The client's table and the group's list both point here, so each
 * must be cleaned up before the object goes.
 */
#include "peergrpd/protocols/subscriber_member.h"

#include <memory>

#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/member_jobs.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_group_host_mbr.h"
#include "peergrpd/group/supplicant.h"
#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/protocols/subscribe_protocol.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "proto/peer_grp/peer_grp_enums.h"

int SSubscriberMember::numberOfSSubscribersConstructed = 0;
int SSubscriberMember::numberOfSSubscribersDestructed = 0;

SSubscriberMember::SSubscriberMember(SToken st, SMemberName* sn, NodeNum node, SSupplicant* ss, std::uint32_t sub,
                                     SSuppContainer* container, SGroupName* sgn, SGroup* sg)
    : SSubscriber(st, sn, node, ss, gkSubscriberMember, sg, nullptr), subscriptionRequest(sub) {
  SET_CLASSNAME("SSubscriber");
  ++numberOfSSubscribersConstructed;
  if (!ss) {
    GS_TRACE(TRACE_FYI) << "Cannot create a subscriber with null supplicant value!" << endl;
    WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("NULL != supplicant", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  GS_TRACE(TRACE_DEBUG) << "Subscriber constructed with token[" << st << "]!\n" << endl;
  if (TRACEABLE(TRACE_DEBUG3)) WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
  // The id combines the node with the client's socket descriptor. It is set before the protocol is
  // created, because that protocol may already use this member from inside its own constructor.
  providerId = SProviderId(node, static_cast<ProviderInstance>(ss->GetSocketFd()));
  auto* protocol = new SSubscribeProtocolImpl(this, sg, sgn, container);
  lastRequest = protocol;
  // The flag can be raised only while the protocol's constructor runs, as it is tested just here.
  // Clearing lastRequest first means no pointer to the deleted protocol remains.
  if (deleteSubscribeProtocol) {
    lastRequest = nullptr;
    delete protocol;
  }
}

SSubscriberMember::~SSubscriberMember() {
  ++numberOfSSubscribersDestructed;
  // A dissolved, refused or never admitted member takes itself out of its client's table. When the
  // client has failed, supplicant is already null and the table is left alone.
  if (groupStatus & (kMemberBeingDissolved | kMemberRejected | kMemberNotIn)) {
    if (supplicant) supplicant->RemoveMember(token);
    GS_TRACE(TRACE_DEBUG) << "Subscription has been dissolved or rejected!\n" << endl;
  }
  if (!(groupStatus & kMemberNotIn)) {
    if (!sGroup) {
      GS_TRACE(TRACE_FYI) << "Trying to destroy subscriber which has no group!" << endl;
      ha_assert("NULL != sGroup", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
    }
    sGroup->UnsubscribeFromTheGroup(groupListPosition, nodeListPosition);
  } else if (sGroup && sGroup->SubscriberWasInserted(this)) {
    // A persistent subscriber is listed by the group it creates before its
    // subscription is approved: one that goes before then leaves the list
    // too, or the group keeps a deleted subscriber that a later one at the
    // same address passes for.
    sGroup->UnsubscribeFromTheGroup(groupListPosition, nodeListPosition);
  }
  // A protocol still pointing at us must not reach a deleted subscriber.
  if (auto* p = dynamic_cast<SSubscribeProtocolImpl*>(lastRequest)) {
    if (p->GetSubscriber() == this) p->DisownProtocol();
  }
}

// May delete this object, so the caller must not touch it afterwards. A member not yet in the
// group is only marked failed and left for its pending protocol to finish. The client pointer is
// cleared first, which keeps the destructor from calling into the departing client.
void SSubscriberMember::SupplicantFailed(Boolean byebye) {
  if (byebye) ha_assert("gkFALSE == _byebye", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  groupStatus |= kMemberFailed;
  supplicant = nullptr;
  if (!(groupStatus & kMemberNotIn)) delete this;
}

// Any call is fatal. With no return statement after it, the function depends on ha_assert not
// coming back.
Boolean SSubscriberMember::NodeFailed(Boolean, Boolean) {
  GS_TRACE(TRACE_FYI) << "Non-local subscriber instance on failed node [" << nodeNum << "]" << endl;
  WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
  ha_assert("(nodeNum != gMyNodeId.nodeNum) && (kSubscriber != memberType)", __FILE__, __LINE__, HA_BUILD_STAMP,
            nullptr);
}

// Leaves the group's list at once but defers the deletion, because callers further up the stack
// are still using this member. The switch to kMemberNotIn keeps the destructor from unsubscribing
// a second time, and the delayedDelete test keeps repeated calls to one deletion job.
void SSubscriberMember::dissolveNow() {
  groupStatus |= kMemberBeingDissolved;
  if (sGroup && !(groupStatus & kMemberNotIn)) {
    sGroup->UnsubscribeFromTheGroup(groupListPosition, nodeListPosition);
    groupStatus = (groupStatus & ~kMemberIn) | kMemberNotIn;
  }
  if (!delayedDelete) delayedDelete = new SDelayedDeleteMember(this, 0);
}

void SSubscriberMember::SendMessage(SSuppNotice* notice) {
  if ((groupStatus & kMemberFailed) && !supplicant) return;
  if (!supplicant || !notice) return;
  Boolean dissolved = gkFALSE;
  // The subscribe protocol's own notice is already in subscription form and goes out unchanged.
  // Any other notice serves as source material for one built from this member's subscription bits.
  if (notice->RequestType() == SSuppNotice::kSReqTypeSubscribe) {
    ++notificationsSent;
    GS_TRACE(TRACE_DEBUG) << " send the original notification to the subscriber." << endl;
    supplicant->SendMessage(notice);
    dissolved = notice->IsDissolving() ? gkTRUE : gkFALSE;
  } else {
    Boolean ack = gkFALSE;
    // An acknowledgement is requested when three things hold together: the domain supports the
    // barrier, the group is the host membership group, and the client is the domain master daemon.
    if (gDomainInfo.IsHostMbrshipBarrierSupported() && sGroup && sGroup->IsHostMembership() &&
        supplicant->IsDomainMasterDaemon()) {
      ack = gkTRUE;
      if (SGroupHostMbr::HostMbrGroup) SGroupHostMbr::HostMbrGroup->CompleteTheMasterWaitingProtocol();
    }
    if (debugOn())
      debugf("Find_ackReq: Barrier=%d HostMbr=%d Master=%d\n", gDomainInfo.IsHostMbrshipBarrierSupported() ? 1 : 0,
             sGroup && sGroup->IsHostMembership() ? 1 : 0, supplicant->IsDomainMasterDaemon() ? 1 : 0);
    // The counter starts at 1, so an initial notification carries 1 and the next notice 2. A
    // number is used up even if the notice turns out empty: if number 3 has nothing to say, the
    // client sees 4 after 2.
    int number = notificationsSent++;
    std::unique_ptr<SSuppNotice> own(
        MakeSubscriptionNotification(subscriptionRequest, token, number, notice, sGroup, gkFALSE, ack, &dissolved));
    if (own && own->GetMessageLength() > 0) {
      if (TRACEABLE(TRACE_DEBUG3)) {
        GS_TRACE(TRACE_DEBUG3) << "\nSending message to subscriber, " << " ackRequired=" << static_cast<int>(ack)
                               << ", Group=" << (sGroup ? sGroup->GetNameStr() : String("")) << ":";
        WriteIdLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
        _traceStream << endl;
      }
      supplicant->SendMessage(own.get());
    } else {
      // Nothing was sent, so the client has not heard of a dissolution and the subscription must
      // stay in place.
      dissolved = gkFALSE;
    }
  }
  // Done last, after the client has been sent the notice that announces it.
  if (dissolved) dissolveNow();
}

TraceStream& SSubscriberMember::WriteId(TraceStream& ts) {
  ts << "[{subscriber}Member token[" << token << "] ";
  if (sGroup) ts << "group[" << sGroup->GetNameStr() << "] ";
  if (supplicant)
    supplicant->WriteId(ts);
  else
    ts << " [failed supplicant] ";
  ts << "]";
  return ts;
}

TraceStream& SSubscriberMember::WriteSubscriptions(TraceStream& ts) const {
  ts << " subscriptions[";
  if (subscriptionRequest & PEER_GRP_SUBSCRIBE_STATE) ts << "PEER_GRP_SUBSCRIBE_STATE";
  if (subscriptionRequest & PEER_GRP_SUBSCRIBE_DELTA_JOINS) ts << " PEER_GRP_SUBSCRIBE_DELTA_JOINS";
  if (subscriptionRequest & PEER_GRP_SUBSCRIBE_DELTA_LEAVES) ts << " PEER_GRP_SUBSCRIBE_DELTA_LEAVES";
  if (subscriptionRequest & PEER_GRP_SUBSCRIBE_MEMBERSHIP) ts << " PEER_GRP_SUBSCRIBE_MEMBERSHIP";
  if (subscriptionRequest & PEER_GRP_SUBSCRIBE_PERSISTENCE) ts << " PEER_GRP_SUBSCRIBE_PERSISTENCE";
  ts << "]\n";
  return ts;
}

TraceStream& SSubscriberMember::WriteData(TraceStream& ts) {
  ts << "SSubscriber(";
  SVSuppMember::WriteData(ts);
  WriteSubscriptions(ts);
  // Since the counter starts at 1, the value shown is the number the next notification will carry.
  ts << "number notifications sent[" << notificationsSent << "]\n" << "[end SSubscriber]";
  return ts;
}
