// libpeer_grp: the client library of the group daemon peergrpd.
//
// A process connects once (peer_grp_setup), joins groups as a provider or
// subscribes to them, votes in their protocols, proposes state values,
// provider messages, leaves, expulsions and attribute changes, and receives
// the daemon's notifications through callbacks. The library speaks the
// client protocol of proto/peer_grp on the daemon's local stream socket.
//
// Every call returns a peer_grp_rc_t: 0 (PEER_GRP_OK) or the reason it did
// nothing. Requests that start a protocol are answered later, by protocol
// notifications or by a delayed error (the setup's error callback).
//
// Threads. Every call may come from any thread, also from inside a callback
// (a vote from an n-phase callback is the usual case). Callbacks run only
// inside peer_grp_dispatch, on the thread that called it, with no library
// lock held. Several threads may dispatch at once: each notification is
// delivered once, and the notifications of one membership are delivered one
// at a time and in the order they arrived. An exception thrown by a callback
// leaves peer_grp_dispatch unchanged, and the library stays usable.
//
// Memory. A notification passed to a callback, and everything it points to,
// belongs to the library and lives until the callback returns. Requests are
// copied before the call returns.
//
// Decisions taken for this library (the protocol leaves them open):
// - The socket path is "COHORTD_SUPP_SOCK" (the daemon's own setting), read
//   at each setup; default "/var/ha/soc/peergrp/client_socket".
// - The identity of a client is the kernel's: the init request carries the
//   process's effective user and group id, and no socket file is bound.
// - The client level sent in the init request is 15 (every feature); the
//   interface version given to peer_grp_setup must lie in 1..15, and the
//   number of further arguments must be 8.
// - Membership tokens are chosen by the library: the first free slot of its
//   table, but a freed slot is reused only after 8 others have been freed,
//   so that a late notification for an ended membership finds no one.
// - A membership ends: a provider when its join is rejected or refused by a
//   delayed error, when it says goodbye, when a leave names it (after its
//   first notification), when an approved failure leave, cast-out or expel
//   names it; a subscriber when it unsubscribes, when a subscribe is refused
//   by a delayed error, and when a notification dissolves a non-persistent
//   subscription. Notifications for ended memberships are dropped.
// - The library keeps each provider's last protocol notification and fills
//   the fields the daemon asks it to take from there (use_cached_fields), as
//   long as the notifications belong to the same protocol.
// - Checks before sending: a proposal from a membership that is not a joined
//   provider gives PEER_GRP_BAD_MEMBER_TOKEN (unknown or not a provider) or
//   PEER_GRP_NOT_A_MEMBER (join not yet approved); while the library has seen
//   an n-phase notification of the group and not its end, PEER_GRP_COLLIDE;
//   a vote without a pending n-phase notification PEER_GRP_VOTE_NOT_EXPECTED;
//   vote values other than approve, continue and reject (and default votes
//   outside 0..3) PEER_GRP_VOTE_VALUE_NOT_ALLOWED; names over 32 bytes
//   PEER_GRP_NAME_TOO_LONG; state values over the daemon's limit (256),
//   provider messages over 2048 bytes and requests over the protocol's bound
//   PEER_GRP_BAD_PARAMETER. Nothing is cut silently.
// - Responsiveness checks are answered by the setup's callback when one was
//   given (its result, ahead of any other notification), otherwise by the
//   library itself with PEER_GRP_CALLBACK_OK as soon as the check is read.
// - A lost connection (the daemon ended, closed the connection, or sent a
//   frame longer than the protocol's bound): every subscriber gets one
//   subscription notification with PEER_GRP_SUBSCRIPTION_GS_HAS_DIED and
//   every provider one announcement with
//   PEER_GRP_GROUP_SERVICES_HAS_DIED_HORRIBLY (its own provider listed);
//   after them peer_grp_dispatch returns 1, and every request
//   PEER_GRP_NO_INIT, until peer_grp_quit and a new setup.
// - A request whose write is not taken within "PEER_GRP_CLIENT_TIMEOUT"
//   seconds (default 10, 1 to 3600) counts as a lost connection; setup waits
//   as long for the daemon's answer to the init request.
// - peer_grp_quit closes the connection: the daemon treats it as the
//   client's failure (failure leaves for its providers).
// - Notifications that cannot be decoded are dropped and counted
//   (peer_grp_get_statistics); query and merge notifications have no layout
//   and are never delivered, so the query and merge callbacks are not called.
// - After fork() the child does not use its parent's session: its calls
//   find no session (PEER_GRP_NO_INIT) until it sets up one of its own.
// - The descriptor given by setup is readable while a notification waits,
//   whether still in the socket or already read, and once the connection is
//   lost; it stays the same until peer_grp_quit.
#pragma once

