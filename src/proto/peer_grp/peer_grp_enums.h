// Enumerations, bit sets, basic field types and limits of the group daemon's
// client protocol.
//
// Shared by the daemon and the client library. Values are protocol: they go
// on the wire and must not change. Bit sets are declared as enumerations for
// their names; fields that carry a combination of bits are plain unsigned
// words (see the record headers).
#pragma once

#include <cstdint>

// --- Basic field types ------------------------------------------------------

// A membership token chosen by the client: the slot of one provider or
// subscriber membership in the client's member table.
typedef std::int32_t peer_grp_token_t;
// A time limit in seconds.
typedef std::uint16_t peer_grp_time_limit_t;
// Protocol sequence number; only the low 16 bits are significant.
typedef std::int32_t cohort_sequence;
// Group state level.
typedef std::int32_t cohort_level;

// --- Requests ---------------------------------------------------------------

// Request types (16 bits on the wire). A header is valid for 1..16.
enum cohort_msg_type : std::int32_t {
  COHORT_FIRST_MSG = 0,
  COHORT_INIT_MSG = 1,
  COHORT_JOIN_MSG = 2,
  COHORT_CHANGE_STATE_MSG = 3,
  COHORT_PROVIDER_MSG_MSG = 4,
  COHORT_LEAVE_MSG = 5,
  COHORT_EXPEL_MSG = 6,
  COHORT_MERGE_MSG = 7,
  COHORT_SUBSCRIBE_MSG = 8,
  COHORT_UNSUBSCRIBE_MSG = 9,
  COHORT_VOTE_MSG = 10,
  COHORT_RESPONSIVENESS_ACK_MSG = 11,
  COHORT_CHANGE_ATTRIBUTES_MSG = 12,
  COHORT_GOODBYE_MSG = 13,
  COHORT_CHANGE_RESPONSIVENESS_MSG = 14,
  COHORT_DISSOLVE_DOMAIN_MSG = 15,
  COHORT_MASTER_HOSTMBRSHIP_ACK = 16,
  COHORT_LAST_MSG = 17,
};

// True for the request types a header may carry (1..16).
constexpr bool cohort_msg_type_valid(std::uint32_t type) {
  return type > COHORT_FIRST_MSG && type < COHORT_LAST_MSG;
}

enum peer_grp_num_phases_t : std::int32_t {
  PEER_GRP_1_PHASE = 1,
  PEER_GRP_N_PHASE = 2,
};

enum peer_grp_vote_value_t : std::int32_t {
  PEER_GRP_NULL_VOTE = 0,
  PEER_GRP_VOTE_APPROVE = 1,
  PEER_GRP_VOTE_CONTINUE = 2,
  PEER_GRP_VOTE_REJECT = 3,
  PEER_GRP_VOTE_APPROVE_AND_SWITCH_ALPHA_OMEGA = 129,
  PEER_GRP_VOTE_CONTINUE_AND_SWITCH_ALPHA_OMEGA = 130,
};

// The daemon keeps votes 0..3 and takes any other value as the null vote.
constexpr std::int32_t peer_grp_kept_vote(std::int32_t v) {
  return v >= PEER_GRP_NULL_VOTE && v <= PEER_GRP_VOTE_REJECT ? v : PEER_GRP_NULL_VOTE;
}

// Batch control bits of the group attributes.
enum peer_grp_batch_ctrl_t : std::uint32_t {
  PEER_GRP_NO_BATCHING = 0,
  PEER_GRP_BATCH_JOINS = 1,
  PEER_GRP_BATCH_LEAVES = 2,
  PEER_GRP_BATCH_BOTH = 3,
  PEER_GRP_DEACTIVATE_ON_FAILURE = 4,
  PEER_GRP_COLLECT_VOTE_RESULT = 8,
  PEER_GRP_COLLECT_MSG_RESULT = 16,
  PEER_GRP_COLLECT_STATEVALUE_RESULT = 32,
  PEER_GRP_COLLECT_ALL_RESULT = 56,
};

enum peer_grp_merge_ctrl_t : std::int32_t {
  PEER_GRP_DISSOLVE_MERGE = 0,
  PEER_GRP_FIRST_MERGE_TYPE = 0,
  PEER_GRP_LARGER_MERGE = 1,
  PEER_GRP_SMALLER_MERGE = 2,
  PEER_GRP_DONTCARE_MERGE = 3,
  PEER_GRP_ANYORDER_MERGE = 4,
  PEER_GRP_LAST_MERGE_TYPE = 4,
};

