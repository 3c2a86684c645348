// Bodies of the sixteen request types of the client protocol, as decoded.
// Layouts (offsets from the body's start; sub-records in common_records.h):
//
// COHORT_INIT_MSG, cohort_init_msg (48 + script + directory)
//   0 pid i32 | 4 responsiveness (20) | 24 deactivate_script_len i32 | 28 supp_version i32
//  32 supp_euid u32 | 36 supp_egid u32 | 40 supp_cwd_len i32 | 44 sock_ctrl u32
//  48 script bytes (when its length > 0) | then supp_cwd_len directory bytes
// COHORT_JOIN_MSG, cohort_join_msg (128)
//   0 provider_token i32 | 4 grp_attr (88) | 92 provider_instance i16
//  94 provider_name (32, up to the first NUL) | 126 padding (2)
// COHORT_CHANGE_STATE_MSG / COHORT_PROVIDER_MSG_MSG (28 + value)
//   0 protocol hdr (16) | 16 num_phases u32 | 20 time_limit u16 + 2 padding
//  24 value length i32 | 28 value bytes
// COHORT_LEAVE_MSG (28): as above to 24, then 24 leave_code u32
// COHORT_EXPEL_MSG (36 + 4 count + flag)
//   as above to 24 | 24 deactivate_phase u32 | 28 count i32 | 32 count providers
//   then flag length i32 (0 or less: no flag) and the flag bytes
// COHORT_SUBSCRIBE_MSG (40): 0 subscriber_token | 4 subscription_ctrl u32 | 8 group_name (32)
// COHORT_UNSUBSCRIBE_MSG (4) and COHORT_GOODBYE_MSG (4): 0 token
// COHORT_VOTE_MSG (32 + state + message)
//   0 protocol hdr (16, provider not read) | 16 vote_value i32 | 20 default_vote_value i32
//  24 state_size i32 | 28 state | then message length i32 and the message,
//  unaligned, right after the state bytes
// COHORT_RESPONSIVENESS_ACK_MSG (12): 0 responsive_rc i32 | 4 protocol_token (8)
// COHORT_CHANGE_ATTRIBUTES_MSG (116 + 4 count)
//   0 protocol hdr | 16 num_phases u32 | 20 time_limit u16 | 22 valid_src_ref_given u16
//  24 grp_attr (88) | 112 back-level count u32 | 116 count providers (not read by the daemon)
// COHORT_CHANGE_RESPONSIVENESS_MSG (20): 0 responsiveness
// COHORT_DISSOLVE_DOMAIN_MSG (12): 0 domain record
// COHORT_MASTER_HOSTMBRSHIP_ACK (12): 0 subscriber_token | 4 group_protocol_token (8)
// COHORT_MERGE_MSG: no body is defined; it is carried as raw bytes.
//
// A body longer than its parts need is accepted; the bytes after them are not
// read. Lengths and counts inside a body are checked against the body: none
// may point past its end, and negative value lengths and counts are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "proto/peer_grp/common_records.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "proto/peer_grp/wire_order.h"
#include "proto/peer_grp/wire_status.h"

inline constexpr std::size_t kInitFixedSize = 48;
inline constexpr std::size_t kJoinMsgSize = 128;
inline constexpr std::size_t kProposalFixedSize = 24;  // state_fixed, message_fixed
inline constexpr std::size_t kLeaveMsgSize = 28;
inline constexpr std::size_t kExpelFixedSize = 28;
inline constexpr std::size_t kSubscribeMsgSize = 40;
inline constexpr std::size_t kTokenMsgSize = 4;  // unsubscribe, goodbye
inline constexpr std::size_t kVoteFixedSize = 24;
inline constexpr std::size_t kResponsivenessAckSize = 12;
inline constexpr std::size_t kChangeAttributesFixedSize = 112;
inline constexpr std::size_t kChangeResponsivenessSize = 20;
inline constexpr std::size_t kDissolveDomainSize = 12;
inline constexpr std::size_t kMasterHostMbrAckSize = 12;
inline constexpr std::size_t kMemberNameFieldSize = 32;

struct cohort_init_msg {
  std::int32_t pid = 0;
  peer_grp_responsiveness_transfer_t responsiveness;
  std::int32_t supp_version = 0;
  std::uint32_t supp_euid = 0;
  std::uint32_t supp_egid = 0;
  std::uint32_t sock_ctrl = 0;
  // Decoded: the script when its length was at least 1, else empty; the
  // directory of supp_cwd_len bytes, or for a length of 0 or less the bytes
  // up to the next NUL (or the body's end). Encoded: the lengths are theirs.
  std::string deactivate_script;
  std::string cwd;
  bool operator==(const cohort_init_msg&) const = default;
};

struct cohort_join_msg {
  std::int32_t provider_token = 0;
  cohort_gattr grp_attr;
  std::int16_t provider_instance = 0;
  std::string provider_name;  // at most 32 bytes, up to the first NUL
  bool operator==(const cohort_join_msg&) const = default;
};

