// The requests that are answered at once, and the dispatch of every request.
#include <cstdint>
#include <cstring>

#include "proto/hb_client/client_names.h"
#include "proto/hb_client/client_request_codec.h"
#include "proto/hb_client/configuration_record_codec.h"
#include "proto/hb_client/member_list_record.h"
#include "proto/hb_client/reply_bodies_codec.h"
#include "proto/hb_client/request_bodies_codec.h"
#include "proto/hb_client/route_record_codec.h"
#include "proto/hb_client/subscription_record_codec.h"
#include "pulsard/clients/client_log.h"
#include "pulsard/clients/client_monitor.h"
#include "pulsard/clients/log_text.h"

namespace {

// Valid offsets run from 0 to HB_MAX_NETWORKS - 1. HB_MAX_NETWORKS itself, which populate_config()
// gives to an adapter without an address, is refused.
bool valid_network(int n) { return n >= 0 && n < HB_MAX_NETWORKS; }

// Logs and nothing more; a caller whose request has a reply must still send it.
void log_bad_offset(int n) {
  client_log(ClientLogType::kError, 75, "2523-074 Adapter offset %ld is not valid.", static_cast<long>(n));
}

}  // namespace

// Passes a record through a chain of checks, each ending the request on failure: layout, sender
// pid, range of the kind, permission, then dispatch(). Malformed and forbidden requests are
// answered with a refusal, while a wrong pid or an unknown kind is just logged and the client
// hears nothing.
void ClientMonitor::handle_monitor(Client& c, const std::vector<std::uint8_t>& record) {
  ClientRequestHeader h;
  const std::uint8_t* body = nullptr;
  std::size_t body_length = 0;
  RequestError e = decode_client_request(record.data(), record.size(), kHostOrder, h, body, body_length);
  if (e != RequestError::kNone) {
    client_log(ClientLogType::kError, 0, "Malformed request of %ld bytes from client %s with PID = %ld: %s.",
               static_cast<long>(record.size()), c.comm.c_str(), static_cast<long>(c.peer.pid),
               request_error_text(e));
    // Kind 0, because the header of a record that failed to decode cannot be relied on to name the
    // request.
    refuse(c, 0, HB_REFUSED_MALFORMED);
    return;
  }
  if (h.pid != c.peer.pid) {
    // Only the process that connected speaks on a connection (a child that inherited
    // it must open its own).
    client_log(ClientLogType::kError, 31, "2523-030 Client message from pid=(%ld) on an unregistered socket, message ignored.",
               static_cast<long>(h.pid));
    return;
  }
  // Comes before the first use of client_request_name(), so names are looked up just for kinds
  // within the request range.
  if (h.kind < kFirstClientRequest || h.kind > MONITOR_LAST_MESSAGE) {
    client_log(ClientLogType::kInfo, 646, "Unknown Monitor message, Request ID = %ld from client %s with PID = %ld.",
               static_cast<long>(h.kind), c.comm.c_str(), static_cast<long>(c.peer.pid));
    return;
  }
  client_log(ClientLogType::kInfo, 583, "Received a [%s] Monitor Message.", client_request_name(h.kind));
  if (h.kind == HB_SEND_CONFIG_INFO)
    client_log(ClientLogType::kInfo, 806, "Received The following configuration info from client %s (PID = %ld).",
               c.comm.c_str(), static_cast<long>(c.peer.pid));
  else
    client_log(ClientLogType::kInfo, 645, "Received a %s request from client %s with PID = %ld.",
               client_request_name(h.kind), c.comm.c_str(), static_cast<long>(c.peer.pid));
  // dispatch() does not check permissions again, so a new request that changes state must also be
  // known to is_state_changing_request().
  if (is_state_changing_request(h.kind) && !c.peer.is_root()) {
    client_log(ClientLogType::kError, 0,
               "Refused a %s request from client %s with PID = %ld: user %ld may not change the daemon's state.",
               client_request_name(h.kind), c.comm.c_str(), static_cast<long>(c.peer.pid),
               static_cast<long>(c.peer.uid));
    refuse(c, h.kind, HB_REFUSED_NOT_PERMITTED);
    return;
  }
  // The header's len goes along beside the real body length, since some requests carry their
  // argument in it.
  dispatch(c, h.kind, h.len, body, body_length);
}

