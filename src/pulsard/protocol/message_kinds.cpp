/*
 * Turns a packet kind into printable text through one switch, which the copying function also
 * uses, so both give the same text for a kind.
 */
#include "pulsard/protocol/message_kinds.h"

#include <cstdio>

// Takes a plain int, so a number straight from a packet can be passed unchecked. The result is
// never null and points to a string literal, which the caller must not free or change. A kind
// added to the enum prints as unknown until it gets a case here.
const char* daemon_msg_type_name(int kind) {
  switch (kind) {
    case PTC_NAK: return "PTC_NAK";
    case PTC_ACK: return "PTC_ACK";
    case COMMIT_NAK: return "COMMIT_NAK";
    case COMMIT_ACK: return "COMMIT_ACK";
    case COMMIT_BROADCAST_NAK: return "COMMIT_BROADCAST_NAK";
    case COMMIT_BROADCAST_ACK: return "COMMIT_BROADCAST_ACK";
    case DISSOLVE_GROUP: return "DISSOLVE_GROUP";
    case JOIN_REQUEST: return "JOIN_REQUEST";
    case NEW_GROUP: return "NEW_GROUP";
    case HEART_BEAT: return "HEART_BEAT";
    case DEATH_IN_FAMILY: return "DEATH_IN_FAMILY";
    case BAD_MESSAGE: return "BAD_MESSAGE";
    case PTC: return "PTC";
    case GROUP_PROCLAIM: return "GROUP_PROCLAIM";
    case NODE_CONNECTIVITY: return "NODE_CONNECTIVITY";
    case GROUP_CONNECTIVITY: return "GROUP_CONNECTIVITY";
    case GROUP_CONNECTIVITY_BROADCAST: return "GROUP_CONNECTIVITY_BROADCAST";
    case COMMIT: return "COMMIT";
    case COMMIT_BROADCAST: return "COMMIT_BROADCAST";
    case REFRESH_PROPAGATION: return "REFRESH_PROPAGATION";
    case PING: return "PING";
    case PING_BROADCAST: return "PING_BROADCAST";
    case PING_ACK: return "PING_ACK";
    case ADAPTER_CONFIGURATION: return "ADAPTER_CONFIGURATION";
    case ADAPTER_CONFIGURATION_BROADCAST: return "ADAPTER_CONFIGURATION_BROADCAST";
    case DAEMON_ROUTING_MESSAGE: return "DAEMON_ROUTING_MESSAGE";
    case DAEMON_ROUTING_PRM_MESSAGE: return "DAEMON_ROUTING_PRM_MESSAGE";
    case COMMIT_FRAGMENT: return "COMMIT_FRAGMENT";
    case COMMIT_FRAGMENT_ACK: return "COMMIT_FRAGMENT_ACK";
    case PTC_NAK2: return "PTC_NAK2";
    default: return kUnknownMessageTypeName;
  }
}

// A null str or zero size writes nothing, and str comes back as given. With size 5, COMMIT becomes
// "COMM" plus the terminator.
char* get_daemon_msg_type(char* str, std::size_t size, int kind) {
  if (str != nullptr && size > 0) std::snprintf(str, size, "%s", daemon_msg_type_name(kind));
  return str;
}
