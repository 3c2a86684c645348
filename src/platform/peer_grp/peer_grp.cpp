// The calls of libpeer_grp: argument checks and the requests they make.
#include "platform/peer_grp/peer_grp.h"

#include <climits>
#include <cstring>
#include <string>

#include "platform/peer_grp/client_settings.h"
#include "platform/peer_grp/session.h"

namespace {

constexpr int kInterfaceArguments = 8;

// A text argument within a bound: 0, or the rc for a longer one.
int bounded_text(const char* s, std::size_t max, std::string& out) {
  out = s ? std::string(s) : std::string();
  return out.size() > max ? PEER_GRP_NAME_TOO_LONG : PEER_GRP_OK;
}

bool valid_phases(std::int32_t n) { return n == PEER_GRP_1_PHASE || n == PEER_GRP_N_PHASE; }

// Bytes the caller hands over: none only when the length is 0.
bool valid_bytes(const char* p, unsigned len) { return len == 0 || p != nullptr; }

peer_grp_responsiveness_transfer_t to_transfer(const peer_grp_responsiveness_t& r) {
  return {r.gs_responsiveness_type, r.gs_responsiveness_interval, r.gs_responsiveness_response_time_limit,
          r.gs_counter_length};
}

// The client form of attributes; names only for a join.
int make_gattr(const peer_grp_group_attributes_t& a, bool names, cohort_gattr& out) {
  if (!valid_phases(a.gs_num_phases)) return PEER_GRP_BAD_PARAMETER;
  if (a.gs_source_reflection_num_phases > PEER_GRP_N_PHASE) return PEER_GRP_BAD_PARAMETER;
  if (a.gs_group_default_vote > PEER_GRP_VOTE_REJECT) return PEER_GRP_BAD_PARAMETER;
  if (a.gs_merge_control > PEER_GRP_LAST_MERGE_TYPE) return PEER_GRP_BAD_PARAMETER;
  out = {};
  out.cohort_version = a.gs_version;
  out.supp_version = a.gs_client_version;
  out.length = a.gs_sizeof_group_attributes;
  out.batch_control = a.gs_batch_control;
  out.num_phases = a.gs_num_phases;
  out.src_refl_num_phases = a.gs_source_reflection_num_phases;
  out.default_vote = a.gs_group_default_vote;
  out.merge_ctrl = a.gs_merge_control;
  out.time_limit = a.gs_time_limit;
  out.src_refl_time_limit = a.gs_source_reflection_time_limit;
  out.gs_merge_default_vote = a.gs_merge_default_vote;
  if (!names) return PEER_GRP_OK;
  if (int rc = bounded_text(a.gs_group_name, kPeerGrpMaxGroupNameLength, out.group_name)) return rc;
  if (out.group_name.empty()) return PEER_GRP_BAD_PARAMETER;
  return bounded_text(a.gs_source_group_name, kPeerGrpMaxGroupNameLength, out.src_grp_name);
}

// The common prefix of a provider's proposals, or why it may not propose now.
RequestPlan proposal_plan(const Membership& m, std::int32_t phases) {
  RequestPlan p;
  if (!valid_phases(phases)) p.rc = PEER_GRP_BAD_PARAMETER;
  else if (m.protocol_running) p.rc = PEER_GRP_COLLIDE;
  return p;
}

cohort_protocol_hdr proposal_hdr(const Membership& m, peer_grp_token_t token) {
  return {token, m.last_token, m.self};
}

}  // namespace

int peer_grp_setup(int version, int nargs, int* descriptor, std::uint32_t sock_ctrl,
                   const peer_grp_responsiveness_t* responsiveness, const char* deactivate_script,
                   peer_grp_responsiveness_callback_t responsiveness_cb, peer_grp_delayed_error_callback_t error_cb,
                   peer_grp_query_callback_t query_cb, peer_grp_domain_control_callback_t domain_control_cb) {
  (void)query_cb;  // no query notification exists
  if (version < 1 || version > kPeerGrpClientLevel || nargs != kInterfaceArguments || !descriptor)
    return PEER_GRP_BAD_PARAMETER;
  SetupArgs a;
  a.sock_ctrl = sock_ctrl;
  if (responsiveness) a.responsiveness = to_transfer(*responsiveness);
  if (deactivate_script) {
    a.deactivate_script = deactivate_script;
    if (a.deactivate_script.size() >= PATH_MAX) return PEER_GRP_BAD_PARAMETER;
  }
  a.responsiveness_cb = responsiveness_cb;
  a.error_cb = error_cb;
  a.domain_control_cb = domain_control_cb;
  return Session::instance().setup(a, descriptor);
}

int peer_grp_dispatch(int flags) { return Session::instance().dispatch(flags); }

void peer_grp_quit() { Session::instance().quit(); }