// Decodes the body each kind needs and passes the values to a handler or to actions_. A body that
// does not decode ends in malformed(), which logs and refuses, before anything is acted on. The
// parameter len is the header field and n the number of body bytes; they are not interchangeable.
void ClientMonitor::dispatch(Client& c, int kind, std::int32_t len, const std::uint8_t* body, std::size_t n) {
  auto malformed = [&] {
    client_log(ClientLogType::kError, 0, "Malformed %s request from client %s with PID = %ld: body of %ld bytes.",
               client_request_name(kind), c.comm.c_str(), static_cast<long>(c.peer.pid), static_cast<long>(n));
    refuse(c, kind, HB_REFUSED_MALFORMED);
  };
  // Shared by several cases, and declared ahead of the switch so that no case label jumps past
  // their initialisation.
  NetworkBody net;
  NetworkAddressBody net_addr;
  switch (kind) {
    case HB_GET_CONFIG_INFO:
      handle_get_config_info(c);
      return;
    case HB_GET_ADAPTER_GROUP: {
      // The record layouts of the client protocol give this body as a network offset,
      // the request's handling as an adapter address whose group is asked for; the two
      // disagree, and the handling's form is the one kept: an address names one
      // adapter on any network, and the reply is the group holding it.
      AdapterAddressBody b;
      if (!decode_body(body, n, kHostOrder, b)) return malformed();
      handle_get_adapter_group(c, b.address);
      return;
    }
    case HB_NODE_MAY_BE_DOWN:
    case HB_NODE_IS_DOWN:
    case HB_ADAPTER_MAY_BE_DOWN:
    case HB_ADAPTER_IS_DOWN:
      // These kinds have no body to decode: len itself is the node number or the adapter address.
      handle_down_hint(c, kind, len);
      return;
    case HB_ENABLE_ADAPTER:
    case HB_DISABLE_ADAPTER:
    case HB_IFCONFIG_DOWN:
    case HB_IFCONFIG_UP:
      if (!decode_body(body, n, kHostOrder, net)) return malformed();
      // These four requests have no reply, so a bad offset is logged and the client is not told.
      if (!valid_network(net.network)) return log_bad_offset(net.network);
      if (kind == HB_ENABLE_ADAPTER) actions_.enable_adapter(net.network);
      if (kind == HB_DISABLE_ADAPTER) actions_.disable_adapter(net.network);
      if (kind == HB_IFCONFIG_DOWN) actions_.ifconfig_down(net.network);
      if (kind == HB_IFCONFIG_UP) actions_.ifconfig_up(net.network);
      return;
    case HB_SUBSCRIBE: {
      auto group = std::make_unique<Hb_Subscription_Group>();
      SubscriptionError se = decode_subscription_group(body, n, kHostOrder, *group);
      if (se != SubscriptionError::kNone) {
        client_log(ClientLogType::kError, 0, "Malformed HB_SUBSCRIBE request from client %s with PID = %ld: %s.",
                   c.comm.c_str(), static_cast<long>(c.peer.pid), subscription_error_text(se));
        refuse(c, kind, HB_REFUSED_MALFORMED);
        return;
      }
      // Subscribing again under the same name replaces the earlier subscription. This happens
      // after the body has decoded, so a malformed request leaves the earlier one in place.
      handle_unsubscribe(c, group->Hb_name);
      handle_subscribe(c, *group);
      return;
    }
    case HB_UNSUBSCRIBE: {
      SubscriptionNameBody b;
      if (!decode_body(body, n, kHostOrder, b)) return malformed();
      handle_unsubscribe(c, b.name);
      return;
    }
    case HB_GET_ROUTE:
      // The node number is the low 16 bits of len, read as signed: 0x00010005 asks for node 5, and
      // 0x0000FFFF becomes -1, which handle_get_route() answers as no route.
      handle_get_route(c, static_cast<std::int16_t>(len & 0xFFFF));
      return;
    case HB_CONFIGURE_ADAPTER:
    case HB_SWAP_ADAPTERS:
      if (!decode_body(body, n, kHostOrder, net_addr)) return malformed();
      if (!valid_network(net_addr.network)) {
        log_bad_offset(net_addr.network);
        // The client is told of the bad offset here, as this request has a reply.
        reply_config_adapter(c.id, HB_NO_SUCH_NETWORK);
        return;
      }
      if (kind == HB_CONFIGURE_ADAPTER)
        actions_.configure_adapter(c.id, net_addr.network, net_addr.address);
      else
        actions_.swap_adapters(c.id, net_addr.network, net_addr.address);
      return;
    case HB_UNCONFIGURE_ADAPTER:
      if (!decode_body(body, n, kHostOrder, net)) return malformed();
      if (!valid_network(net.network)) {
        log_bad_offset(net.network);
        reply_config_adapter(c.id, HB_NO_SUCH_NETWORK);
        return;
      }
      actions_.unconfigure_adapter(c.id, net.network);
      return;
    case HB_ADAPTER_GRACE_REQ: {
      NetworkGraceBody b;
      if (!decode_body(body, n, kHostOrder, b)) return malformed();
      if (!valid_network(b.network)) {
        log_bad_offset(b.network);
        // Same check as for the adapter requests above, but the answer goes out under this
        // request's own reply kind.
        send_reply(c, HB_ADAPTER_GRACE, HB_NO_SUCH_NETWORK, nullptr, 0);
        return;
      }
      actions_.adapter_grace(c.id, b.network, b.seconds);
      return;
    }
    case HB_SIMULATE_DEATH: {
      IntBody b;
      if (!decode_body(body, n, kHostOrder, b)) return malformed();
      if (b.value < -1) return;  // not a period and not a stop: ignored
      // From here on the client counts as critical, and send_all_notifications() may time its
      // answers to node death and join. A value of -1 sets the flag as well, and nothing in this
      // function clears it.
      c.important_client = true;
      actions_.simulate_death(c.id, b.value);
      return;
    }
    case HB_DISCARD_STALE_MESSAGES:
    case HB_DONT_DISCARD_STALE_MESSAGES:
      // Both kinds end in one call; the comparison gives true for discarding and false for
      // keeping.
      actions_.set_discard_stale_messages(kind == HB_DISCARD_STALE_MESSAGES);
      return;
    case HB_DAEMON_ROUTING_REQUEST:
      // The body is passed on as raw bytes with its length; nothing of it is decoded at this
      // point.
      actions_.daemon_routing_request(c.id, body, n);
      return;
    case HB_CLIENT_HEARTBEAT: {
      SeqBody b;
      if (!decode_body(body, n, kHostOrder, b)) return malformed();
      handle_client_heartbeat(c, b.sequence);
      return;
    }
    case HB_GET_ADAPTER_STATE:
      if (!decode_body(body, n, kHostOrder, net)) return malformed();
      // No offset check here, because the handler makes it and sends the matching reply.
      handle_get_adapter_status(c, net.network);
      return;
    case HB_SEND_CONFIG_INFO:
      // The client is not passed on, so this request gets no reply, not even when its body fails
      // to decode.
      handle_config_info(body, n);
      return;
    // A kind inside the accepted range but without a case ends here; it was logged as received and
    // has no other effect.
    default:
      return;
  }
}

