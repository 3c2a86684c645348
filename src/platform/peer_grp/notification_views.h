// The caller's form of a notification: the records of peer_grp.h, pointing
// into storage that the view owns. A view is built just before its callback
// runs and lives until the callback returns. Not copyable (it points into
// itself).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/peer_grp/peer_grp.h"
#include "proto/peer_grp/notification.h"

class NotificationView {
 public:
  NotificationView() = default;
  NotificationView(const NotificationView&) = delete;
  NotificationView& operator=(const NotificationView&) = delete;

  const peer_grp_protocol_notification_t* protocol(const ProtocolNotification& n, void* context);
  const peer_grp_announcement_notification_t* announcement(const AnnouncementNotification& n, void* context);
  const peer_grp_subscription_notification_t* subscription(const SubscriptionNotification& n, void* context);
  const peer_grp_delayed_error_notification_t* delayed_error(const DelayedErrorNotification& n, void* context);
  const peer_grp_domain_control_notification_t* domain(const DomainEventNotification& n);
  const peer_grp_responsiveness_notification_t* responsiveness(const ResponsivenessNotification& n);

 private:
  const peer_grp_membership_t* membership(const std::vector<peer_grp_provider_t>& list);
  const peer_grp_state_t* state(const std::string& bytes);
  const peer_grp_leave_list_t* leaves(const std::vector<peer_grp_leave_info_t>& list);
  const peer_grp_adapter_ip_membership_t* aliases(const AliasBlock& block);
  const peer_grp_group_attributes_t* attributes(const cohort_gattr& a);

  // Deques: elements never move, so pointers into them stay good.
  std::deque<peer_grp_membership_t> memberships_;
  std::deque<peer_grp_state_t> states_;
  std::deque<peer_grp_provider_message_t> messages_;
  std::deque<peer_grp_leave_list_t> leave_lists_;
  std::deque<peer_grp_adapter_ip_membership_t> ip_lists_;
  std::deque<std::vector<peer_grp_ip_addr>> ip_storage_;
  std::deque<peer_grp_group_attributes_t> attributes_;
  std::deque<std::string> names_;
  std::deque<std::vector<peer_grp_vote_result_t>> result_lists_;
  std::deque<peer_grp_vote_results_t> results_;
  peer_grp_expel_info_t expel_;
  peer_grp_proposal_info_t proposal_;
  peer_grp_protocol_notification_t protocol_;
  peer_grp_announcement_notification_t announcement_;
  peer_grp_subscription_notification_t subscription_;
  peer_grp_delayed_error_notification_t delayed_error_;
  peer_grp_domain_control_notification_t domain_;
  peer_grp_responsiveness_notification_t responsiveness_;
};
