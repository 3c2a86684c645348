/*
 * Builds one line of text from a notification struct: a fixed head of names and numbers, then
 * whatever optional parts the notification carries. The helpers in the unnamed namespace format
 * lists and states, and the public functions join their results, so a provider or a value looks
 * the same wherever it appears. Inputs are only read, and nothing is kept between calls.
 */
#include "platform/peer_grp/tools/notification_text.h"

#include <arpa/inet.h>

#include <cstdio>

#include "proto/peer_grp/peer_grp_names.h"

namespace {

// A null list and a list with count 0 both give "[]", because the loop condition tests the pointer
// before the count. Callers that want a missing list left out must test for null themselves.
std::string list_text(const peer_grp_membership_t* m) {
  std::string s = "[";
  for (unsigned i = 0; m && i < m->gs_count; ++i) {
    if (i) s += ',';
    s += provider_text(m->gs_providers[i]);
  }
  return s + "]";
}

// Gives reason/code pairs in list order, under the same null rule as list_text.
std::string leaves_text(const peer_grp_leave_list_t* l) {
  std::string s = "[";
  for (unsigned i = 0; l && i < l->gs_count; ++i) {
    if (i) s += ',';
    s += peer_grp_leave_reason_names(l->gs_leave_info[i].gs_voluntary_or_failure) + "/" +
         std::to_string(l->gs_leave_info[i].gs_voluntary_leave_code);
  }
  return s + "]";
}

std::string ip_text(const peer_grp_adapter_ip_membership_t* l) {
  std::string s = "[";
  for (unsigned i = 0; l && i < l->gs_count; ++i) {
    if (i) s += ',';
    char buf[INET_ADDRSTRLEN];
    in_addr a;
    // inet_ntop takes the address in network byte order, so the stored value goes in as it is,
    // without a swap. INET_ADDRSTRLEN has room for the longest dotted form and its terminator.
    a.s_addr = l->gs_ip_members[i].gs_ipv4;
    s += inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "?";
  }
  return s + "]";
}

// The leading space belongs to the field, so a null state adds nothing at all and callers can
// append the result without a test.
std::string state_field(const char* name, const peer_grp_state_t* v) {
  return v ? std::string(" ") + name + "=" + value_text(v->gs_state, v->gs_length) : std::string();
}

}  // namespace

std::string provider_text(peer_grp_provider_t p) {
  return std::to_string(p._gs_node_number) + ":" + std::to_string(p._gs_instance_number);
}

// One byte outside 0x20 to 0x7e, or one double quote, switches the whole value to hex. Quoted text
// therefore has no quote inside it: a"b prints as 0x612262. With len 0 the loop finds nothing to
// reject and the result is a pair of quotes.
std::string value_text(const char* bytes, unsigned len) {
  bool printable = true;
  for (unsigned i = 0; i < len; ++i)
    if (bytes[i] < 0x20 || bytes[i] > 0x7e || bytes[i] == '"') printable = false;
  if (printable) return "\"" + std::string(bytes, len) + "\"";
  std::string s = "0x";
  char b[3];
  for (unsigned i = 0; i < len; ++i) {
    // The cast stops sign extension. Where char is signed, byte 0x80 would otherwise widen to
    // ffffff80, and the three-byte buffer would keep just "ff".
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(bytes[i]));
    s += b;
  }
  return s;
}

// Needs a non-null gs_proposal, which is dereferenced before the optional parts are looked at.
// Types other than the two tested here print as "rejected".
std::string protocol_text(const peer_grp_protocol_notification_t& n) {
  const char* kind = n.gs_notification_type == PEER_GRP_N_PHASE_NOTIFICATION   ? "n-phase"
                     : n.gs_notification_type == PEER_GRP_APPROVED_NOTIFICATION ? "approved"
                                                                                 : "rejected";
  const peer_grp_proposal_info_t& p = *n.gs_proposal;
  std::string s = std::string(kind) + " token=" + std::to_string(n.gs_provider_token) +
                  " protocol=" + peer_grp_request_name(n.gs_protocol_type) +
                  " summary=" + peer_grp_summary_code_names(n.gs_summary_code) +
                  " phase=" + std::to_string(p.gs_phase_info.gs_phase_number) + "/" +
                  std::to_string(p.gs_phase_info.gs_num_phases) + " proposer=" + provider_text(p.gs_proposed_by) +
                  " changed=" + peer_grp_updates_names(p.gs_whats_changed);
  // From here on a null pointer means the field is absent. An empty but present list still prints,
  // as "current=[]".
  if (p.gs_current_providers) s += " current=" + list_text(p.gs_current_providers);
  if (p.gs_changing_providers) s += " changing=" + list_text(p.gs_changing_providers);
  if (p.gs_leave_info) s += " leaves=" + leaves_text(p.gs_leave_info);
  // Prints the phase, a slash and the flag as a value, so phase 2 with flag "x" gives expel=2/"x".
  if (p.gs_expel_info)
    s += " expel=" + std::to_string(p.gs_expel_info->gs_deactivate_phase) + "/" +
         value_text(p.gs_expel_info->gs_deactivate_flag, p.gs_expel_info->gs_flag_length);
  s += state_field("state", p.gs_current_state_value);
  s += state_field("proposed", p.gs_proposed_state_value);
  s += state_field("source", p.gs_source_state_value);
  if (p.gs_provider_message) s += " message=" + value_text(p.gs_provider_message->gs_message, p.gs_provider_message->gs_length);
  if (p.gs_new_attributes)
    s += " attributes=phases:" + std::to_string(p.gs_new_attributes->gs_num_phases) +
         ",limit:" + std::to_string(p.gs_new_attributes->gs_time_limit);
  return s;
}