// Sends the same record that send_config_update_messages() distributes, but built afresh at the
// time of the request.
void ClientMonitor::handle_get_config_info(Client& c) {
  std::vector<std::uint8_t> config = populate_config();
  send_reply(c, HB_CONFIGURATION_INFO, 0, config.data(), config.size());
}

void ClientMonitor::handle_get_adapter_group(Client& c, std::uint32_t address) {
  // The request gives an address alone, so the second word of the id is filled with 0.
  GSid_t probe{{address, 0}};
  // Offsets are tried in ascending order and the first enabled one whose group holds the address
  // supplies the reply.
  for (int o = 0; o < HB_MAX_NETWORKS; ++o) {
    if (!view_.adapter_enabled(o)) continue;
    OffsetGroup g = view_.current_group(o);
    // Groups may come without a member list, so the pointer is tested before the search and the
    // encoding use it.
    if (!g.members || !adapter_is_in_GSid_array(*g.members, probe)) continue;
    std::uint8_t list[kMemberListRecordSize];
    encode_member_list(*g.members, kHostOrder, list);
    send_reply(c, HB_ADAPTER_GROUP, 0, list, sizeof list, &g.leader, &g.group_id, g.status);
    return;
  }
  // An address found in no group still gets its reply, with result 0 and no body; the missing body
  // is what tells the client.
  send_reply(c, HB_ADAPTER_GROUP, 0, nullptr, 0);
}

