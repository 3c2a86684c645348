// A local client's subscription to one group: a member that never votes nor
// proposes and gets subscription notifications shaped by its subscription
// bits instead of the providers' protocol notices. It runs its subscribe
// protocol from its constructor, sits in the group's local subscriber list
// once approved, and ends when its client goes, when a notification
// dissolves it, or when its subscription is refused.
//
// Owned by its client's member table, listed without ownership by its group.
// Subscribers exist only on their client's daemon. Dispatch thread only.
#pragma once

#include <cstdint>

#include "peergrpd/group/s_subscriber.h"

class SGroupName;
class SSuppContainer;

class SSubscriberMember : public SSubscriber {
 public:
  SSubscriberMember(SToken st, SMemberName* sn, NodeNum node, SSupplicant* ss, std::uint32_t sub,
                    SSuppContainer* container, SGroupName* sgn, SGroup* sg);
  ~SSubscriberMember() override;

  std::uint32_t GetSubscriptions() const override { return subscriptionRequest; }
  int GetNumberNotices() const { return notificationsSent; }
  void SupplicantFailed(Boolean byebye) override;
  Boolean NodeFailed(Boolean needVote, Boolean lastMember) override;
  void SendMessage(SSuppNotice* notice) override;
  TraceStream& WriteData(TraceStream& ts) override;
  TraceStream& WriteId(TraceStream& ts) override;

  void DelayedDeleteLastRequest() { deleteSubscribeProtocol = gkTRUE; }
  void SubscriptionRejected() { groupStatus |= kMemberRejected; }
  void SubscriptionApproved() { groupStatus = (groupStatus & ~kMemberNotIn) | kMemberIn; }
  bool InGoodStanding() const { return !(groupStatus & (kMemberRejected | kMemberBeingDissolved)); }
  TraceStream& WriteSubscriptions(TraceStream& ts) const;
  // Counts the initial notification the subscribe protocol sends.
  void CountNotice() { ++notificationsSent; }

  static int numberOfSSubscribersConstructed;
  static int numberOfSSubscribersDestructed;

 private:
  void dissolveNow();

  std::uint32_t subscriptionRequest;
  int notificationsSent = 1;
  Boolean deleteSubscribeProtocol = gkFALSE;
};