#include <cstdint>

#include "proto/peer_grp/common_records.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "proto/peer_grp/peer_grp_rc.h"

// peer_grp_dispatch flags.
inline constexpr int PEER_GRP_NONBLOCKING = 0;
inline constexpr int PEER_GRP_BLOCKING = 1;
// peer_grp_dispatch's result once the connection is lost.
inline constexpr int PEER_GRP_DISPATCH_CONNECTION_LOST = 1;

// --- Values the caller gives and gets ---------------------------------------

struct peer_grp_responsiveness_t {
  std::uint32_t gs_responsiveness_type = 0;  // peer_grp_responsiveness_type_t kind and bits
  std::uint32_t gs_responsiveness_interval = 0;
  peer_grp_time_limit_t gs_responsiveness_response_time_limit = 0;
  void* gs_counter_location = nullptr;  // the counter kind's counter; the daemon never reads it
  std::uint32_t gs_counter_length = 0;
};

struct peer_grp_group_attributes_t {
  std::uint16_t gs_version = 0;
  std::uint16_t gs_sizeof_group_attributes = 0;
  std::uint16_t gs_client_version = 0;
  std::uint16_t gs_batch_control = 0;      // peer_grp_batch_ctrl_t bits
  std::uint16_t gs_num_phases = 0;         // peer_grp_num_phases_t
  std::uint16_t gs_source_reflection_num_phases = 0;
  std::uint16_t gs_group_default_vote = 0; // peer_grp_vote_value_t
  std::uint16_t gs_merge_control = 0;      // peer_grp_merge_ctrl_t
  peer_grp_time_limit_t gs_time_limit = 0;
  peer_grp_time_limit_t gs_source_reflection_time_limit = 0;
  const char* gs_group_name = nullptr;         // 1 to 32 bytes
  const char* gs_source_group_name = nullptr;  // none, or up to 32 bytes
  std::uint16_t gs_merge_default_vote = 0;     // carried, never read by the daemon
};

struct peer_grp_membership_t {
  unsigned int gs_count = 0;
  const peer_grp_provider_t* gs_providers = nullptr;
};

// A state value (group state, proposed or voted). Bytes, not text.
struct peer_grp_state_t {
  unsigned int gs_length = 0;
  const char* gs_state = nullptr;
};

struct peer_grp_provider_message_t {
  unsigned int gs_length = 0;
  const char* gs_message = nullptr;
};

struct peer_grp_leave_list_t {
  unsigned int gs_count = 0;
  const peer_grp_leave_info_t* gs_leave_info = nullptr;
};

struct peer_grp_expel_info_t {
  std::uint32_t gs_deactivate_phase = 0;
  unsigned int gs_flag_length = 0;
  const char* gs_deactivate_flag = nullptr;
};

// One voter of a result list (sent only at code level 16 and above).
struct peer_grp_vote_result_t {
  peer_grp_provider_t gs_voter;
  std::uint32_t gs_vote_contents = 0;
  std::uint32_t gs_vote_value = 0;
  std::uint32_t gs_summary_code = 0;
  std::uint32_t gs_leave_reason = 0;
  const peer_grp_state_t* gs_state_value = nullptr;         // none unless given
  const peer_grp_provider_message_t* gs_message = nullptr;  // none unless given
};

struct peer_grp_vote_results_t {
  std::uint32_t gs_list_kind = 0;  // the list's field id (COHORT_*_LIST_FIELD)
  unsigned int gs_count = 0;
  const peer_grp_vote_result_t* gs_results = nullptr;
};

// What a protocol notification proposes or reports. A pointer is none when
// the notification does not carry the field (after the cached fields have
// been filled in).
struct peer_grp_proposal_info_t {
  peer_grp_provider_t gs_proposed_by;  // instance and node -1: the daemon proposed it
  peer_grp_phase_info_t gs_phase_info;
  std::uint32_t gs_whats_changed = 0;  // peer_grp_updates_t bits
  const peer_grp_membership_t* gs_current_providers = nullptr;
  const peer_grp_membership_t* gs_changing_providers = nullptr;
  const peer_grp_leave_list_t* gs_leave_info = nullptr;
  const peer_grp_expel_info_t* gs_expel_info = nullptr;
  const peer_grp_state_t* gs_current_state_value = nullptr;
  const peer_grp_state_t* gs_proposed_state_value = nullptr;
  const peer_grp_state_t* gs_source_state_value = nullptr;
  const peer_grp_provider_message_t* gs_provider_message = nullptr;
  const peer_grp_group_attributes_t* gs_new_attributes = nullptr;
  const cohort_lowest_group_level* gs_lowest_group_level = nullptr;
  const peer_grp_vote_results_t* gs_vote_results = nullptr;
};