int peer_grp_join(peer_grp_token_t* token, const peer_grp_join_request_t* request) {
  if (!token || !request || !request->gs_group_attributes) return PEER_GRP_BAD_PARAMETER;
  cohort_gattr attrs;
  if (int rc = make_gattr(*request->gs_group_attributes, true, attrs)) return rc;
  std::string name;
  if (int rc = bounded_text(request->gs_provider_local_name, kPeerGrpMaxMemberNameLength, name)) return rc;
  Membership m;
  m.kind = Membership::Kind::kProvider;
  m.self._gs_instance_number = request->gs_provider_instance;
  m.group_name = attrs.group_name;
  m.context = request->gs_context;
  m.n_phase_cb = request->gs_n_phase_protocol_callback;
  m.approved_cb = request->gs_protocol_approved_callback;
  m.rejected_cb = request->gs_protocol_rejected_callback;
  m.announcement_cb = request->gs_announcement_callback;
  std::int16_t instance = request->gs_provider_instance;
  return Session::instance().add_membership(
      std::move(m),
      [&](peer_grp_token_t t, const Membership&) { return CohortRequest{cohort_join_msg{t, attrs, instance, name}}; },
      token);
}

int peer_grp_subscribe(peer_grp_token_t* token, const peer_grp_subscribe_request_t* request) {
  if (!token || !request) return PEER_GRP_BAD_PARAMETER;
  std::string group;
  if (int rc = bounded_text(request->gs_group_name, kPeerGrpMaxGroupNameLength, group)) return rc;
  if (group.empty()) return PEER_GRP_BAD_PARAMETER;
  Membership m;
  m.kind = Membership::Kind::kSubscriber;
  m.group_name = group;
  m.subscription_control = request->gs_subscription_control;
  m.context = request->gs_context;
  m.subscription_cb = request->gs_subscription_callback;
  std::uint32_t ctrl = request->gs_subscription_control;
  return Session::instance().add_membership(
      std::move(m),
      [&](peer_grp_token_t t, const Membership&) { return CohortRequest{cohort_subscribe_msg{t, ctrl, group}}; },
      token);
}

int peer_grp_unsubscribe(peer_grp_token_t token) {
  return Session::instance().request(token, Session::Need::kSubscriber, [&](Membership&) {
    RequestPlan p;
    p.request = cohort_unsubscribe_msg{token};
    p.end_membership = true;
    return p;
  });
}

int peer_grp_vote(peer_grp_token_t token, int vote_value, const peer_grp_state_t* proposed_state,
                  const peer_grp_provider_message_t* message, int default_vote) {
  if (vote_value != PEER_GRP_VOTE_APPROVE && vote_value != PEER_GRP_VOTE_CONTINUE && vote_value != PEER_GRP_VOTE_REJECT)
    return PEER_GRP_VOTE_VALUE_NOT_ALLOWED;
  if (default_vote < PEER_GRP_NULL_VOTE || default_vote > PEER_GRP_VOTE_REJECT) return PEER_GRP_VOTE_VALUE_NOT_ALLOWED;
  std::string state, msg;
  if (proposed_state) {
    if (!valid_bytes(proposed_state->gs_state, proposed_state->gs_length)) return PEER_GRP_BAD_PARAMETER;
    if (proposed_state->gs_length > Session::instance().state_value_limit()) return PEER_GRP_BAD_PARAMETER;
    state.assign(proposed_state->gs_state ? proposed_state->gs_state : "", proposed_state->gs_length);
  }
  if (message) {
    if (!valid_bytes(message->gs_message, message->gs_length)) return PEER_GRP_BAD_PARAMETER;
    if (message->gs_length > kPeerGrpMaxProviderMessageLength) return PEER_GRP_BAD_PARAMETER;
    msg.assign(message->gs_message ? message->gs_message : "", message->gs_length);
  }
  return Session::instance().request(token, Session::Need::kProvider, [&](Membership& m) {
    RequestPlan p;
    if (!m.vote_owed) {
      p.rc = PEER_GRP_VOTE_NOT_EXPECTED;
      return p;
    }
    p.request = cohort_vote_msg{{token, *m.vote_owed, m.self}, vote_value, default_vote, state, msg};
    m.vote_owed.reset();
    return p;
  });
}

namespace {

// A state value or provider message proposal: both carry one counted value.
template <class Msg>
int propose_value(peer_grp_token_t token, std::int32_t phases, peer_grp_time_limit_t limit, const char* bytes,
                  unsigned len, std::uint32_t max) {
  if (!valid_bytes(bytes, len) || len > max) return PEER_GRP_BAD_PARAMETER;
  std::string value(bytes ? bytes : "", len);
  return Session::instance().request(token, Session::Need::kJoinedProvider, [&](Membership& m) {
    RequestPlan p = proposal_plan(m, phases);
    Msg msg;
    msg.hdr = proposal_hdr(m, token);
    msg.num_phases = static_cast<std::uint32_t>(phases);
    msg.time_limit = limit;
    msg.value = value;
    p.request = msg;
    return p;
  });
}

}  // namespace

int peer_grp_change_state_value(peer_grp_token_t token, const peer_grp_state_change_request_t* request) {
  if (!request) return PEER_GRP_BAD_PARAMETER;
  const peer_grp_state_t& v = request->gs_new_state_value;
  return propose_value<cohort_state_msg>(token, request->gs_num_phases, request->gs_time_limit, v.gs_state,
                                         v.gs_length, Session::instance().state_value_limit());
}

