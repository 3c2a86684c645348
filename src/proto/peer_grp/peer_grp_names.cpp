/*
 * Turns the numeric codes and bit sets of the client protocol into text. Constant tables pair
 * values with names, and two lookups read them: find_name wants an exact match for an enumeration,
 * while bit_names takes a word apart flag by flag. The public functions at the end choose a table,
 * a lookup and the text for an unknown value. The names are literals kept apart from the enums, so
 * a new enumerator prints as a number until it gets a row here.
 */
#include "proto/peer_grp/peer_grp_names.h"

#include <cstdio>

#include "proto/peer_grp/peer_grp_enums.h"
#include "proto/peer_grp/peer_grp_rc.h"

namespace {

// The value is unsigned so that one row type serves both signed codes, cast by the callers, and
// bit masks. The name points to a string literal, which outlives every caller.
struct Named {
  std::uint32_t value;
  const char* name;
};

// Scans linearly, and the first matching row wins. N is deduced from the table, so adding a row
// needs no other change. A null result leaves the fallback text to the caller.
template <std::size_t N>
const char* find_name(const Named (&table)[N], std::uint32_t v) {
  for (const auto& e : table)
    if (e.value == v) return e.name;
  return nullptr;
}

// Names come out in table order. For example, leave reasons 0x81 match the row for 1, which leaves
// 0x80 without a name: "PEER_GRP_VOLUNTARY_LEAVE|0x80".
template <std::size_t N>
std::string bit_names(const Named (&table)[N], std::uint32_t bits) {
  // Without this return a zero word would match no row, leave no rest and come out as an empty
  // string.
  if (bits == 0) return "0";
  std::string out;
  for (const auto& e : table) {
    if (bits & e.value) {
      if (!out.empty()) out += '|';
      out += e.name;
      // Clearing each named bit leaves just the unnamed ones for the hexadecimal tail.
      bits &= ~e.value;
    }
  }
  // The longest tail is "0x" with eight digits and the terminator, 11 bytes, so 16 are enough for
  // a 32-bit word.
  if (bits) {
    char rest[16];
    std::snprintf(rest, sizeof rest, "0x%x", bits);
    if (!out.empty()) out += '|';
    out += rest;
  }
  return out;
}

// The null test must come first, because a std::string may not be built from a null pointer. The
// number is printed signed, so -1 reads "rc -1".
std::string or_number(const char* name, const char* what, std::int32_t v) {
  return name ? std::string(name) : std::string(what) + " " + std::to_string(v);
}

// Two enumerators share the value 0; PEER_GRP_OK_SO_FAR therefore prints as PEER_GRP_OK. The rows
// run without a gap up to kPeerGrpLastRc.
constexpr Named kRcNames[] = {
    {0, "PEER_GRP_OK"}, {1, "PEER_GRP_NOT_OK"}, {2, "PEER_GRP_EXISTS"}, {3, "PEER_GRP_NO_INIT"},
    {4, "PEER_GRP_NAME_TOO_LONG"}, {5, "PEER_GRP_NO_MEMORY"}, {6, "PEER_GRP_NOT_A_MEMBER"},
    {7, "PEER_GRP_BAD_CLIENT_TOKEN"}, {8, "PEER_GRP_BAD_MEMBER_TOKEN"}, {9, "PEER_GRP_BAD_PARAMETER"},
    {10, "PEER_GRP_UNKNOWN_GROUP"}, {11, "PEER_GRP_INVALID_GROUP"},
    {12, "PEER_GRP_NO_SOURCE_GROUP_PROVIDER"}, {13, "PEER_GRP_BAD_GROUP_ATTRIBUTES"},
    {14, "PEER_GRP_WRONG_OLD_STATE"}, {15, "PEER_GRP_DUPLICATE_INSTANCE_NUMBER"},
    {16, "PEER_GRP_COLLIDE"}, {17, "PEER_GRP_SOCK_CREATE_FAILED"}, {18, "PEER_GRP_SOCK_INIT_FAILED"},
    {19, "PEER_GRP_CONNECT_FAILED"}, {20, "PEER_GRP_VOTE_NOT_EXPECTED"}, {21, "PEER_GRP_NOT_SUPPORTED"},
    {22, "PEER_GRP_INVALID_SOURCE_GROUP"}, {23, "PEER_GRP_UNKNOWN_PROVIDER"},
    {24, "PEER_GRP_INVALID_DEACTIVATE_PHASE"}, {25, "PEER_GRP_PROVIDER_APPEARS_TWICE"},
    {26, "PEER_GRP_BACKLEVEL_PROVIDERS"}, {27, "PEER_GRP_NULL_ADAPTER_INFO"},
    {28, "PEER_GRP_ADAPTER_INFO_NOT_FOUND"}, {29, "PEER_GRP_ADAPTER_INFO_NOT_SENT"},
    {30, "PEER_GRP_NOT_ADAPTER_GROUP"}, {31, "PEER_GRP_VOTE_VALUE_NOT_ALLOWED"},
};

// There is no row for 0, so a zeroed type word gives the unknown text.
constexpr Named kMsgTypeNames[] = {
    {1, "COHORT_INIT_MSG"}, {2, "COHORT_JOIN_MSG"}, {3, "COHORT_CHANGE_STATE_MSG"},
    {4, "COHORT_PROVIDER_MSG_MSG"}, {5, "COHORT_LEAVE_MSG"}, {6, "COHORT_EXPEL_MSG"},
    {7, "COHORT_MERGE_MSG"}, {8, "COHORT_SUBSCRIBE_MSG"}, {9, "COHORT_UNSUBSCRIBE_MSG"},
    {10, "COHORT_VOTE_MSG"}, {11, "COHORT_RESPONSIVENESS_ACK_MSG"}, {12, "COHORT_CHANGE_ATTRIBUTES_MSG"},
    {13, "COHORT_GOODBYE_MSG"}, {14, "COHORT_CHANGE_RESPONSIVENESS_MSG"},
    {15, "COHORT_DISSOLVE_DOMAIN_MSG"}, {16, "COHORT_MASTER_HOSTMBRSHIP_ACK"},
};

// Values 10 to 98 have no row and print as numbers, such as "notification 10".
constexpr Named kNotificationNames[] = {
    {0, "PEER_GRP_RESPONSIVENESS_NOTIFICATION"}, {1, "PEER_GRP_QUERY_NOTIFICATION"},
    {2, "PEER_GRP_DELAYED_ERROR_NOTIFICATION"}, {3, "PEER_GRP_N_PHASE_NOTIFICATION"},
    {4, "PEER_GRP_APPROVED_NOTIFICATION"}, {5, "PEER_GRP_REJECTED_NOTIFICATION"},
    {6, "PEER_GRP_ANNOUNCEMENT_NOTIFICATION"}, {7, "PEER_GRP_SUBSCRIPTION_NOTIFICATION"},
    {8, "PEER_GRP_MERGE_NOTIFICATION"}, {9, "PEER_GRP_DOMAIN_NOTIFICATION"},
    {99, "PEER_GRP_NOTIFICATION_RESERVED_1"}, {100, "PEER_GRP_NOTIFICATION_RESERVED_2"},
    {101, "PEER_GRP_NOTIFICATION_RESERVED_3"}, {102, "PEER_GRP_NOTIFICATION_RESERVED_4"},
    {103, "PEER_GRP_NOTIFICATION_RESERVED_5"},
};

constexpr Named kRequestNames[] = {
    {0, "PEER_GRP_RESPONSIVENESS"}, {1, "PEER_GRP_JOIN"}, {2, "PEER_GRP_FAILURE_LEAVE"},
    {3, "PEER_GRP_LEAVE"}, {4, "PEER_GRP_EXPEL"}, {5, "PEER_GRP_STATE_VALUE_CHANGE"},
    {6, "PEER_GRP_PROVIDER_MESSAGE"}, {7, "PEER_GRP_CAST_OUT"}, {8, "PEER_GRP_SOURCE_STATE_REFLECTION"},
    {9, "PEER_GRP_MERGE"}, {10, "PEER_GRP_SUBSCRIPTION"}, {11, "PEER_GRP_GROUP_ATTRIBUTE_CHANGE"},
    {99, "PEER_GRP_INTERNAL_REQUEST"},
};

// 129 and 130 are 1 and 2 with 128 added, but they are matched as whole values, not as flags: 131
// gives "vote 131".
constexpr Named kVoteNames[] = {
    {0, "PEER_GRP_NULL_VOTE"}, {1, "PEER_GRP_VOTE_APPROVE"}, {2, "PEER_GRP_VOTE_CONTINUE"},
    {3, "PEER_GRP_VOTE_REJECT"}, {129, "PEER_GRP_VOTE_APPROVE_AND_SWITCH_ALPHA_OMEGA"},
    {130, "PEER_GRP_VOTE_CONTINUE_AND_SWITCH_ALPHA_OMEGA"},
};

// Each row of a bit table must hold a single bit, since bit_names accepts a row when any of its
// bits is set. A summary of 5 gives the names for 1 and 4.
constexpr Named kSummaryBits[] = {
    {1, "PEER_GRP_EXPLICIT_APPROVE"}, {2, "PEER_GRP_EXPLICIT_REJECT"}, {4, "PEER_GRP_DEFAULT_APPROVE"},
    {8, "PEER_GRP_DEFAULT_REJECT"}, {16, "PEER_GRP_TIME_LIMIT_EXCEEDED"}, {32, "PEER_GRP_PROVIDER_FAILED"},
    {64, "PEER_GRP_RESPONSIVENESS_NO_RESPONSE"}, {128, "PEER_GRP_RESPONSIVENESS_RESPONSE"},
    {256, "PEER_GRP_GROUP_DISSOLVED"}, {512, "PEER_GRP_GROUP_SERVICES_HAS_DIED_HORRIBLY"},
    {1024, "PEER_GRP_DEACTIVATE_UNSUCCESSFUL"}, {2048, "PEER_GRP_DEACTIVATE_TIME_LIMIT_EXCEEDED"},
    {4096, "PEER_GRP_GROUP_ATTRIBUTES_CHANGED"},
};

constexpr Named kLeaveBits[] = {
    {1, "PEER_GRP_VOLUNTARY_LEAVE"}, {2, "PEER_GRP_PROVIDER_FAILURE"}, {4, "PEER_GRP_HOST_FAILURE"},
    {8, "PEER_GRP_PROVIDER_EXPELLED"}, {16, "PEER_GRP_SOURCE_PROVIDER_LEAVE"},
    {32, "PEER_GRP_PROVIDER_SAID_GOODBYE"}, {64, "PEER_GRP_NETWORK_SUNDERED"},
};

// Bits 16 and 32 have no row, so a word of 0x11 ends in "|0x10".
constexpr Named kSubscriptionBits[] = {
    {1, "PEER_GRP_SUBSCRIPTION_STATE"}, {2, "PEER_GRP_SUBSCRIPTION_DELTA_JOIN"},
    {4, "PEER_GRP_SUBSCRIPTION_DELTA_LEAVE"}, {8, "PEER_GRP_SUBSCRIPTION_MEMBERSHIP"},
    {64, "PEER_GRP_SUBSCRIPTION_SPECIAL_DATA"}, {128, "PEER_GRP_SUBSCRIPTION_DISSOLVED"},
    {256, "PEER_GRP_SUBSCRIPTION_GS_HAS_DIED"}, {512, "PEER_GRP_SUBSCRIPTION_PERSISTENT"},
};

constexpr Named kUpdateBits[] = {
    {0x1, "PEER_GRP_PROPOSED_MEMBERSHIP"}, {0x2, "PEER_GRP_ONGOING_MEMBERSHIP"},
    {0x4, "PEER_GRP_PROPOSED_STATE_VALUE"}, {0x8, "PEER_GRP_ONGOING_STATE_VALUE"},
    {0x10, "PEER_GRP_UPDATED_PROVIDER_MESSAGE"}, {0x20, "PEER_GRP_UPDATED_MEMBERSHIP"},
    {0x40, "PEER_GRP_REJECTED_MEMBERSHIP"}, {0x80, "PEER_GRP_UPDATED_STATE_VALUE"},
    {0x100, "PEER_GRP_REFLECTED_SOURCE_STATE_VALUE"}, {0x200, "PEER_GRP_CURRENT_STATE_VALUE"},
    {0x400, "PEER_GRP_EXPEL_INFORMATION"}, {0x800, "PEER_GRP_PROPOSED_GROUP_ATTRIBUTES"},
    {0x1000, "PEER_GRP_ONGOING_GROUP_ATTRIBUTES"}, {0x2000, "PEER_GRP_UPDATED_GROUP_ATTRIBUTES"},
    {0x4000, "PEER_GRP_REJECTED_GROUP_ATTRIBUTES"},
};

}  // namespace