// --- Notifications ----------------------------------------------------------

// N-phase (3), approved (4) and rejected (5) notifications share one layout.
struct peer_grp_protocol_notification_t {
  std::int32_t gs_notification_type = 0;
  peer_grp_token_t gs_provider_token = 0;
  void* gs_context = nullptr;  // the join request's context
  std::int32_t gs_protocol_type = 0;  // peer_grp_request_t
  std::uint32_t gs_summary_code = 0;  // peer_grp_summary_code_t bits
  peer_grp_time_limit_t gs_time_limit = 0;
  cohort_protocol_token gs_protocol_token;
  const peer_grp_proposal_info_t* gs_proposal = nullptr;
};
typedef peer_grp_protocol_notification_t peer_grp_n_phase_notification_t;
typedef peer_grp_protocol_notification_t peer_grp_approved_notification_t;
typedef peer_grp_protocol_notification_t peer_grp_rejected_notification_t;

struct peer_grp_announcement_notification_t {
  std::int32_t gs_notification_type = PEER_GRP_ANNOUNCEMENT_NOTIFICATION;
  peer_grp_token_t gs_provider_token = 0;
  void* gs_context = nullptr;
  std::uint32_t gs_summary_code = 0;
  const peer_grp_membership_t* gs_announced_providers = nullptr;
};

struct peer_grp_delayed_error_notification_t {
  std::int32_t gs_notification_type = PEER_GRP_DELAYED_ERROR_NOTIFICATION;
  peer_grp_token_t gs_request_token = 0;
  void* gs_context = nullptr;  // the refused membership's context, when it is known
  std::int32_t gs_protocol_type = 0;        // peer_grp_request_t
  std::int32_t gs_delayed_return_code = 0;  // peer_grp_rc_t
  unsigned int gs_request_length = 0;       // the refused request's body, as sent
  const std::uint8_t* gs_request = nullptr;
  const peer_grp_group_attributes_t* gs_current_attributes = nullptr;  // with PEER_GRP_BAD_GROUP_ATTRIBUTES
};

// An adapter address: an IPv4 word or 16 bytes, as the daemon holds them.
union peer_grp_ip_addr {
  std::uint32_t gs_ipv4;
  std::uint8_t gs_bytes[16];
};

struct peer_grp_adapter_ip_membership_t {
  unsigned int gs_count = 0;
  const peer_grp_ip_addr* gs_ip_members = nullptr;
};

struct peer_grp_subscription_notification_t {
  std::int32_t gs_notification_type = PEER_GRP_SUBSCRIPTION_NOTIFICATION;
  peer_grp_token_t gs_subscriber_token = 0;
  void* gs_context = nullptr;
  std::uint32_t gs_subscription_type = 0;  // peer_grp_subscription_type_t bits
  cohort_protocol_token gs_group_protocol_token;
  int gs_ack_required = 0;  // the library has already acknowledged it when the callback returns
  const peer_grp_state_t* gs_state_value = nullptr;
  const peer_grp_membership_t* gs_full_membership = nullptr;
  const peer_grp_membership_t* gs_changing_membership = nullptr;
  const peer_grp_leave_list_t* gs_leave_info = nullptr;
  const peer_grp_adapter_ip_membership_t* gs_full_ip_membership = nullptr;
  const peer_grp_adapter_ip_membership_t* gs_changing_ip_membership = nullptr;
};

struct peer_grp_responsiveness_notification_t {
  std::int32_t gs_notification_type = PEER_GRP_RESPONSIVENESS_NOTIFICATION;
  peer_grp_responsiveness_t gs_responsiveness;
  cohort_protocol_token gs_protocol_token;
};

// Domain events. Which fields are set follows the event type.
struct peer_grp_domain_control_notification_t {
  std::int32_t gs_notification_type = PEER_GRP_DOMAIN_NOTIFICATION;
  std::int32_t gs_domain_event_type = 0;  // peer_grp_domain_event_type_t
  peer_grp_domain_spec_t gs_domain;       // discover, merge: this domain
  std::uint32_t gs_ip_addr = 0;           // discover: an address of the other instance
  std::uint32_t gs_instance_id = 0;       // discover: its instance
  peer_grp_domain_spec_t gs_other_domain; // merge
  peer_grp_norq_version_t gs_version;     // version
  peer_grp_limits gs_limits;              // version
  unsigned int gs_node_count = 0;         // node configuration
  const std::int32_t* gs_nodes = nullptr;
};