int peer_grp_send_message(peer_grp_token_t token, const peer_grp_message_request_t* request) {
  if (!request) return PEER_GRP_BAD_PARAMETER;
  const peer_grp_provider_message_t& v = request->gs_message;
  return propose_value<cohort_message_msg>(token, request->gs_num_phases, request->gs_time_limit, v.gs_message,
                                           v.gs_length, kPeerGrpMaxProviderMessageLength);
}

int peer_grp_leave(peer_grp_token_t token, const peer_grp_leave_request_t* request) {
  if (!request) return PEER_GRP_BAD_PARAMETER;
  return Session::instance().request(token, Session::Need::kJoinedProvider, [&](Membership& m) {
    RequestPlan p = proposal_plan(m, request->gs_num_phases);
    p.request = cohort_leave_msg{proposal_hdr(m, token), static_cast<std::uint32_t>(request->gs_num_phases),
                                 request->gs_time_limit, request->gs_leave_code};
    return p;
  });
}

int peer_grp_expel(peer_grp_token_t token, const peer_grp_expel_request_t* request) {
  if (!request) return PEER_GRP_BAD_PARAMETER;
  const peer_grp_membership_t& list = request->gs_expel_list;
  if (list.gs_count && !list.gs_providers) return PEER_GRP_BAD_PARAMETER;
  if (!valid_bytes(request->gs_deactivate_flag, request->gs_deactivate_flag_length)) return PEER_GRP_BAD_PARAMETER;
  // The body bound holds the list: a longer one is refused before it is copied.
  if (list.gs_count > kMaxRequestBody / kProviderWireSize ||
      request->gs_deactivate_flag_length > kMaxRequestBody)
    return PEER_GRP_BAD_PARAMETER;
  cohort_expel_msg e;
  e.num_phases = static_cast<std::uint32_t>(request->gs_num_phases);
  e.time_limit = request->gs_time_limit;
  e.deactivate_phase = request->gs_deactivate_phase;
  e.providers.assign(list.gs_providers, list.gs_providers + list.gs_count);
  if (request->gs_deactivate_flag_length)
    e.flag.assign(request->gs_deactivate_flag, request->gs_deactivate_flag_length);
  return Session::instance().request(token, Session::Need::kJoinedProvider, [&](Membership& m) {
    RequestPlan p = proposal_plan(m, request->gs_num_phases);
    e.hdr = proposal_hdr(m, token);
    p.request = e;
    return p;
  });
}

int peer_grp_change_attributes(peer_grp_token_t token, const peer_grp_attribute_change_request_t* request) {
  if (!request || !request->gs_new_attributes) return PEER_GRP_BAD_PARAMETER;
  cohort_change_attributes_msg c;
  if (int rc = make_gattr(*request->gs_new_attributes, false, c.grp_attr)) return rc;
  c.num_phases = static_cast<std::uint32_t>(request->gs_num_phases);
  c.time_limit = request->gs_time_limit;
  c.valid_src_ref_given = request->gs_source_reflection_given == 1 ? 1 : 0;
  return Session::instance().request(token, Session::Need::kJoinedProvider, [&](Membership& m) {
    RequestPlan p = proposal_plan(m, request->gs_num_phases);
    c.hdr = proposal_hdr(m, token);
    p.request = c;
    return p;
  });
}

int peer_grp_goodbye(peer_grp_token_t token) {
  return Session::instance().request(token, Session::Need::kProvider, [&](Membership&) {
    RequestPlan p;
    p.request = cohort_goodbye_msg{token};
    p.end_membership = true;
    return p;
  });
}

int peer_grp_change_responsiveness(const peer_grp_responsiveness_t* responsiveness) {
  if (!responsiveness) return PEER_GRP_BAD_PARAMETER;
  return Session::instance().request(CohortRequest{cohort_change_responsiveness_msg{to_transfer(*responsiveness)}});
}

int peer_grp_dissolve_domain(const peer_grp_domain_spec_t* domain) {
  if (!domain) return PEER_GRP_BAD_PARAMETER;
  return Session::instance().request(CohortRequest{cohort_dissolve_domain_msg{*domain}});
}

int peer_grp_get_norq_active_version(peer_grp_norq_version_t* version) {
  if (!version) return PEER_GRP_BAD_PARAMETER;
  return Session::instance().norq_active_version(version);
}

int peer_grp_get_setup_info(peer_grp_setup_info_t* info) {
  if (!info) return PEER_GRP_BAD_PARAMETER;
  return Session::instance().setup_info(info);
}

int peer_grp_get_provider_id(peer_grp_token_t token, peer_grp_provider_t* provider) {
  if (!provider) return PEER_GRP_BAD_PARAMETER;
  return Session::instance().provider_id(token, provider);
}

int peer_grp_check_membership(peer_grp_token_t token) { return Session::instance().membership(token); }

int peer_grp_get_statistics(peer_grp_statistics_t* stats) {
  if (!stats) return PEER_GRP_BAD_PARAMETER;
  return Session::instance().statistics(stats);
}

const char* peer_grp_socket_path() {
  static thread_local std::string path;
  path = client_socket_path();
  return path.c_str();
}
