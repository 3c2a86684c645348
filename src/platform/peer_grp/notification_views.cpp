#include "platform/peer_grp/notification_views.h"

#include <algorithm>
#include <cstring>

const peer_grp_membership_t* NotificationView::membership(const std::vector<peer_grp_provider_t>& list) {
  memberships_.push_back({static_cast<unsigned>(list.size()), list.empty() ? nullptr : list.data()});
  return &memberships_.back();
}

const peer_grp_state_t* NotificationView::state(const std::string& bytes) {
  states_.push_back({static_cast<unsigned>(bytes.size()), bytes.data()});
  return &states_.back();
}

const peer_grp_leave_list_t* NotificationView::leaves(const std::vector<peer_grp_leave_info_t>& list) {
  leave_lists_.push_back({static_cast<unsigned>(list.size()), list.empty() ? nullptr : list.data()});
  return &leave_lists_.back();
}

const peer_grp_adapter_ip_membership_t* NotificationView::aliases(const AliasBlock& block) {
  auto& addrs = ip_storage_.emplace_back(block.entries.size());
  for (std::size_t i = 0; i < block.entries.size(); ++i) {
    std::memset(addrs[i].gs_bytes, 0, sizeof addrs[i].gs_bytes);
    std::memcpy(addrs[i].gs_bytes, block.entries[i].data(), std::min<std::size_t>(16, block.entries[i].size()));
  }
  ip_lists_.push_back({static_cast<unsigned>(addrs.size()), addrs.empty() ? nullptr : addrs.data()});
  return &ip_lists_.back();
}

const peer_grp_group_attributes_t* NotificationView::attributes(const cohort_gattr& a) {
  peer_grp_group_attributes_t& g = attributes_.emplace_back();
  g.gs_version = a.cohort_version;
  g.gs_sizeof_group_attributes = static_cast<std::uint16_t>(a.length);
  g.gs_client_version = a.supp_version;
  g.gs_batch_control = a.batch_control;
  g.gs_num_phases = a.num_phases;
  g.gs_source_reflection_num_phases = a.src_refl_num_phases;
  g.gs_group_default_vote = a.default_vote;
  g.gs_merge_control = a.merge_ctrl;
  g.gs_time_limit = a.time_limit;
  g.gs_source_reflection_time_limit = a.src_refl_time_limit;
  g.gs_group_name = names_.emplace_back(a.group_name).c_str();
  g.gs_source_group_name = names_.emplace_back(a.src_grp_name).c_str();
  g.gs_merge_default_vote = a.gs_merge_default_vote;
  return &g;
}

const peer_grp_protocol_notification_t* NotificationView::protocol(const ProtocolNotification& n, void* context) {
  proposal_ = {};
  proposal_.gs_proposed_by = n.proposing_provider.value_or(peer_grp_provider_t{-1, -1});
  if (n.phase_info) proposal_.gs_phase_info = *n.phase_info;
  proposal_.gs_whats_changed = n.whats_changed.value_or(0);
  if (n.current_providers) proposal_.gs_current_providers = membership(*n.current_providers);
  if (n.changing_providers) proposal_.gs_changing_providers = membership(*n.changing_providers);
  if (n.leave_info) proposal_.gs_leave_info = leaves(*n.leave_info);
  if (n.expel_info) {
    expel_ = {n.expel_info->deactivate_phase, static_cast<unsigned>(n.expel_info->flag.size()),
              n.expel_info->flag.empty() ? nullptr : n.expel_info->flag.data()};
    proposal_.gs_expel_info = &expel_;
  }
  if (n.current_state) proposal_.gs_current_state_value = state(*n.current_state);
  if (n.proposed_state) proposal_.gs_proposed_state_value = state(*n.proposed_state);
  if (n.source_state) proposal_.gs_source_state_value = state(*n.source_state);
  if (n.provider_message) {
    messages_.push_back({static_cast<unsigned>(n.provider_message->size()), n.provider_message->data()});
    proposal_.gs_provider_message = &messages_.back();
  }
  if (n.new_attributes) proposal_.gs_new_attributes = attributes(*n.new_attributes);
  if (n.lowest_group_level) proposal_.gs_lowest_group_level = &*n.lowest_group_level;
  if (n.result_list) {
    auto& list = result_lists_.emplace_back();
    for (const auto& e : n.result_list->entries) {
      peer_grp_vote_result_t r;
      r.gs_voter = e.provider;
      r.gs_vote_contents = e.vote_contents;
      r.gs_vote_value = e.vote_value;
      r.gs_summary_code = e.summary_code;
      r.gs_leave_reason = e.leave_reason;
      if (e.vote_contents & PEER_GRP_VOTE_HAS_STATE_VALUE) r.gs_state_value = state(e.state);
      if (e.vote_contents & PEER_GRP_VOTE_HAS_PBM) {
        messages_.push_back({static_cast<unsigned>(e.message.size()), e.message.data()});
        r.gs_message = &messages_.back();
      }
      list.push_back(r);
    }
    results_.push_back({n.result_list->field_id, static_cast<unsigned>(list.size()), list.empty() ? nullptr : list.data()});
    proposal_.gs_vote_results = &results_.back();
  }
  protocol_ = {};
  protocol_.gs_notification_type = n.notification_type;
  protocol_.gs_provider_token = n.provider_token;
  protocol_.gs_context = context;
  protocol_.gs_protocol_type = n.protocol_type;
  protocol_.gs_summary_code = n.summary_code;
  protocol_.gs_time_limit = n.time_limit;
  protocol_.gs_protocol_token = n.protocol_token.value_or(cohort_protocol_token{});
  protocol_.gs_proposal = &proposal_;
  return &protocol_;
}