// Query notifications have no layout in the protocol; the callback is kept
// for the interface and never called.
struct peer_grp_query_notification_t {
  std::int32_t gs_notification_type = PEER_GRP_QUERY_NOTIFICATION;
};
struct peer_grp_merge_notification_t {
  std::int32_t gs_notification_type = PEER_GRP_MERGE_NOTIFICATION;
  peer_grp_token_t gs_provider_token = 0;
};

// Returns PEER_GRP_CALLBACK_OK when the process is able to work.
typedef int (*peer_grp_responsiveness_callback_t)(const peer_grp_responsiveness_notification_t*);
typedef void (*peer_grp_delayed_error_callback_t)(const peer_grp_delayed_error_notification_t*);
typedef void (*peer_grp_query_callback_t)(const peer_grp_query_notification_t*);
typedef void (*peer_grp_domain_control_callback_t)(const peer_grp_domain_control_notification_t*);
typedef void (*peer_grp_protocol_callback_t)(const peer_grp_protocol_notification_t*);
typedef void (*peer_grp_announcement_callback_t)(const peer_grp_announcement_notification_t*);
typedef void (*peer_grp_merge_callback_t)(const peer_grp_merge_notification_t*);
typedef void (*peer_grp_subscription_callback_t)(const peer_grp_subscription_notification_t*);

// --- Requests ---------------------------------------------------------------

struct peer_grp_join_request_t {
  const peer_grp_group_attributes_t* gs_group_attributes = nullptr;
  std::int16_t gs_provider_instance = 0;
  const char* gs_provider_local_name = nullptr;  // none: the daemon's default name
  peer_grp_protocol_callback_t gs_n_phase_protocol_callback = nullptr;
  peer_grp_protocol_callback_t gs_protocol_approved_callback = nullptr;
  peer_grp_protocol_callback_t gs_protocol_rejected_callback = nullptr;
  peer_grp_announcement_callback_t gs_announcement_callback = nullptr;
  peer_grp_merge_callback_t gs_merge_callback = nullptr;
  void* gs_context = nullptr;  // handed back in every notification of the membership
};

struct peer_grp_subscribe_request_t {
  std::uint32_t gs_subscription_control = 0;  // peer_grp_subscription_ctrl_t bits
  const char* gs_group_name = nullptr;
  peer_grp_subscription_callback_t gs_subscription_callback = nullptr;
  void* gs_context = nullptr;
};

struct peer_grp_state_change_request_t {
  std::int32_t gs_num_phases = PEER_GRP_1_PHASE;
  peer_grp_time_limit_t gs_time_limit = 0;
  peer_grp_state_t gs_new_state_value;  // length 0: the primordial value
};

struct peer_grp_message_request_t {
  std::int32_t gs_num_phases = PEER_GRP_1_PHASE;
  peer_grp_time_limit_t gs_time_limit = 0;
  peer_grp_provider_message_t gs_message;
};

struct peer_grp_leave_request_t {
  std::int32_t gs_num_phases = PEER_GRP_1_PHASE;
  peer_grp_time_limit_t gs_time_limit = 0;
  std::uint32_t gs_leave_code = 0;
};

struct peer_grp_expel_request_t {
  std::int32_t gs_num_phases = PEER_GRP_1_PHASE;
  peer_grp_time_limit_t gs_time_limit = 0;
  std::uint32_t gs_deactivate_phase = 0;
  peer_grp_membership_t gs_expel_list;
  unsigned int gs_deactivate_flag_length = 0;  // 0: no flag
  const char* gs_deactivate_flag = nullptr;
};

struct peer_grp_attribute_change_request_t {
  std::int32_t gs_num_phases = PEER_GRP_1_PHASE;
  peer_grp_time_limit_t gs_time_limit = 0;
  const peer_grp_group_attributes_t* gs_new_attributes = nullptr;  // names are not changed
  int gs_source_reflection_given = 0;  // 1: the source-reflection fields are meant
};

// What the daemon said in its answer to the init request.
struct peer_grp_setup_info_t {
  std::int16_t gs_node_number = 0;
  peer_grp_limits gs_limits;
  int gs_master_delegated = 0;
  char gs_master_prog_name[41] = {};
  peer_grp_norq_version_t gs_active_version;
  std::int32_t gs_daemon_level = 0;
  std::int32_t gs_configured_node_count = 0;
};