// Subscription control bits of a subscribe request.
enum peer_grp_subscription_ctrl_t : std::uint32_t {
  PEER_GRP_SUBSCRIBE_STATE = 1,
  PEER_GRP_SUBSCRIBE_DELTA_JOINS = 2,
  PEER_GRP_SUBSCRIBE_DELTA_LEAVES = 4,
  PEER_GRP_SUBSCRIBE_DELTAS_ONLY = 6,
  PEER_GRP_SUBSCRIBE_MEMBERSHIP = 8,
  PEER_GRP_SUBSCRIBE_ALL_MEMBERSHIP = 14,
  PEER_GRP_SUBSCRIBE_STATE_AND_MEMBERSHIP = 15,
  PEER_GRP_SUBSCRIBE_ADAPTER_INFO = 16,
  PEER_GRP_SUBSCRIBE_SPECIAL_DATA = 64,
  PEER_GRP_SUBSCRIBE_PERSISTENCE = 512,
};

// Socket control bits of the init request.
enum peer_grp_socket_ctrl_t : std::uint32_t {
  PEER_GRP_SOCKET_NO_SIGNAL = 0,
  PEER_GRP_SOCKET_SIGNAL = 1,
  PEER_GRP_ENABLE_ADAPTER_INFO = 2,
  PEER_GRP_ENABLE_DOMAIN_EVENT = 0x1000,
  PEER_GRP_IMMEDIATE_DOMAIN_CONTROL = 0x10000000,
};

// Responsiveness type: the kind in the low 16 bits, action bits above.
enum peer_grp_responsiveness_type_t : std::uint32_t {
  PEER_GRP_NO_RESPONSIVENESS = 0,
  PEER_GRP_PING_RESPONSIVENESS = 1,
  PEER_GRP_COUNTER_RESPONSIVENESS = 2,
  PEER_GRP_KEEP_CHECK_RESPONSIVENESS = 0x10000,
  PEER_GRP_ANNOUNCEMENT_WHEN_SLOW = 0x1000000,
  PEER_GRP_EXEC_SCRIPT_WHEN_SLOW = 0x2000000,
  PEER_GRP_DAEMON_MUST_DIE_WHEN_SLOW = 0x4000000,
};
inline constexpr std::uint32_t kPeerGrpResponsivenessKindMask = 0xFFFF;

// --- Notifications ----------------------------------------------------------

// The protocol a notification reports.
enum peer_grp_request_t : std::int32_t {
  PEER_GRP_RESPONSIVENESS = 0,
  PEER_GRP_JOIN = 1,
  PEER_GRP_FAILURE_LEAVE = 2,
  PEER_GRP_LEAVE = 3,
  PEER_GRP_EXPEL = 4,
  PEER_GRP_STATE_VALUE_CHANGE = 5,
  PEER_GRP_PROVIDER_MESSAGE = 6,
  PEER_GRP_CAST_OUT = 7,
  PEER_GRP_SOURCE_STATE_REFLECTION = 8,
  PEER_GRP_MERGE = 9,
  PEER_GRP_SUBSCRIPTION = 10,
  PEER_GRP_GROUP_ATTRIBUTE_CHANGE = 11,
  MAX_REQUEST = 11,
  PEER_GRP_INTERNAL_REQUEST = 99,
};

// Wire notification types (frame header and first body word).
enum peer_grp_notification_type_t : std::int32_t {
  PEER_GRP_RESPONSIVENESS_NOTIFICATION = 0,
  PEER_GRP_QUERY_NOTIFICATION = 1,
  PEER_GRP_DELAYED_ERROR_NOTIFICATION = 2,
  PEER_GRP_N_PHASE_NOTIFICATION = 3,
  PEER_GRP_APPROVED_NOTIFICATION = 4,
  PEER_GRP_REJECTED_NOTIFICATION = 5,
  PEER_GRP_ANNOUNCEMENT_NOTIFICATION = 6,
  PEER_GRP_SUBSCRIPTION_NOTIFICATION = 7,
  PEER_GRP_MERGE_NOTIFICATION = 8,
  PEER_GRP_DOMAIN_NOTIFICATION = 9,
  PEER_GRP_NOTIFICATION_RESERVED_1 = 99,   // first-failure id
  PEER_GRP_NOTIFICATION_RESERVED_2 = 100,  // initial set-up (the init reply)
  PEER_GRP_NOTIFICATION_RESERVED_3 = 101,  // adapter information package
  PEER_GRP_NOTIFICATION_RESERVED_4 = 102,  // delta adapter information (never built)
  PEER_GRP_NOTIFICATION_RESERVED_5 = 103,  // never sent
};

