// The kinds of daemon packets (the kind field of packet.h).
#pragma once

#include <cstddef>

enum Hb_Server_Messages : int {
  PTC_NAK = 1,
  PTC_ACK = 2,
  COMMIT_NAK = 3,
  COMMIT_ACK = 4,
  COMMIT_BROADCAST_NAK = 5,
  COMMIT_BROADCAST_ACK = 6,
  DISSOLVE_GROUP = 7,
  JOIN_REQUEST = 8,
  NEW_GROUP = 9,  // declared; never sent, unknown when received
  HEART_BEAT = 10,
  DEATH_IN_FAMILY = 11,
  BAD_MESSAGE = 12,
  PTC = 13,
  GROUP_PROCLAIM = 14,
  NODE_CONNECTIVITY = 15,
  GROUP_CONNECTIVITY = 16,
  GROUP_CONNECTIVITY_BROADCAST = 17,
  COMMIT = 18,
  COMMIT_BROADCAST = 19,
  REFRESH_PROPAGATION = 20,
  PING = 21,
  PING_BROADCAST = 22,
  PING_ACK = 23,
  GRACE_REQUEST = 24,
  GRACE_REQUEST_ACK = 25,  // declared; unknown
  GRACE_REQUEST_NAK = 26,  // declared; unknown
  ADAPTER_CONFIGURATION = 27,
  ADAPTER_CONFIGURATION_BROADCAST = 28,
  DAEMON_ROUTING_MESSAGE = 29,
  DAEMON_ROUTING_PRM_MESSAGE = 30,
  NOT_YOUR_NEIGHBOR = 31,
  COMMIT_FRAGMENT = 32,
  COMMIT_FRAGMENT_ACK = 33,
  PTC_NAK2 = 34,
  GROUP_CONNECTIVITY_FORWARD = 35,  // never on the wire: a send request, sent as GROUP_CONNECTIVITY
};
inline constexpr int SERVER_LAST_MESSAGE = 34;

inline constexpr const char* kUnknownMessageTypeName = "== (Oops! Unknown Message Type) ==";

// The name printed for a kind: the enumerator's text for the kinds that have one
// printed (24 to 26, 31, 35 and anything out of range give the unknown text).
const char* daemon_msg_type_name(int kind);

// The same copied into str (cut to size, terminated); returns str.
char* get_daemon_msg_type(char* str, std::size_t size, int kind);
