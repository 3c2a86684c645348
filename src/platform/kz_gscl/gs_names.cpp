/*
 * Turns numeric codes into text by indexing constant tables, so the order of each table must
 * follow the numeric values of its codes. A code outside its table is formatted into a buffer of
 * the calling thread, and the summary code is built up bit by bit in a per-thread string. Names
 * from a table stay valid for good, while formatted results last only until the same thread
 * formats the next one.
 */
#include "platform/kz_gscl/gs_names.h"

#include <cstdio>
#include <string>

#include "proto/peer_grp/peer_grp_enums.h"
#include "proto/peer_grp/peer_grp_rc.h"

namespace norq_gscl {

namespace {
const char* unknown(int v) {
  // The longest result, "?-2147483648", takes 12 characters and a terminator, so 24 bytes suffice.
  // Two unknown codes in one trace statement share this buffer and would both show the later
  // number; copy the first if both are needed.
  static thread_local char buf[24];
  std::snprintf(buf, sizeof buf, "?%d", v);
  return buf;
}
template <size_t N>
const char* pick(const char* const (&names)[N], int v) {
  // The sign is tested before the cast and the range before the access; an empty slot in a table
  // also falls back to the number. With the four wait results, 2 gives "GS_WAITFOR_RECEIVED" and 4
  // gives "?4".
  return v >= 0 && static_cast<size_t>(v) < N && names[v] ? names[v] : unknown(v);
}
}  // namespace

const char* gscl_rc_name(int rc) {
  // Position is the code: entry 17 is PEER_GRP_SOCK_CREATE_FAILED and entry 19
  // PEER_GRP_CONNECT_FAILED. A name inserted in the middle would shift all names after it.
  static const char* const n[] = {
      "PEER_GRP_OK", "PEER_GRP_NOT_OK", "PEER_GRP_EXISTS", "PEER_GRP_NO_INIT", "PEER_GRP_NAME_TOO_LONG",
      "PEER_GRP_NO_MEMORY", "PEER_GRP_NOT_A_MEMBER", "PEER_GRP_BAD_CLIENT_TOKEN", "PEER_GRP_BAD_MEMBER_TOKEN",
      "PEER_GRP_BAD_PARAMETER", "PEER_GRP_UNKNOWN_GROUP", "PEER_GRP_INVALID_GROUP",
      "PEER_GRP_NO_SOURCE_GROUP_PROVIDER", "PEER_GRP_BAD_GROUP_ATTRIBUTES", "PEER_GRP_WRONG_OLD_STATE",
      "PEER_GRP_DUPLICATE_INSTANCE_NUMBER", "PEER_GRP_COLLIDE", "PEER_GRP_SOCK_CREATE_FAILED",
      "PEER_GRP_SOCK_INIT_FAILED", "PEER_GRP_CONNECT_FAILED", "PEER_GRP_VOTE_NOT_EXPECTED", "PEER_GRP_NOT_SUPPORTED",
      "PEER_GRP_INVALID_SOURCE_GROUP", "PEER_GRP_UNKNOWN_PROVIDER", "PEER_GRP_INVALID_DEACTIVATE_PHASE",
      "PEER_GRP_PROVIDER_APPEARS_TWICE", "PEER_GRP_BACKLEVEL_PROVIDERS", "PEER_GRP_NULL_ADAPTER_INFO",
      "PEER_GRP_ADAPTER_INFO_NOT_FOUND", "PEER_GRP_ADAPTER_INFO_NOT_SENT", "PEER_GRP_NOT_ADAPTER_GROUP",
      "PEER_GRP_VOTE_VALUE_NOT_ALLOWED"};
  return pick(n, rc);
}

const char* gscl_request_type_name(int type) {
  static const char* const n[] = {"PEER_GRP_RESPONSIVENESS", "PEER_GRP_JOIN", "PEER_GRP_FAILURE_LEAVE",
                                  "PEER_GRP_LEAVE", "PEER_GRP_EXPEL", "PEER_GRP_STATE_VALUE_CHANGE",
                                  "PEER_GRP_PROVIDER_MESSAGE", "PEER_GRP_CAST_OUT", "PEER_GRP_SOURCE_STATE_REFLECTION",
                                  "PEER_GRP_MERGE", "PEER_GRP_SUBSCRIPTION", "PEER_GRP_GROUP_ATTRIBUTE_CHANGE"};
  // Tested apart from the table, so its value need not be the next index.
  if (type == PEER_GRP_INTERNAL_REQUEST) return "PEER_GRP_INTERNAL_REQUEST";
  return pick(n, type);
}

const char* gscl_summary_a_code_name(unsigned code) {
  static const char* const n[] = {"EXPLICIT_APPROVE", "EXPLICIT_REJECT", "DEFAULT_APPROVE", "DEFAULT_REJECT",
                                  "TIME_LIMIT_EXCEEDED", "PROVIDER_FAILED", "RESPONSIVENESS_NO_RESPONSE",
                                  "RESPONSIVENESS_RESPONSE", "GROUP_DISSOLVED", "GROUP_SERVICES_HAS_DIED_HORRIBLY",
                                  "DEACTIVATE_UNSUCCESSFUL", "DEACTIVATE_TIME_LIMIT_EXCEEDED",
                                  "GROUP_ATTRIBUTES_CHANGED"};
  static thread_local std::string s;
  s.clear();
  // The bound 13 must equal the number of names, as bit b takes name b. Code 0x5 has bits 0 and 2
  // and gives "EXPLICIT_APPROVE|DEFAULT_APPROVE".
  for (unsigned b = 0; b < 13; ++b)
    if (code & (1u << b)) s += (s.empty() ? "" : "|") + std::string(n[b]);
  // Bits from 13 up are shown together as one decimal number: 0x2001 gives
  // "EXPLICIT_APPROVE|?8192".
  unsigned rest = code & ~((1u << 13) - 1);
  if (rest) s += (s.empty() ? "" : "|") + std::string(unknown(static_cast<int>(rest)));
  return s.empty() ? "0" : s.c_str();
}

const char* gscl_notification_type_name(int type) {
  static const char* const n[] = {"RESPONSIVENESS", "QUERY", "DELAYED_ERROR", "N_PHASE", "APPROVED", "REJECTED",
                                  "ANNOUNCEMENT", "SUBSCRIPTION", "MERGE", "DOMAIN"};
  return pick(n, type);
}

const char* gscl_GSClientStateName(int state) {
  static const char* const n[] = {"GS_IAM_IDLE", "GS_IAM_JOINING", "GS_IAM_JOINED", "GS_IAM_SUBSCRIBING",
                                  "GS_IAM_SUBSCRIBED"};
  return pick(n, state);
}

const char* gscl_GSWaitForRCName(int rc) {
  static const char* const n[] = {"GS_WAITFOR_NOT_REQUESTED", "GS_WAITFOR_PENDING", "GS_WAITFOR_RECEIVED",
                                  "GS_WAITFOR_NOT_A_MEMBER"};
  return pick(n, rc);
}

}  // namespace norq_gscl