std::string announcement_text(const peer_grp_announcement_notification_t& n) {
  // The provider list is printed without a null test here, so a null one shows as "providers=[]"
  // instead of being left out.
  return "announcement token=" + std::to_string(n.gs_provider_token) +
         " summary=" + peer_grp_summary_code_names(n.gs_summary_code) + " providers=" + list_text(n.gs_announced_providers);
}

std::string subscription_text(const peer_grp_subscription_notification_t& n) {
  std::string s = "subscription token=" + std::to_string(n.gs_subscriber_token) +
                  " type=" + peer_grp_subscription_type_names(n.gs_subscription_type);
  if (n.gs_full_membership) s += " current=" + list_text(n.gs_full_membership);
  if (n.gs_changing_membership) s += " changing=" + list_text(n.gs_changing_membership);
  if (n.gs_leave_info) s += " leaves=" + leaves_text(n.gs_leave_info);
  if (n.gs_full_ip_membership) s += " addresses=" + ip_text(n.gs_full_ip_membership);
  if (n.gs_changing_ip_membership) s += " changing_addresses=" + ip_text(n.gs_changing_ip_membership);
  // Uses the same state notation as protocol_text, but only the one state is printed.
  s += state_field("state", n.gs_state_value);
  if (n.gs_ack_required) s += " ack";
  return s;
}

std::string delayed_error_text(const peer_grp_delayed_error_notification_t& n) {
  return "delayed-error token=" + std::to_string(n.gs_request_token) +
         " protocol=" + peer_grp_request_name(n.gs_protocol_type) + " rc=" + peer_grp_rc_name(n.gs_delayed_return_code);
}

std::string domain_text(const peer_grp_domain_control_notification_t& n) {
  // Enough for the three fixed forms even with ten-digit numbers; the longest, merge, has six of
  // them. The node list has no such bound and is built in a string instead.
  char buf[160];
  switch (n.gs_domain_event_type) {
    case PEER_GRP_DOMAIN_DISCOVER:
      std::snprintf(buf, sizeof buf, "domain discover domain=%u.%u size=%u addr=0x%x instance=%u", n.gs_domain.node_number,
                    n.gs_domain.instance_id, n.gs_domain.size, n.gs_ip_addr, n.gs_instance_id);
      break;
    case PEER_GRP_DOMAIN_MERGE:
      std::snprintf(buf, sizeof buf, "domain merge domain=%u.%u size=%u other=%u.%u size=%u", n.gs_domain.node_number,
                    n.gs_domain.instance_id, n.gs_domain.size, n.gs_other_domain.node_number,
                    n.gs_other_domain.instance_id, n.gs_other_domain.size);
      break;
    case PEER_GRP_DOMAIN_VERSION:
      // The second form is padded to eight hex digits, so a quick_version of 0x2a shows as
      // 0x0000002a.
      std::snprintf(buf, sizeof buf, "domain version %u.%u.%u.%u (0x%08x)", n.gs_version.version, n.gs_version.release,
                    n.gs_version.modification, n.gs_version.fix, n.gs_version.quick_version);
      break;
    default: {
      // Returns from inside the switch, since buf is not filled on this path. A count of 0 gives
      // "domain nodes=[]".
      std::string s = "domain nodes=[";
      for (unsigned i = 0; i < n.gs_node_count; ++i) s += (i ? "," : "") + std::to_string(n.gs_nodes[i]);
      return s + "]";
    }
  }
  return buf;
}