struct peer_grp_statistics_t {
  std::uint64_t gs_notifications_read = 0;
  std::uint64_t gs_notifications_delivered = 0;
  std::uint64_t gs_notifications_malformed = 0;  // could not be decoded
  std::uint64_t gs_notifications_unrouted = 0;   // no membership for their token
  std::uint64_t gs_pings_answered = 0;
  std::uint64_t gs_requests_sent = 0;
};

// --- Calls ------------------------------------------------------------------

// Connects to the daemon and initialises the session: sends the init request
// and waits for the daemon's answer. version 1..15 and nargs 8 (the eight
// arguments that follow). descriptor receives the descriptor to select on.
// sock_ctrl: peer_grp_socket_ctrl_t bits. responsiveness and
// deactivate_script may be none. Results: 0; PEER_GRP_EXISTS (already set
// up); PEER_GRP_BAD_PARAMETER; PEER_GRP_SOCK_CREATE_FAILED (no socket);
// PEER_GRP_CONNECT_FAILED (no daemon listening, or it closed the connection
// at once: refused); PEER_GRP_SOCK_INIT_FAILED (the path is not usable, or
// the daemon did not answer the init request, or not understandably). Blocks
// for at most the client time-out.
int peer_grp_setup(int version, int nargs, int* descriptor, std::uint32_t sock_ctrl,
                   const peer_grp_responsiveness_t* responsiveness, const char* deactivate_script,
                   peer_grp_responsiveness_callback_t responsiveness_cb, peer_grp_delayed_error_callback_t error_cb,
                   peer_grp_query_callback_t query_cb, peer_grp_domain_control_callback_t domain_control_cb);

// Delivers notifications: PEER_GRP_NONBLOCKING delivers everything already
// received and returns at once; PEER_GRP_BLOCKING waits until it has
// delivered one notification. 0; 1 when the connection is lost (after the
// synthesised notifications have been delivered); PEER_GRP_NO_INIT when not
// set up (also to blocked dispatchers when peer_grp_quit ends the session).
int peer_grp_dispatch(int flags);

// Ends the session and closes the connection; threads blocked in
// peer_grp_dispatch return. Must not be called from a callback.
void peer_grp_quit();

int peer_grp_join(peer_grp_token_t* token, const peer_grp_join_request_t* request);
int peer_grp_subscribe(peer_grp_token_t* token, const peer_grp_subscribe_request_t* request);
int peer_grp_unsubscribe(peer_grp_token_t token);
// The vote in the membership's pending n-phase protocol. proposed_state and
// message may be none; default_vote 0 leaves the provider's default as it is.
int peer_grp_vote(peer_grp_token_t token, int vote_value, const peer_grp_state_t* proposed_state,
                  const peer_grp_provider_message_t* message, int default_vote);
int peer_grp_change_state_value(peer_grp_token_t token, const peer_grp_state_change_request_t* request);
int peer_grp_send_message(peer_grp_token_t token, const peer_grp_message_request_t* request);
int peer_grp_leave(peer_grp_token_t token, const peer_grp_leave_request_t* request);
int peer_grp_expel(peer_grp_token_t token, const peer_grp_expel_request_t* request);
int peer_grp_change_attributes(peer_grp_token_t token, const peer_grp_attribute_change_request_t* request);
// Ends one provider membership at once; its group sees it leave with the
// reason said goodbye.
int peer_grp_goodbye(peer_grp_token_t token);
int peer_grp_change_responsiveness(const peer_grp_responsiveness_t* responsiveness);
// The domain master's request to dissolve the domain (others are refused by
// the daemon without a reply).
int peer_grp_dissolve_domain(const peer_grp_domain_spec_t* domain);

// The domain's active product version: from the init answer, then from the
// latest version event read.
int peer_grp_get_norq_active_version(peer_grp_norq_version_t* version);
int peer_grp_get_setup_info(peer_grp_setup_info_t* info);
// This process's provider id in a joined (or joining) membership.
int peer_grp_get_provider_id(peer_grp_token_t token, peer_grp_provider_t* provider);
// Whether the token still names a membership of this process (a provider,
// joining or joined, or a subscriber): PEER_GRP_OK; PEER_GRP_BAD_MEMBER_TOKEN
// once it has ended (see "A membership ends" above) or when it never was
// one; PEER_GRP_NO_INIT without a session or after the connection was lost.
int peer_grp_check_membership(peer_grp_token_t token);
int peer_grp_get_statistics(peer_grp_statistics_t* stats);
// The socket path the next setup uses.
const char* peer_grp_socket_path();