// COHORT_CHANGE_STATE_MSG (the value is the proposed state) and
// COHORT_PROVIDER_MSG_MSG (the value is the provider message).
struct cohort_value_proposal_msg {
  cohort_protocol_hdr hdr;
  std::uint32_t num_phases = 0;  // the daemon reads the low 16 bits
  std::uint16_t time_limit = 0;
  std::string value;
  bool operator==(const cohort_value_proposal_msg&) const = default;
};
struct cohort_state_msg : cohort_value_proposal_msg {};
struct cohort_message_msg : cohort_value_proposal_msg {};

struct cohort_leave_msg {
  cohort_protocol_hdr hdr;
  std::uint32_t num_phases = 0;
  std::uint16_t time_limit = 0;
  std::uint32_t leave_code = 0;
  bool operator==(const cohort_leave_msg&) const = default;
};

struct cohort_expel_msg {
  cohort_protocol_hdr hdr;
  std::uint32_t num_phases = 0;
  std::uint16_t time_limit = 0;
  std::uint32_t deactivate_phase = 0;  // the daemon reads the low 16 bits
  std::vector<peer_grp_provider_t> providers;
  std::string flag;  // empty: no flag
  bool operator==(const cohort_expel_msg&) const = default;
};

struct cohort_subscribe_msg {
  std::int32_t subscriber_token = 0;
  std::uint32_t subscription_ctrl = 0;
  std::string group_name;  // at most 32 bytes, up to the first NUL
  bool operator==(const cohort_subscribe_msg&) const = default;
};

struct cohort_unsubscribe_msg {
  std::int32_t subscriber_token = 0;
  bool operator==(const cohort_unsubscribe_msg&) const = default;
};

struct cohort_vote_msg {
  cohort_protocol_hdr hdr;
  std::int32_t vote_value = 0;          // as sent; peer_grp_kept_vote gives the daemon's
  std::int32_t default_vote_value = 0;  // 0: none given
  std::string state;                    // empty: none
  std::string message;                  // empty: none
  bool operator==(const cohort_vote_msg&) const = default;
};

struct cohort_responsiveness_ack_msg {
  std::int32_t responsive_rc = 0;
  cohort_protocol_token protocol_token;
  bool operator==(const cohort_responsiveness_ack_msg&) const = default;
};

struct cohort_change_attributes_msg {
  cohort_protocol_hdr hdr;
  std::uint32_t num_phases = 0;
  std::uint16_t time_limit = 0;
  std::uint16_t valid_src_ref_given = 0;  // 1: the source-reflection fields are given
  cohort_gattr grp_attr;
  // Decoded only when the whole list lies inside the body; the daemon does
  // not use it.
  std::vector<peer_grp_provider_t> backlevel_providers;
  bool operator==(const cohort_change_attributes_msg&) const = default;
};

struct cohort_goodbye_msg {
  std::int32_t provider_token = 0;
  bool operator==(const cohort_goodbye_msg&) const = default;
};

struct cohort_change_responsiveness_msg {
  peer_grp_responsiveness_transfer_t responsiveness;
  bool operator==(const cohort_change_responsiveness_msg&) const = default;
};

struct cohort_dissolve_domain_msg {
  peer_grp_domain_spec_t domain;
  bool operator==(const cohort_dissolve_domain_msg&) const = default;
};

struct cohort_master_hostmbrship_ack_msg {
  std::int32_t subscriber_token = 0;
  cohort_protocol_token group_protocol_token;
  bool operator==(const cohort_master_hostmbrship_ack_msg&) const = default;
};

struct cohort_merge_msg {
  std::string raw;
  bool operator==(const cohort_merge_msg&) const = default;
};

using CohortRequest =
    std::variant<cohort_init_msg, cohort_join_msg, cohort_state_msg, cohort_message_msg, cohort_leave_msg,
                 cohort_expel_msg, cohort_merge_msg, cohort_subscribe_msg, cohort_unsubscribe_msg, cohort_vote_msg,
                 cohort_responsiveness_ack_msg, cohort_change_attributes_msg, cohort_goodbye_msg,
                 cohort_change_responsiveness_msg, cohort_dissolve_domain_msg, cohort_master_hostmbrship_ack_msg>;

// The request type of a body.
cohort_msg_type request_type(const CohortRequest& req);

// The body alone, and the whole frame (the init request with the 4-byte
// header, every other one with the 8-byte header).
std::vector<std::uint8_t> encode_request_body(const CohortRequest& req, pgwire::Order order);
std::vector<std::uint8_t> encode_request(const CohortRequest& req, pgwire::Order order);

// Decodes the body of a request of the given type (1..16). On any status but
// kOk, out is unspecified.
WireStatus decode_request(std::uint16_t type, const std::uint8_t* body, std::size_t n, pgwire::Order order,
                          CohortRequest& out);