// Summary code bits of a protocol outcome.
enum peer_grp_summary_code_t : std::uint32_t {
  PEER_GRP_EXPLICIT_APPROVE = 1,
  PEER_GRP_EXPLICIT_REJECT = 2,
  PEER_GRP_DEFAULT_APPROVE = 4,
  PEER_GRP_DEFAULT_REJECT = 8,
  PEER_GRP_TIME_LIMIT_EXCEEDED = 16,
  PEER_GRP_PROVIDER_FAILED = 32,
  PEER_GRP_RESPONSIVENESS_NO_RESPONSE = 64,
  PEER_GRP_RESPONSIVENESS_RESPONSE = 128,
  PEER_GRP_GROUP_DISSOLVED = 256,
  PEER_GRP_GROUP_SERVICES_HAS_DIED_HORRIBLY = 512,
  PEER_GRP_DEACTIVATE_UNSUCCESSFUL = 1024,
  PEER_GRP_DEACTIVATE_TIME_LIMIT_EXCEEDED = 2048,
  PEER_GRP_GROUP_ATTRIBUTES_CHANGED = 4096,
  PEER_GRP_MIN_SUMMARY_CODE = 1,
  PEER_GRP_MAX_SUMMARY_CODE = 4096,
};

// Why a provider left, one bit per reason.
enum peer_grp_leave_reasons_t : std::uint32_t {
  PEER_GRP_FAILURE_NONE = 0,
  PEER_GRP_VOLUNTARY_LEAVE = 1,
  PEER_GRP_PROVIDER_FAILURE = 2,
  PEER_GRP_HOST_FAILURE = 4,
  PEER_GRP_PROVIDER_EXPELLED = 8,
  PEER_GRP_SOURCE_PROVIDER_LEAVE = 16,
  PEER_GRP_PROVIDER_SAID_GOODBYE = 32,
  PEER_GRP_NETWORK_SUNDERED = 64,
};

// What a subscription notification reports (bits).
enum peer_grp_subscription_type_t : std::uint32_t {
  PEER_GRP_SUBSCRIPTION_STATE = 1,
  PEER_GRP_SUBSCRIPTION_DELTA_JOIN = 2,
  PEER_GRP_SUBSCRIPTION_DELTA_LEAVE = 4,
  PEER_GRP_SUBSCRIPTION_MEMBERSHIP = 8,
  PEER_GRP_SUBSCRIPTION_SPECIAL_DATA = 64,
  PEER_GRP_SUBSCRIPTION_DISSOLVED = 128,
  // Never sent by the daemon: the client library reports a lost connection so.
  PEER_GRP_SUBSCRIPTION_GS_HAS_DIED = 256,
  PEER_GRP_SUBSCRIPTION_PERSISTENT = 512,
};

// Kinds of the special blocks of a subscription notification (bits).
enum peer_grp_subscription_special_type_t : std::uint32_t {
  PEER_GRP_ADAPTER_DEATH_ARRAY = 1,
  PEER_GRP_CURRENT_ADAPTER_ALIAS_ARRAY = 2,
  PEER_GRP_CHANGING_ADAPTER_ALIAS_ARRAY = 4,
};

enum peer_grp_domain_event_type_t : std::int32_t {
  PEER_GRP_DOMAIN_DISCOVER = 1,
  PEER_GRP_DOMAIN_MERGE = 2,
  PEER_GRP_DOMAIN_VERSION = 3,
  PEER_GRP_DOMAIN_NODE_CONFIG = 4,
};

enum peer_grp_adapter_death_t : std::int32_t {
  PEER_GRP_ADAPTER_DEAD = 1,
  PEER_GRP_ADAPTER_REMOVED = 2,
};

