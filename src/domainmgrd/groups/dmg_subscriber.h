// The domain manager's subscriptions to the group daemon's own groups:
// "HostMembership" (the nodes whose group daemons live) sets the nodes'
// host-membership bits, recomputes their operational states and the domain's
// operational quorum; "allAdapterMembership" (the live adapter addresses)
// sets the interfaces' operational states and keeps the last full list of
// addresses. A subscription the group daemon drops (group dissolved or not
// yet known) is made again by the timed operation "DomainMgrSubscribe"
// 3 seconds later, while it is wanted.
//
// Subscribing and unsubscribing hold the controller's lock; a subscription is
// retried 100 ms apart for 360 s and its outcome waited for in 5 s steps for
// as long again, then it fails with RMOperError "subscribeGroup". Callbacks
// run on the dispatch threads.
#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "domainmgrd/groups/dmg_controller.h"
#include "domainmgrd/groups/node_state_table.h"
#include "domainmgrd/groups/subscription_retry.h"
#include "platform/kz_gscl/gs_subscriber.h"

namespace dmg {

// The last full adapter membership: IPv4 addresses.
class IPAddrMbrshipList {
 public:
  void setMembership(const peer_grp_adapter_ip_membership_t* ips);
  void eraseMbrship() { addrs_.clear(); }
  unsigned count() const { return static_cast<unsigned>(addrs_.size()); }
  int IsInMembership(const char* ipaddr) const;

 private:
  std::vector<std::uint32_t> addrs_;  // as the group daemon holds them
};

// The dotted text of an adapter address (IPv4, as the group daemon holds it).
std::string ip_text(const peer_grp_ip_addr& a);

// Subscribes, retrying within the budget, and waits for the outcome; shared by
// the membership and quorum subscribers (holds the controller's lock).
int subscribe_and_wait(norq_gscl_V1::GSSubscriber* s, DomainMgrController* c, const char* name);
int unsubscribe_twice(norq_gscl_V1::GSSubscriber* s, DomainMgrController* c);

class DomainMgrSubscriber : public norq_gscl_V1::GSSubscriber {
 public:
  static constexpr unsigned kResubscribeSeconds = 3;
  // `states`: the daemon-group provider's node-state table (host subscriber).
  DomainMgrSubscriber(const char* groupName, std::uint32_t how, DomainMgrController* controller,
                      NodeStateTable* states);
  ~DomainMgrSubscriber() override;

  int enableSubscribe();
  int disableSubscribe();
  bool shouldBeSubscribed() const { return wanted_.load(); }
  int subscribeGroup();
  int unsubscribeGroup();
  void subscribeCb(const peer_grp_subscription_notification_t* n) override;
  void delayedErrorCb(const peer_grp_delayed_error_notification_t* n) override;
  void addOperation(unsigned seconds) { retry_.scheduleAfter(seconds); }
  void removeOperation() { retry_.cancel(); }
  int IsIPAddrInMembership(const char* ipaddr);
  // The membership held still while a caller decides states from it
  // (mutexForMbrship: this subscriber's own callbacks store a membership and
  // set its members' states under the same lock, so the two never
  // interleave); IsInMembershipHeld asks under that hold.
  std::unique_lock<std::mutex> holdMembership() { return std::unique_lock<std::mutex>(mu_); }
  int IsInMembershipHeld(const char* ipaddr) const { return ips_.IsInMembership(ipaddr); }
  // The timed operation's body.
  void doSubscribe();

 private:
  DomainMgrController* controller_;
  NodeStateTable* states_;
  bool host_, adapter_;
  std::atomic<bool> wanted_{false};
  std::mutex mu_;  // the address list and one notification's interface updates
  IPAddrMbrshipList ips_;
  SubscriptionRetry retry_;
};

}  // namespace dmg
