/*
 * Classifies kind numbers with two independent switches, one for requests and one for replies.
 */
#include "proto/hb_client/client_kinds.h"

bool is_state_changing_request(int kind) {
  switch (kind) {
    case HB_ENABLE_ADAPTER:
    case HB_DISABLE_ADAPTER:
    case HB_IFCONFIG_DOWN:
    case HB_IFCONFIG_UP:
    case HB_CONFIGURE_ADAPTER:
    case HB_UNCONFIGURE_ADAPTER:
    case HB_ADAPTER_GRACE_REQ:
    case HB_SIMULATE_DEATH:
    case HB_SWAP_ADAPTERS:
    case HB_DISCARD_STALE_MESSAGES:
    case HB_DONT_DISCARD_STALE_MESSAGES:
    case HB_DAEMON_ROUTING_REQUEST:
      return true;
    // Unlisted and unknown kinds count as harmless to state, so a new request that changes state
    // must be listed above.
    default:
      return false;
  }
}

bool is_notification_kind(int kind) {
  switch (kind) {
    case HB_ADAPTER_DEATH:
    case HB_ADAPTER_JOIN:
    case HB_ADAPTER_NEW_GROUP:
    case HB_NODE_DEATH:
    case HB_NODE_JOIN:
    case HB_NODE_NEW_GROUP:
    case HB_CONFIGURATION_UPDATE:
    case HB_FFDC_ID:
    case HB_DIFF_INSTANCE_NUM:
      return true;
    // Answers to one request, such as HB_ROUTE, end here.
    default:
      return false;
  }
}