// Records the hint in the log and leaves it at that: no state changes and the client gets no
// reply.
void ClientMonitor::handle_down_hint(Client& c, int kind, std::int32_t argument) {
  bool node = kind == HB_NODE_MAY_BE_DOWN || kind == HB_NODE_IS_DOWN;
  // The argument is read in two ways. For a node the low 16 bits count as a signed number, so
  // 0x00000007 is logged as node 7; for an adapter all 32 bits are the address.
  std::string what = node ? std::to_string(static_cast<std::int16_t>(argument & 0xFFFF))
                          : dotted_address(static_cast<std::uint32_t>(argument));
  client_log(ClientLogType::kError, 0, "Ignored %s from client %s with PID = %ld for %s %s.", client_request_name(kind),
             c.comm.c_str(), static_cast<long>(c.peer.pid), node ? "node" : "adapter", what.c_str());
}

void ClientMonitor::handle_get_route(Client& c, int node) {
  client_route_record route;
  int hops = 0;
  // The order matters: the node range is checked before route_to() is asked, and hops is read
  // after it succeeded. A hop count outside 1 to kMaxRouteHops is treated as no route, so hop[0]
  // is not read for an empty one.
  if (node >= 0 && node < HB_MAX_NODES && view_.route_to(node, route, hops) && hops > 0 && hops <= kMaxRouteHops) {
    // The address word shown as a pointer, the "0x" being the one %p gives here.
    client_log(ClientLogType::kInfo, 0, "Route was found, first address = %p.",
               reinterpret_cast<void*>(static_cast<std::uintptr_t>(route.hop[0])));
    std::uint8_t body[kRouteRecordSize];
    encode_route(route, body);
    // The result field carries the hop count, not an error code; a route of 3 hops is sent with 3,
    // and the 0 below means no route.
    send_reply(c, HB_ROUTE, hops, body, sizeof body);
    return;
  }
  client_log(ClientLogType::kInfo, 0, "Route was not found.");
  send_reply(c, HB_ROUTE, 0, nullptr, 0);
}