const peer_grp_announcement_notification_t* NotificationView::announcement(const AnnouncementNotification& n,
                                                                            void* context) {
  announcement_ = {};
  announcement_.gs_provider_token = n.provider_token;
  announcement_.gs_context = context;
  announcement_.gs_summary_code = n.summary_code;
  announcement_.gs_announced_providers = membership(n.providers);
  return &announcement_;
}

const peer_grp_subscription_notification_t* NotificationView::subscription(const SubscriptionNotification& n,
                                                                            void* context) {
  subscription_ = {};
  subscription_.gs_subscriber_token = n.subscriber_token;
  subscription_.gs_context = context;
  subscription_.gs_subscription_type = n.subscription_type;
  subscription_.gs_group_protocol_token = n.group_protocol_token;
  subscription_.gs_ack_required = n.ack_required;
  if (n.current_state) subscription_.gs_state_value = state(*n.current_state);
  if (n.current_providers) subscription_.gs_full_membership = membership(*n.current_providers);
  if (n.changing_providers) subscription_.gs_changing_membership = membership(*n.changing_providers);
  if (n.leave_info) subscription_.gs_leave_info = leaves(*n.leave_info);
  if (n.current_aliases) subscription_.gs_full_ip_membership = aliases(*n.current_aliases);
  if (n.changing_aliases) subscription_.gs_changing_ip_membership = aliases(*n.changing_aliases);
  return &subscription_;
}

const peer_grp_delayed_error_notification_t* NotificationView::delayed_error(const DelayedErrorNotification& n,
                                                                              void* context) {
  delayed_error_ = {};
  delayed_error_.gs_request_token = n.request_token;
  delayed_error_.gs_context = context;
  delayed_error_.gs_protocol_type = n.protocol_type;
  delayed_error_.gs_delayed_return_code = n.delayed_error_rc;
  delayed_error_.gs_request_length = static_cast<unsigned>(n.request.size());
  delayed_error_.gs_request = reinterpret_cast<const std::uint8_t*>(n.request.data());
  if (n.current_attributes) delayed_error_.gs_current_attributes = attributes(*n.current_attributes);
  return &delayed_error_;
}

const peer_grp_domain_control_notification_t* NotificationView::domain(const DomainEventNotification& n) {
  domain_ = {};
  domain_.gs_domain_event_type = n.domain_event_type;
  domain_.gs_domain = n.gs_domain;
  domain_.gs_ip_addr = n.ip_addr;
  domain_.gs_instance_id = n.instance_id;
  domain_.gs_other_domain = n.other_domain;
  domain_.gs_version = n.version;
  domain_.gs_limits = n.limits;
  domain_.gs_node_count = static_cast<unsigned>(n.nodes.size());
  domain_.gs_nodes = n.nodes.empty() ? nullptr : n.nodes.data();
  return &domain_;
}

const peer_grp_responsiveness_notification_t* NotificationView::responsiveness(const ResponsivenessNotification& n) {
  responsiveness_ = {};
  responsiveness_.gs_responsiveness.gs_responsiveness_type = n.responsiveness.gs_responsiveness_type;
  responsiveness_.gs_responsiveness.gs_responsiveness_interval = n.responsiveness.gs_responsiveness_interval;
  responsiveness_.gs_responsiveness.gs_responsiveness_response_time_limit =
      n.responsiveness.gs_responsiveness_response_time_limit;
  responsiveness_.gs_responsiveness.gs_counter_length = n.responsiveness.gs_counter_length;
  responsiveness_.gs_protocol_token = n.protocol_token;
  return &responsiveness_;
}