// The cast makes a negative code a large unsigned value that matches no row; the signed original
// is still passed on for the fallback text.
std::string peer_grp_rc_name(std::int32_t rc) {
  return or_number(find_name(kRcNames, static_cast<std::uint32_t>(rc)), "rc", rc);
}

// The fallback here drops the number, so types 0 and 17 give the same text. A caller that needs
// the value has to print it as well.
std::string cohort_msg_type_name(std::int32_t type) {
  const char* n = find_name(kMsgTypeNames, static_cast<std::uint32_t>(type));
  return n ? n : "Unknown message type?!?";
}

std::string peer_grp_notification_type_name(std::int32_t type) {
  return or_number(find_name(kNotificationNames, static_cast<std::uint32_t>(type)), "notification", type);
}

std::string peer_grp_request_name(std::int32_t request) {
  return or_number(find_name(kRequestNames, static_cast<std::uint32_t>(request)), "request", request);
}

std::string peer_grp_vote_value_name(std::int32_t vote) {
  return or_number(find_name(kVoteNames, static_cast<std::uint32_t>(vote)), "vote", vote);
}

std::string peer_grp_summary_code_names(std::uint32_t bits) { return bit_names(kSummaryBits, bits); }
std::string peer_grp_leave_reason_names(std::uint32_t bits) { return bit_names(kLeaveBits, bits); }
std::string peer_grp_subscription_type_names(std::uint32_t bits) { return bit_names(kSubscriptionBits, bits); }
std::string peer_grp_updates_names(std::uint32_t bits) { return bit_names(kUpdateBits, bits); }
