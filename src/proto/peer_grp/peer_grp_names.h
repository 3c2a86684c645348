// Enumerator names of the client protocol, for traces, the command-line
// client and error messages. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

// "PEER_GRP_COLLIDE"; "rc 77" for a value outside the table.
std::string peer_grp_rc_name(std::int32_t rc);
// "COHORT_JOIN_MSG"; "Unknown message type?!?" outside 1..16.
std::string cohort_msg_type_name(std::int32_t type);
// "PEER_GRP_APPROVED_NOTIFICATION"; "notification 42" for unknown values.
std::string peer_grp_notification_type_name(std::int32_t type);
// "PEER_GRP_JOIN"; "request 42" for unknown values.
std::string peer_grp_request_name(std::int32_t request);
// "PEER_GRP_VOTE_APPROVE"; "vote 42" for unknown values.
std::string peer_grp_vote_value_name(std::int32_t vote);
// Bit sets as "A|B", "0" for none; unnamed bits as hexadecimal.
std::string peer_grp_summary_code_names(std::uint32_t bits);
std::string peer_grp_leave_reason_names(std::uint32_t bits);
std::string peer_grp_subscription_type_names(std::uint32_t bits);
std::string peer_grp_updates_names(std::uint32_t bits);