// Reports errors in the result field without a body, and a state as a one-word body with result 0.
// The checks run from offset to address to state, so a client learns of a bad offset before an
// unconfigured adapter.
void ClientMonitor::handle_get_adapter_status(Client& c, int network) {
  if (!valid_network(network)) {
    log_bad_offset(network);
    send_reply(c, HB_ADAPTER_STATE, HB_NO_SUCH_NETWORK, nullptr, 0);
    return;
  }
  std::uint32_t own = 0;
  // What counts is whether the network has a local address; the address itself is not used
  // further.
  if (!view_.local_adapter_address(network, own)) {
    send_reply(c, HB_ADAPTER_STATE, HB_ADAPTER_NOT_CONFIG, nullptr, 0);
    return;
  }
  std::int32_t state;
  // An enabled adapter is reported as up without asking for its detailed state.
  if (view_.adapter_enabled(network)) {
    state = Hb_Adapter_Up;
  } else if (view_.adapter_control(network)) {
    state = view_.adapter_state(network);
    // The adapter is not enabled at this point, so a stored state of up or unknown is reported as
    // down; other states pass through unchanged.
    if (state == Hb_Adapter_Up || state == Hb_Adapter_Unknown) state = Hb_Adapter_Down;
  } else {
    state = Hb_Adapter_Not_Monitored;
  }
  std::uint8_t body[kWordBodySize];
  encode_word_body(state, kHostOrder, body);
  send_reply(c, HB_ADAPTER_STATE, 0, body, sizeof body);
}

void ClientMonitor::handle_client_heartbeat(Client& c, Hb_Seq_Num seq) {
  // The answer must carry the number of the latest timed notification while its timer is running.
  // If 5 and then 6 were sent, a late answer to 5 leaves the timer for 6 running.
  if (seq != c.notification_seq_no || c.client_hb_timer_id == 0) return;
  timer_.unschedule(c.client_hb_timer_id);
  // 0 means no timer is running; without this, the next timed notification would unschedule an id
  // that is already gone.
  c.client_hb_timer_id = 0;
}

// Writes the client's configuration to the log in two passes, adapters first and networks second,
// and does not change the daemon's own configuration.
void ClientMonitor::handle_config_info(const std::uint8_t* body, std::size_t length) {
  Hb_Configuration config;
  std::int32_t declared = 0;
  // The declared count is returned apart from the adapters decoded. The log line shows the
  // declared one, while the loop runs over the entries actually decoded.
  ConfigError e = decode_partial_configuration(body, length, kHostOrder, config, declared);
  if (e != ConfigError::kNone) {
    client_log(ClientLogType::kError, 0, "Configuration sent by a client not logged: %s.", config_error_text(e));
    return;
  }
  client_log(ClientLogType::kInfo, 0,
             "Local node number %ld. Max node number %ld. Adapters per node %ld.\nNumber of adapters %ld. Number of "
             "networks %ld.",
             static_cast<long>(config.local_node_number), static_cast<long>(config.Hb_max_nodes),
             static_cast<long>(config.Hb_adapters_per_node), static_cast<long>(declared),
             static_cast<long>(config.Hb_num_networks));
  for (std::size_t i = 0; i < config.adapters.size(); ++i) {
    const Hb_Adapter& a = config.adapters[i];
    // Entries with this address are left out, but i still counts them, so the numbers in the log
    // can have gaps: with entry 1 skipped, the log shows 0 and then 2.
    if (a.Hb_ip_address == 0xFFFFFFFF) continue;
    client_log(ClientLogType::kInfo, 0, "[%ld %d] %s: %s.", static_cast<long>(i), a.Hb_network,
               printable(a.Hb_adapter_type, 15).c_str(), dotted_address(a.Hb_ip_address).c_str());
  }
  // The network records of the full form lie beyond what a request carries; a client
  // that sends the compacted form (the one HB_CONFIGURATION_INFO carries) sends them
  // right after its adapters, and only then are they logged.
  Hb_Configuration compacted;
  // The sign test must come first: a declared count of -1 would turn into a huge number in the
  // cast to size_t. A body that is too short or fails the full decoding ends the logging quietly,
  // with the adapters already written.
  if (declared < 0 || length < compact_configuration_size(static_cast<std::size_t>(declared)) ||
      decode_configuration(body, length, kHostOrder, compacted) != ConfigError::kNone)
    return;
  for (const Hb_Network& net : compacted.networks)
    client_log(ClientLogType::kInfo, 0, "%s. %s.", printable(net.Hb_network_name, 47).c_str(),
               printable(net.Hb_network_type, 15).c_str());
}
