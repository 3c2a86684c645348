/*
 * Flattens group notifications of four types into one Seen record, so a test can compare them
 * after the callback has returned. Each overload fills what its notification carries and leaves
 * the other fields at their defaults, such as -1 for the protocol of an announcement. Two helpers
 * absorb the optional pointers: a null membership becomes an empty vector and a null state leaves
 * has_state false.
 */
#include "tests/platform/peer_grp/seen_notification.h"

namespace {

std::vector<peer_grp_provider_t> copy(const peer_grp_membership_t* m) {
  if (!m) return {};
  return {m->gs_providers, m->gs_providers + m->gs_count};
}

void copy_state(const peer_grp_state_t* v, Seen& s) {
  if (!v) return;
  // Set even when the length is zero, so an empty state can be told from an absent one.
  s.has_state = true;
  s.state.assign(v->gs_state, v->gs_length);
}

}  // namespace

Seen seen_of(const peer_grp_protocol_notification_t& n) {
  Seen s;
  // Whatever is neither of the two named types is recorded as "rejected".
  s.kind = n.gs_notification_type == PEER_GRP_N_PHASE_NOTIFICATION   ? "n-phase"
           : n.gs_notification_type == PEER_GRP_APPROVED_NOTIFICATION ? "approved"
                                                                       : "rejected";
  s.token = n.gs_provider_token;
  s.context = n.gs_context;
  s.protocol = n.gs_protocol_type;
  s.bits = n.gs_summary_code;
  s.proposer = n.gs_proposal->gs_proposed_by;
  s.current = copy(n.gs_proposal->gs_current_providers);
  s.changing = copy(n.gs_proposal->gs_changing_providers);
  // copy() gives an empty vector for a null list and for a list of no providers; this flag keeps
  // the two apart.
  s.has_changing = n.gs_proposal->gs_changing_providers != nullptr;
  copy_state(n.gs_proposal->gs_current_state_value, s);
  return s;
}

Seen seen_of(const peer_grp_announcement_notification_t& n) {
  Seen s;
  s.kind = "announcement";
  s.token = n.gs_provider_token;
  s.context = n.gs_context;
  s.bits = n.gs_summary_code;
  s.current = copy(n.gs_announced_providers);
  return s;
}

Seen seen_of(const peer_grp_subscription_notification_t& n) {
  Seen s;
  s.kind = "subscription";
  s.token = n.gs_subscriber_token;
  s.context = n.gs_context;
  s.bits = n.gs_subscription_type;
  s.current = copy(n.gs_full_membership);
  s.changing = copy(n.gs_changing_membership);
  copy_state(n.gs_state_value, s);
  if (n.gs_full_ip_membership)
    for (unsigned i = 0; i < n.gs_full_ip_membership->gs_count; ++i)
      s.addresses.push_back(n.gs_full_ip_membership->gs_ip_members[i].gs_ipv4);
  return s;
}

Seen seen_of(const peer_grp_delayed_error_notification_t& n) {
  Seen s;
  s.kind = "error";
  s.token = n.gs_request_token;
  s.context = n.gs_context;
  s.protocol = n.gs_protocol_type;
  s.rc = n.gs_delayed_return_code;
  return s;
}
