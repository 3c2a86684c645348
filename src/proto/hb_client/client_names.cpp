/*
 * Turns protocol numbers into text for logs and tools. Kinds, subscription types and states index
 * constant tables after a range check, while events are put together bit by bit. The functions
 * with a str argument pass the same text through copy_out into the caller's buffer.
 */
#include "proto/hb_client/client_names.h"

#include <cstdio>

#include "proto/hb_client/client_kinds.h"

namespace {

// Indexed by kind - 134, so the order must follow the enumerators; a missing entry would shift the
// names after it.
constexpr const char* kRequestNames[] = {
    "HB_GET_CONFIG_INFO",     "HB_GET_ADAPTER_GROUP",  "HB_NODE_MAY_BE_DOWN",
    "HB_NODE_IS_DOWN",        "HB_ADAPTER_MAY_BE_DOWN", "HB_ADAPTER_IS_DOWN",
    "HB_ENABLE_ADAPTER",      "HB_DISABLE_ADAPTER",    "HB_SUBSCRIBE",
    "HB_UNSUBSCRIBE",         "HB_GET_ROUTE",          "HB_IFCONFIG_DOWN",
    "HB_IFCONFIG_UP",         " HB_CONFIGURE_ADAPTER", "HB_UNCONFIGURE_ADAPTER",
    "HB_ADAPTER_GRACE_REQ",   "HB_SIMULATE_DEATH",     "HB_SWAP_ADAPTERS",
    "HB_DISCARD_STALE_MESSAGES", "HB_DONT_DISCARD_STALE_MESSAGES", "HB_DAEMON_ROUTING_REQUEST",
    "HB_CLIENT_HEARTBEAT",    "HB_GET_ADAPTER_STATE",
};

// Indexed directly by kind. A new last reply needs its name here, since the range check follows
// kLastClientReply.
constexpr const char* kReplyNames[] = {
    "HB_CONFIGURATION_INFO", "HB_ADAPTER_GROUP",        "HB_ADAPTER_DEATH", "HB_ADAPTER_JOIN",
    "HB_ADAPTER_NEW_GROUP",  "HB_NODE_DEATH",           "HB_NODE_JOIN",     "HB_NODE_NEW_GROUP",
    "HB_ROUTE",              "HB_CONFIGURATION_UPDATE", "HB_CONFIG_ADAPTER", "HB_ADAPTER_GRACE",
    "HB_FFDC_ID",            "HB_DIFF_INSTANCE_NUM",    "HB_ADAPTER_STATE", "HB_REQUEST_REFUSED",
};

constexpr const char* kSubscriptionNames[] = {
    "Hb_Node_Subscription",  "Hb_All_Nodes_Subscription", "Hb_Adapter_Subscription",
    "Hb_All_Adapters_Subscription", "Hb_Empty_Subscription", "Hb_Network_Subscription",
    "Hb_Diff_Inst_Num_Subscription",
};

// States start at 1, so the entry for a state is at state - 1: Hb_Adapter_Up (2) is at index 1.
constexpr const char* kStateNames[] = {
    "Hb_Adapter_Unknown", "Hb_Adapter_Up", "Hb_Adapter_Down", "Hb_Adapter_ifconfig_Down",
    "Hb_Adapter_Misconfig", "Hb_Adapter_Bcast_Misconfig", "Hb_Adapter_Not_Monitored",
    "Hb_Adapter_No_NIM", "Hb_Adapter_netmon_error", "Hb_Adapter_Cannot_bind_IP_soc",
    "Hb_Adapter_Cannot_open_device",
};

char* copy_out(char* str, std::size_t size, const std::string& s) {
  // With no room even for the terminator, the buffer is left as it was.
  if (size == 0) return str;
  std::snprintf(str, size, "%s", s.c_str());
  return str;
}

}  // namespace

const char* client_request_name(int kind) {
  // The upper bound is exclusive because the table ends with 156, at index 22; 157 would read past
  // it.
  if (kind >= HB_GET_CONFIG_INFO && kind < HB_SEND_CONFIG_INFO) return kRequestNames[kind - HB_GET_CONFIG_INFO];
  return "== (Oops! Unknown Message Type) ==";
}

std::string client_event_name(int events) {
  // Only the exact value 0x107 gets the short name; 0x187, with Hb_Config_Update added, is spelled
  // out bit by bit.
  if (events == Hb_All_Events) return "Hb_All_Events";
  if (events == 0) return "Hb_No_Event";
  static constexpr struct {
    int bit;
    const char* name;
  } kBits[] = {{Hb_Death, "Hb_Death"},
               {Hb_Join, "Hb_Join"},
               {Hb_New_Group, "Hb_New_Group"},
               {Hb_Config_Update, "Hb_Config_Update"},
               {Hb_Diff_Inst_Num_Event, "Hb_Diff_Inst_Num_Event"}};
  std::string out;
  for (const auto& b : kBits) {
    // Bits without a name are passed over: 0x11 gives "Hb_Death", while 0x10 alone leaves the text
    // empty and yields the unknown-event text.
    if (!(events & b.bit)) continue;
    if (!out.empty()) out += ", ";
    out += b.name;
  }
  return out.empty() ? "== (Oops! Unknown Event Type) ==" : out;
}

std::string client_subscription_type_name(int type) {
  if (type >= 0 && type <= Hb_Diff_Inst_Num_Subscription) return kSubscriptionNames[type];
  return "== (Oops! Unknown Subscription Type(" + std::to_string(type) + ")) ==";
}

std::string client_reply_name(int kind) {
  if (kind >= 0 && kind <= kLastClientReply) return kReplyNames[kind];
  return "UNKNOWN_REPLY(" + std::to_string(kind) + ")";
}

std::string client_adapter_state_name(int state) {
  // Both ends are checked because 0 would index -1.
  if (state >= Hb_Adapter_Unknown && state <= Hb_Adapter_Cannot_open_device) return kStateNames[state - 1];
  return "Hb_Adapter_State(" + std::to_string(state) + ")";
}

// The name is copied into a temporary string that lives until copy_out has returned.
char* get_mon_msg_type(char* str, std::size_t size, int kind) { return copy_out(str, size, client_request_name(kind)); }
char* get_event_type(char* str, std::size_t size, int events) { return copy_out(str, size, client_event_name(events)); }
char* get_subscription_type(char* str, std::size_t size, int type) {
  return copy_out(str, size, client_subscription_type_name(type));
}
