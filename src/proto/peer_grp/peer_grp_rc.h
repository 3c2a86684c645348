// Return codes of the group daemon's client protocol.
//
// Shared by the daemon (delayed-error notifications, responsiveness
// acknowledgements) and by the client library libpeer_grp, whose calls return
// the same codes. 17 to 19 are the library's own failures to reach the daemon.
#pragma once

#include <cstdint>

enum peer_grp_rc_t : std::int32_t {
  PEER_GRP_OK = 0,
  PEER_GRP_OK_SO_FAR = 0,
  PEER_GRP_NOT_OK = 1,
  PEER_GRP_EXISTS = 2,
  PEER_GRP_NO_INIT = 3,
  PEER_GRP_NAME_TOO_LONG = 4,
  PEER_GRP_NO_MEMORY = 5,
  PEER_GRP_NOT_A_MEMBER = 6,
  PEER_GRP_BAD_CLIENT_TOKEN = 7,
  PEER_GRP_BAD_MEMBER_TOKEN = 8,
  PEER_GRP_BAD_PARAMETER = 9,
  PEER_GRP_UNKNOWN_GROUP = 10,
  PEER_GRP_INVALID_GROUP = 11,
  PEER_GRP_NO_SOURCE_GROUP_PROVIDER = 12,
  PEER_GRP_BAD_GROUP_ATTRIBUTES = 13,
  PEER_GRP_WRONG_OLD_STATE = 14,
  PEER_GRP_DUPLICATE_INSTANCE_NUMBER = 15,
  PEER_GRP_COLLIDE = 16,
  PEER_GRP_SOCK_CREATE_FAILED = 17,
  PEER_GRP_SOCK_INIT_FAILED = 18,
  PEER_GRP_CONNECT_FAILED = 19,
  PEER_GRP_VOTE_NOT_EXPECTED = 20,
  PEER_GRP_NOT_SUPPORTED = 21,
  PEER_GRP_INVALID_SOURCE_GROUP = 22,
  PEER_GRP_UNKNOWN_PROVIDER = 23,
  PEER_GRP_INVALID_DEACTIVATE_PHASE = 24,
  PEER_GRP_PROVIDER_APPEARS_TWICE = 25,
  PEER_GRP_BACKLEVEL_PROVIDERS = 26,
  PEER_GRP_NULL_ADAPTER_INFO = 27,
  PEER_GRP_ADAPTER_INFO_NOT_FOUND = 28,
  PEER_GRP_ADAPTER_INFO_NOT_SENT = 29,
  PEER_GRP_NOT_ADAPTER_GROUP = 30,
  PEER_GRP_VOTE_VALUE_NOT_ALLOWED = 31,
};
inline constexpr std::int32_t kPeerGrpLastRc = PEER_GRP_VOTE_VALUE_NOT_ALLOWED;

// The result a client gives a responsiveness check (and the reason an
// announcement request carries between daemons).
enum peer_grp_callback_rc_t : std::int32_t {
  PEER_GRP_CALLBACK_NOT_OK = 0,
  PEER_GRP_CALLBACK_OK = 1,
};