// What changed in a protocol notification (bits). The state-value and
// provider-message bits are fixed by the protocol engine; the membership,
// current-state, expel and attribute bits take the free positions.
enum peer_grp_updates_t : std::uint32_t {
  PEER_GRP_PROPOSED_MEMBERSHIP = 0x1,
  PEER_GRP_ONGOING_MEMBERSHIP = 0x2,
  PEER_GRP_PROPOSED_STATE_VALUE = 0x4,
  PEER_GRP_ONGOING_STATE_VALUE = 0x8,
  PEER_GRP_UPDATED_PROVIDER_MESSAGE = 0x10,
  PEER_GRP_UPDATED_MEMBERSHIP = 0x20,
  PEER_GRP_REJECTED_MEMBERSHIP = 0x40,
  PEER_GRP_UPDATED_STATE_VALUE = 0x80,
  PEER_GRP_REFLECTED_SOURCE_STATE_VALUE = 0x100,
  PEER_GRP_CURRENT_STATE_VALUE = 0x200,
  PEER_GRP_EXPEL_INFORMATION = 0x400,
  PEER_GRP_PROPOSED_GROUP_ATTRIBUTES = 0x800,
  PEER_GRP_ONGOING_GROUP_ATTRIBUTES = 0x1000,
  PEER_GRP_UPDATED_GROUP_ATTRIBUTES = 0x2000,
  PEER_GRP_REJECTED_GROUP_ATTRIBUTES = 0x4000,
};

// What one voter's entry of a result list holds (bits).
enum peer_grp_vote_content_t : std::uint32_t {
  PEER_GRP_VOTE_HAS_NORMAL = 1,
  PEER_GRP_VOTE_HAS_STATE_VALUE = 2,
  PEER_GRP_VOTE_HAS_PBM = 4,
  PEER_GRP_VOTE_HAS_FAILURES = 8,
  PEER_GRP_VOTE_APPROVED = 16,
};

// Field ids of the field lists of protocol and subscription notifications.
enum COHORT_NOTIFICATION_FIELD_IDS : std::uint32_t {
  COHORT_PROTOCOL_TOKEN_FIELD = 0x1,
  COHORT_PHASE_INFO_FIELD = 0x2,
  COHORT_PROPOSING_PROVIDER_FIELD = 0x4,
  COHORT_WHATS_CHANGED_FIELD = 0x8,
  COHORT_CURRENT_PROVIDERS_FIELD = 0x10,
  COHORT_CHANGING_PROVIDERS_FIELD = 0x20,
  COHORT_LEAVE_INFO_FIELD = 0x40,
  COHORT_EXPEL_INFO_FIELD = 0x80,
  COHORT_CURRENT_GROUP_STATE_FIELD = 0x100,
  COHORT_PROPOSED_GROUP_STATE_FIELD = 0x200,
  COHORT_SOURCE_GROUP_STATE_FIELD = 0x400,
  COHORT_PROVIDER_MESSAGE_FIELD = 0x800,
  COHORT_SUBSCRIPTION_SPECIAL_FIELD = 0x1000,
  COHORT_NEW_ATTRIBUTES_FIELD = 0x2000,
  COHORT_CURRENT_ADAPTER_ALIAS_INFO = 0x4000,
  COHORT_CHANGING_ADAPTER_ALIAS_INFO = 0x8000,
  COHORT_LOWEST_GROUP_LEVEL_FIELD = 0x10000,
  COHORT_ALL_LIST_FIELD = 0x20000,
  COHORT_VOTE_AND_STATEVALUE_LIST_FIELD = 0x40000,
  COHORT_VOTE_AND_PBM_LIST_FIELD = 0x80000,
  COHORT_STATEVALUE_AND_PBM_LIST_FIELD = 0x100000,
  COHORT_VOTER_LIST_FIELD = 0x200000,
  COHORT_STATEVALUE_LIST_FIELD = 0x400000,
  COHORT_PBM_LIST_FIELD = 0x800000,
  COHORT_MIN_FIELD_ID = 0x1,
  COHORT_MAX_FIELD_ID = 0x800000,
};

// The use-cached word of a fresh protocol notification: every field but the
// special data, the two alias fields and the lowest group level.
inline constexpr std::uint32_t kCohortAllCachedFields = 0xFE2FFF;

// --- Limits and levels ------------------------------------------------------

inline constexpr std::uint32_t kPeerGrpMaxMemberNameLength = 32;
inline constexpr std::uint32_t kPeerGrpMaxStateValueLength = 256;
inline constexpr std::uint32_t kPeerGrpMaxProviderMessageLength = 2048;
inline constexpr std::uint32_t kPeerGrpMaxGroupNameLength = 32;
// The highest code level the daemon implements (sent in the init reply) and
// the client level the library declares in its init request.
inline constexpr std::int32_t kPeerGrpDaemonCompiledLevel = 15;
inline constexpr std::int32_t kPeerGrpClientLevel = 15;
