// Kinds, statuses and event bits of the topology daemon's local client protocol.
//
// Shared by the daemon's client code and by the heartbeat client library. Requests
// are client_request.h records, replies and notifications client_packet.h records.
#pragma once

#include <cstdint>

// Request kinds (the kind field of a request).
enum Hb_Client_Request : std::int32_t {
  HB_GET_CONFIG_INFO = 134,
  HB_GET_ADAPTER_GROUP = 135,
  HB_NODE_MAY_BE_DOWN = 136,
  HB_NODE_IS_DOWN = 137,
  HB_ADAPTER_MAY_BE_DOWN = 138,
  HB_ADAPTER_IS_DOWN = 139,
  HB_ENABLE_ADAPTER = 140,
  HB_DISABLE_ADAPTER = 141,
  HB_SUBSCRIBE = 142,
  HB_UNSUBSCRIBE = 143,
  HB_GET_ROUTE = 144,
  HB_IFCONFIG_DOWN = 145,
  HB_IFCONFIG_UP = 146,
  HB_CONFIGURE_ADAPTER = 147,
  HB_UNCONFIGURE_ADAPTER = 148,
  HB_ADAPTER_GRACE_REQ = 149,
  HB_SIMULATE_DEATH = 150,
  HB_SWAP_ADAPTERS = 151,
  HB_DISCARD_STALE_MESSAGES = 152,
  HB_DONT_DISCARD_STALE_MESSAGES = 153,
  HB_DAEMON_ROUTING_REQUEST = 154,
  HB_CLIENT_HEARTBEAT = 155,
  HB_GET_ADAPTER_STATE = 156,
  HB_SEND_CONFIG_INFO = 157,
  MONITOR_LAST_MESSAGE = 157,
};
inline constexpr int kFirstClientRequest = HB_GET_CONFIG_INFO;

// Reply and notification kinds (the kind field of a client_packet).
enum Hb_Client_Reply : std::int32_t {
  HB_CONFIGURATION_INFO = 0,
  HB_ADAPTER_GROUP = 1,
  HB_ADAPTER_DEATH = 2,
  HB_ADAPTER_JOIN = 3,
  HB_ADAPTER_NEW_GROUP = 4,
  HB_NODE_DEATH = 5,
  HB_NODE_JOIN = 6,
  HB_NODE_NEW_GROUP = 7,
  HB_ROUTE = 8,
  HB_CONFIGURATION_UPDATE = 9,
  HB_CONFIG_ADAPTER = 10,
  HB_ADAPTER_GRACE = 11,
  HB_FFDC_ID = 12,
  HB_DIFF_INSTANCE_NUM = 13,
  HB_ADAPTER_STATE = 14,
  // The daemon did not carry out a request: value is an Hb_Refusal_Reason, the body
  // the refused request's kind (reply_bodies.h). Sent in place of the request's own
  // reply, or as the only answer of a request that has none.
  HB_REQUEST_REFUSED = 15,
};
inline constexpr int kLastClientReply = HB_REQUEST_REFUSED;

// Statuses in the value field of the replies that answer one request.
enum Hb_Request_Status : std::int32_t {
  HB_REQUEST_SUCCESSFUL = 0,
  HB_NO_SUCH_NETWORK = 1,
  HB_TRY_AGAIN = 2,
  HB_ADAPTER_ENABLED = 3,
  HB_ADAPTER_NOT_CONFIG = 4,
  HB_INVALID_SERVICE_ADDRESS = 5,
  HB_SAME_ADDRESS = 6,
  HB_NOT_SUPPORTED = 7,
  HB_GRACE_FAILED = 8,
  HB_GRACE_TIME_OUT = 9,
};

// Why a request was refused (value of HB_REQUEST_REFUSED).
enum Hb_Refusal_Reason : std::int32_t {
  HB_REFUSED_NOT_PERMITTED = 1,   // a state-changing request from a client that is not root
  HB_REFUSED_MALFORMED = 2,       // the record is too short for its kind or a field is unusable
  // 3 and 5 were an unknown kind and a request naming another process: both are now
  // logged and ignored, never answered.
  HB_REFUSED_LIMIT = 4,           // a per-client limit (subscriptions, interests) is reached
};

enum Hb_Subscription_Type : std::int32_t {
  Hb_Node_Subscription = 0,
  Hb_All_Nodes_Subscription = 1,
  Hb_Adapter_Subscription = 2,
  Hb_All_Adapters_Subscription = 3,
  Hb_Empty_Subscription = 4,
  Hb_Network_Subscription = 5,
  Hb_Diff_Inst_Num_Subscription = 6,
};

// Event bits of a subscription. Hb_All_Events does not include Hb_Config_Update.
enum Hb_Events : std::int32_t {
  Hb_No_Event = 0,
  Hb_Death = 1,
  Hb_Join = 2,
  Hb_New_Group = 4,
  Hb_Config_Update = 0x80,
  Hb_Diff_Inst_Num_Event = 0x100,
  Hb_All_Events = 0x107,
};

// The state of a local adapter (body of HB_ADAPTER_STATE).
enum Hb_Adapter_state : std::int32_t {
  Hb_Adapter_Unknown = 1,
  Hb_Adapter_Up = 2,
  Hb_Adapter_Down = 3,
  Hb_Adapter_ifconfig_Down = 4,
  Hb_Adapter_Misconfig = 5,
  Hb_Adapter_Bcast_Misconfig = 6,
  Hb_Adapter_Not_Monitored = 7,
  Hb_Adapter_No_NIM = 8,
  Hb_Adapter_netmon_error = 9,
  Hb_Adapter_Cannot_bind_IP_soc = 10,
  Hb_Adapter_Cannot_open_device = 11,
};

// Sequence number of a notification a critical client must acknowledge; 0 = none.
using Hb_Seq_Num = std::uint32_t;

inline constexpr int HB_MAX_NODES = 2049;      // node numbers 0..2048
inline constexpr int HB_MAX_NETWORKS = 48;     // network offsets 0..47
inline constexpr int HB_MAX_ADAPTERS = 98352;  // HB_MAX_NODES x HB_MAX_NETWORKS
// An adapter number is node x HB_MAX_NETWORKS + network offset.

// The subscription the daemon gives every subscribing client for configuration
// updates; first-failure ids also come under this name.
inline constexpr const char* kConfigSubscriptionName = "Hb_Config_Group";

// Requests that change the daemon's or the node's state: adapter administration,
// simulated death (which makes the client critical), stale-message discarding and
// daemon routing.
bool is_state_changing_request(int kind);

// Whether a reply kind is a notification (2..7, 9, 12, 13) rather than the answer to
// one request.
bool is_notification_kind(int kind);
