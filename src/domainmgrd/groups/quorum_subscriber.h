// The subscriber of the outside quorum group of a domain of quorum type 3: it
// keeps the quorum state and owner node the group's state value reports and
// has the domain's operational quorum re-evaluated when they change. Whenever
// the report cannot be trusted (not subscribed, dissolved, the group daemon
// gone, a state value the quorum library refuses, the owner node gone from
// the host membership) the state is pending. A
// dissolved or unknown group is subscribed again 5 seconds later
// ("QuorumSubscribe"). Subscription as the membership subscribers do it.
#pragma once

#include <atomic>

#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/subscription_retry.h"
#include "platform/kz_gscl/gs_subscriber.h"

namespace dmg {

class QuorumSubscriber : public norq_gscl_V1::GSSubscriber {
 public:
  static constexpr unsigned kResubscribeSeconds = 5;
  QuorumSubscriber(const char* groupName, std::uint32_t how, DomainMgrController* controller);
  ~QuorumSubscriber() override;

  int enableSubscribe();
  int disableSubscribe();
  bool shouldBeSubscribed() const { return wanted_.load(); }
  // Subscribes to the current domain's quorum group (with no current domain,
  // or a domain without a name, to the group named last).
  int subscribeGroup();
  int unsubscribeGroup();
  void subscribeCb(const peer_grp_subscription_notification_t* n) override;
  void delayedErrorCb(const peer_grp_delayed_error_notification_t* n) override;
  void addOperation(unsigned seconds) { retry_.scheduleAfter(seconds); }
  void removeOperation() { retry_.cancel(); }
  void doSubscribe();

  unsigned getReportedQuorumState() const { return state_.load(); }
  int getReportedOwnerNode() const { return owner_.load(); }
  void setReportedQuorumStatePending() { state_ = 1; }

 private:
  void pending(bool reevaluate);
  DomainMgrController* controller_;
  std::atomic<bool> wanted_{false};
  std::atomic<unsigned> state_{1};
  std::atomic<int> owner_{-1};
  SubscriptionRetry retry_;
};

}  // namespace dmg
