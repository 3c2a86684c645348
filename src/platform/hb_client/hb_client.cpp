/*
 * Implements the hb_ calls of the client library over one daemon connection and one cached
 * configuration per process. Calls that use either take g_lock, then get what they need through
 * ensure_session or ensure_config, which connect and fetch on first use. Configuration questions
 * are answered from the cache; state, route and subscription calls exchange records with the
 * daemon. hb_get_event_message also reloads the cache when an update arrives. Failures return
 * Hb_Failure and leave the reason in a per-thread error number. Calls that only read or change a
 * caller's group work without the lock.
 */
#include "platform/hb_client/hb_client.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/hb_client/config_cache.h"
#include "platform/hb_client/event_translation.h"
#include "platform/hb_client/session.h"
#include "proto/hb_client/configuration_record_codec.h"
#include "proto/hb_client/reply_bodies_codec.h"
#include "proto/hb_client/request_bodies_codec.h"
#include "proto/hb_client/route_record_codec.h"
#include "proto/hb_client/server_socket_path.h"
#include "proto/hb_client/subscription_record_codec.h"

namespace {

std::mutex g_lock;
HbSession g_session;
ConfigCache g_cache;
// Written by fail alone, so a successful call does not reset it; it has meaning only after
// Hb_Failure.
thread_local int g_errno = 0;

Hb_Rc fail(int e) {
  g_errno = e;
  return Hb_Failure;
}

// The variable is in seconds: "30" gives 30000. Text with trailing characters such as "30s", and
// values outside 1 to 3600 such as "0" or "4000", fall back to 10000. The upper bound also keeps
// the product within an int.
int reply_timeout_ms() {
  const char* v = std::getenv("HB_CLIENT_TIMEOUT");
  if (!v || !*v) return 10000;
  char* end = nullptr;
  long s = std::strtol(v, &end, 10);
  if (*end != '\0' || s < 1 || s > 3600) return 10000;
  return static_cast<int>(s * 1000);
}

int refusal_errno(std::int32_t reason) {
  switch (reason) {
    case HB_REFUSED_NOT_PERMITTED: return HB_ENOTPERMITTED;
    case HB_REFUSED_LIMIT: return HB_ELIMIT;
    default: return HB_EDAEMON;
  }
}

// One request and its reply.
int transact(int kind, std::int32_t len, const std::vector<std::uint8_t>& body, int reply_kind, ReceivedRecord& out) {
  // The send result is returned as it is; only a failed wait can carry a refusal reason.
  if (int rc = g_session.send_request(kind, len, body)) return rc;
  std::int32_t reason = 0;
  int rc = g_session.await_reply(reply_kind, {kind}, true, out, reason);
  // HB_EDAEMON with a reason means the daemon refused the request, so HB_REFUSED_LIMIT, for
  // example, reaches the caller as HB_ELIMIT. Without a reason the code stays HB_EDAEMON.
  return rc == HB_EDAEMON && reason ? refusal_errno(reason) : rc;
}

// A request without a reply of its own, followed by a query whose answer shows that
// the daemon took it.
int request_confirmed(int kind, std::int32_t len, const std::vector<std::uint8_t>& body) {
  if (int rc = g_session.send_request(kind, len, body)) return rc;
  // Any answer shows it; network 0 is always a valid offset, so the query adds
  // no "offset not valid" error to the daemon's log on every call.
  NetworkBody probe;
  probe.network = 0;
  if (int rc = g_session.send_request(HB_GET_ADAPTER_STATE, 0, encode_body(probe, kHostOrder))) return rc;
  ReceivedRecord r;
  std::int32_t reason = 0;
  // The answer to the query comes after any refusal of the request; wait for it so
  // that it is not taken for the answer of a later call.
  int rc = g_session.await_reply(HB_ADAPTER_STATE, {kind, HB_GET_ADAPTER_STATE}, false, r, reason);
  if (rc) return rc;
  // The wait itself succeeded here, so the reason alone tells whether the request was refused.
  return reason ? refusal_errno(reason) : 0;
}

int fetch_configuration() {
  ReceivedRecord r;
  if (int rc = transact(HB_GET_CONFIG_INFO, 0, {}, HB_CONFIGURATION_INFO, r)) return rc;
  auto config = std::make_unique<Hb_Configuration>();
  // Decoded into a separate object first, so a malformed reply leaves the cache as it was.
  if (decode_configuration(r.body.data(), r.body.size(), kHostOrder, *config) != ConfigError::kNone) return HB_EDAEMON;
  g_cache.load(*config);
  return 0;
}

// The connection, made (with the configuration fetched) when there is none yet.
int ensure_session() {
  // Comes before the state is looked at, since a forked child must not go on with its parent's
  // connection. When no session is left, the cached configuration is dropped with it.
  g_session.forget_if_forked();
  if (g_session.state() == HbSession::State::kNone) g_cache.clear();
  switch (g_session.state()) {
    case HbSession::State::kConnected:
      return 0;
    // A dead session is not replaced here; callers get HB_EDIED for as long as the state stays
    // kDead.
    case HbSession::State::kDead:
      return HB_EDIED;
    case HbSession::State::kNone:
      break;
  }
  if (int rc = g_session.connect(server_socket_path_from_environment(), reply_timeout_ms())) return rc;
  if (int rc = fetch_configuration()) {
    // Other failures, such as a reply that cannot be decoded, keep the connection open. The cache
    // is then still unloaded, and the next ensure_config asks again over the same connection.
    if (rc != HB_EDIED && rc != HB_ETIMEOUT) return rc;
    // The daemon went before it answered: not reachable yet, try again later.
    g_session.close();
    return rc == HB_EDIED ? HB_ENOTREACHABLE : rc;
  }
  return 0;
}

// The configuration, fetching it when this process has none.
int ensure_config() {
  g_session.forget_if_forked();
  if (g_session.state() == HbSession::State::kNone) g_cache.clear();
  // Tested before ensure_session, so a loaded configuration still answers questions after the
  // daemon has died.
  if (g_cache.loaded()) return 0;
  if (int rc = ensure_session()) return rc;
  // ensure_session fetches only when it makes a new connection. With an older connection whose
  // first fetch failed, the cache can still be empty here.
  return g_cache.loaded() ? 0 : fetch_configuration();
}

// Declares the guard in the calling function's own scope, so the lock lasts until that function
// returns. std::mutex is not recursive: a function using this must not call another that does.
#define HB_LOCKED std::lock_guard<std::mutex> guard(g_lock)

// The cursor is the index of the next item. For nodes 1, 3 and 7 this returns 1 and sets the
// cursor to 1. An empty list leaves it at 0 with HB_ENONE.
Hb_Rc walk_first(const std::vector<int>& items, Hb_Cursor* cursor, int& out) {
  if (!cursor) return fail(HB_EINVAL);
  *cursor = 0;
  if (items.empty()) return fail(HB_ENONE);
  out = items[0];
  *cursor = 1;
  return Hb_Success;
}

// Continuing with nodes 1, 3 and 7, cursor 1 gives 3, cursor 2 gives 7, and cursor 3 gives
// HB_ENONE and stays at 3, so repeated calls at the end keep the same answer. The index applies to
// the list as it stands at this call.
Hb_Rc walk_next(const std::vector<int>& items, Hb_Cursor* cursor, int& out) {
  if (!cursor || *cursor < 0) return fail(HB_EINVAL);
  if (static_cast<std::size_t>(*cursor) >= items.size()) return fail(HB_ENONE);
  out = items[static_cast<std::size_t>(*cursor)];
  ++*cursor;
  return Hb_Success;
}

// Looks at no more than 32 bytes. A length of 32 means no terminator was found, so 31 characters
// are the longest name that still fits a 32-byte field with its null.
bool valid_name(const char* name) {
  if (!name) return false;
  std::size_t n = strnlen(name, 32);
  return n >= 1 && n <= 31;
}

}  // namespace

int hb_get_errno() { return g_errno; }

Hb_Rc hb_get_my_node_number(Hb_Node_Number* node) {
  HB_LOCKED;
  if (!node) return fail(HB_EINVAL);
  if (int rc = ensure_session()) return fail(rc);
  // The daemon may not have known the local node when the configuration was fetched, so it is
  // asked once more before the call gives up.
  if (g_cache.local_node_number() < 0)
    if (int rc = fetch_configuration()) return fail(rc);
  if (g_cache.local_node_number() < 0) return fail(HB_ENOTREACHABLE);
  *node = static_cast<Hb_Node_Number>(g_cache.local_node_number());
  return Hb_Success;
}

// The count is written only on success, so a caller's variable is unchanged after a failure.
Hb_Rc hb_get_number_of_configured_nodes(int* count) {
  HB_LOCKED;
  if (!count) return fail(HB_EINVAL);
  if (int rc = ensure_config()) return fail(rc);
  *count = static_cast<int>(g_cache.nodes().size());
  return Hb_Success;
}

Hb_Rc hb_get_first_configured_node_number(Hb_Node_Number* node, Hb_Cursor* cursor) {
  HB_LOCKED;
  if (!node) return fail(HB_EINVAL);
  if (int rc = ensure_config()) return fail(rc);
  int v = 0;
  // walk_first has already set the error number, so it is not set a second time here.
  if (walk_first(g_cache.nodes(), cursor, v) != Hb_Success) return Hb_Failure;
  *node = static_cast<Hb_Node_Number>(v);
  return Hb_Success;
}

Hb_Rc hb_get_next_configured_node_number(Hb_Node_Number* node, Hb_Cursor* cursor) {
  HB_LOCKED;
  if (!node) return fail(HB_EINVAL);
  if (int rc = ensure_config()) return fail(rc);
  int v = 0;
  if (walk_next(g_cache.nodes(), cursor, v) != Hb_Success) return Hb_Failure;
  *node = static_cast<Hb_Node_Number>(v);
  return Hb_Success;
}

Hb_Rc hb_get_number_of_configured_networks(int* count) {
  HB_LOCKED;
  if (!count) return fail(HB_EINVAL);
  if (int rc = ensure_config()) return fail(rc);
  *count = static_cast<int>(g_cache.networks().size());
  return Hb_Success;
}

Hb_Rc hb_get_first_configured_network_number(Hb_Network_Number* network, Hb_Cursor* cursor) {
  HB_LOCKED;
  if (!network) return fail(HB_EINVAL);
  if (int rc = ensure_config()) return fail(rc);
  int v = 0;
  if (walk_first(g_cache.networks(), cursor, v) != Hb_Success) return Hb_Failure;
  *network = static_cast<Hb_Network_Number>(v);
  return Hb_Success;
}

Hb_Rc hb_get_next_configured_network_number(Hb_Network_Number* network, Hb_Cursor* cursor) {
  HB_LOCKED;
  if (!network) return fail(HB_EINVAL);
  if (int rc = ensure_config()) return fail(rc);
  int v = 0;
  if (walk_next(g_cache.networks(), cursor, v) != Hb_Success) return Hb_Failure;
  *network = static_cast<Hb_Network_Number>(v);
  return Hb_Success;
}

Hb_Rc hb_get_number_of_configured_adapters(int* count) {
  HB_LOCKED;
  if (!count) return fail(HB_EINVAL);
  if (int rc = ensure_config()) return fail(rc);
  *count = static_cast<int>(g_cache.adapter_count());
  return Hb_Success;
}

Hb_Rc hb_get_number_of_configured_adapters_in_node(Hb_Node_Number node, int* count) {
  HB_LOCKED;
  if (!count || node < 0 || node >= HB_MAX_NODES) return fail(HB_EINVAL);
  if (int rc = ensure_config()) return fail(rc);
  int n = g_cache.adapters_in_node(node);
  // A node without configured adapters is reported as not found, not as a count of 0.
  if (n == 0) return fail(HB_ENOTFOUND);
  *count = n;
  return Hb_Success;
}

namespace {

// Shared by the two calls below, which hold the lock already. The range check on network also
// ensures that adapters_in_network does not return null.
Hb_Rc adapter_walk(Hb_Network_Number network, Hb_Adapter_Number* adapter, Hb_Cursor* cursor, bool first) {
  if (!adapter || !cursor || network < 0 || network >= HB_MAX_NETWORKS) return fail(HB_EINVAL);
  if (int rc = ensure_config()) return fail(rc);
  const std::vector<std::uint32_t>* list = g_cache.adapters_in_network(network);
  // Reset before the negative test, so a first call may pass a cursor that holds any value.
  if (first) *cursor = 0;
  if (*cursor < 0) return fail(HB_EINVAL);
  if (static_cast<std::size_t>(*cursor) >= list->size()) return fail(HB_ENONE);
  *adapter = (*list)[static_cast<std::size_t>(*cursor)];
  ++*cursor;
  return Hb_Success;
}

}  // namespace

Hb_Rc hb_get_first_configured_adapter_in_network(Hb_Network_Number network, Hb_Adapter_Number* adapter,
                                                  Hb_Cursor* cursor) {
  HB_LOCKED;
  return adapter_walk(network, adapter, cursor, true);
}

Hb_Rc hb_get_next_configured_adapter_in_network(Hb_Network_Number network, Hb_Adapter_Number* adapter,
                                                 Hb_Cursor* cursor) {
  HB_LOCKED;
  return adapter_walk(network, adapter, cursor, false);
}

Hb_Rc hb_get_adapter_address_by_number(Hb_Adapter_Number adapter, Hb_IP_address* address) {
  HB_LOCKED;
  if (!address) return fail(HB_EINVAL);
  if (int rc = ensure_config()) return fail(rc);
  const Hb_Adapter* a = g_cache.adapter(adapter);
  if (!a) return fail(HB_ENOTFOUND);
  *address = a->Hb_ip_address;
  return Hb_Success;
}

Hb_Rc hb_get_adapter_type_by_number(Hb_Adapter_Number adapter, char type[16]) {
  HB_LOCKED;
  if (!type) return fail(HB_EINVAL);
  if (int rc = ensure_config()) return fail(rc);
  const Hb_Adapter* a = g_cache.adapter(adapter);
  if (!a) return fail(HB_ENOTFOUND);
  std::memcpy(type, a->Hb_adapter_type, 16);
  // The cache terminates network names and types but leaves adapter types as they came, so the end
  // is forced here.
  type[15] = '\0';
  return Hb_Success;
}

Hb_Rc hb_get_node_number_by_adapter_number(Hb_Adapter_Number adapter, Hb_Node_Number* node) {
  HB_LOCKED;
  if (!node) return fail(HB_EINVAL);
  if (int rc = ensure_config()) return fail(rc);
  // Any number could be divided, so it is first checked that such an adapter is configured. Number
  // 101 with 48 networks then gives node 2.
  if (!g_cache.adapter(adapter)) return fail(HB_ENOTFOUND);
  *node = static_cast<Hb_Node_Number>(adapter / HB_MAX_NETWORKS);
  return Hb_Success;
}

Hb_Rc hb_get_network_name_by_number(Hb_Network_Number network, char name[48]) {
  HB_LOCKED;
  if (!name || network < 0 || network >= HB_MAX_NETWORKS) return fail(HB_EINVAL);
  if (int rc = ensure_config()) return fail(rc);
  // An offset can be in range and still have no name; such a network counts as not configured.
  if (!g_cache.network_configured(network)) return fail(HB_ENOTFOUND);
  // Needs no terminator of its own, because ConfigCache::load ended the string.
  std::memcpy(name, g_cache.network(network)->Hb_network_name, 48);
  return Hb_Success;
}

Hb_Rc hb_get_network_type_by_number(Hb_Network_Number network, char type[16]) {
  HB_LOCKED;
  if (!type || network < 0 || network >= HB_MAX_NETWORKS) return fail(HB_EINVAL);
  if (int rc = ensure_config()) return fail(rc);
  if (!g_cache.network_configured(network)) return fail(HB_ENOTFOUND);
  std::memcpy(type, g_cache.network(network)->Hb_network_type, 16);
  return Hb_Success;
}

// Asks the daemon each time and does not use the cached configuration. The network number goes out
// unchecked; the daemon's HB_NO_SUCH_NETWORK answer is what becomes HB_EINVAL.
Hb_Rc hb_get_adapter_state(Hb_Network_Number network, Hb_Adapter_state* state) {
  HB_LOCKED;
  if (!state) return fail(HB_EINVAL);
  if (int rc = ensure_session()) return fail(rc);
  NetworkBody b;
  b.network = network;
  ReceivedRecord r;
  if (int rc = transact(HB_GET_ADAPTER_STATE, 0, encode_body(b, kHostOrder), HB_ADAPTER_STATE, r)) return fail(rc);
  if (r.header.value == HB_NO_SUCH_NETWORK) return fail(HB_EINVAL);
  if (r.header.value != HB_REQUEST_SUCCESSFUL) return fail(HB_ENOTFOUND);
  // The state is the body's single word, while the header's value only says whether the request
  // succeeded.
  std::int32_t v = 0;
  if (!decode_word_body(r.body.data(), r.body.size(), kHostOrder, v)) return fail(HB_EDAEMON);
  *state = static_cast<Hb_Adapter_state>(v);
  return Hb_Success;
}

Hb_Rc hb_get_route(Hb_Node_Number node, Hb_IP_address hops[11], int* count) {
  HB_LOCKED;
  if (!hops || !count || node < 0 || node >= HB_MAX_NODES) return fail(HB_EINVAL);
  if (int rc = ensure_session()) return fail(rc);
  ReceivedRecord r;
  // The node number travels in the argument where other requests pass 0, and the body is empty.
  if (int rc = transact(HB_GET_ROUTE, node, {}, HB_ROUTE, r)) return fail(rc);
  // Cleared before the reply is judged, so an empty or malformed route leaves zeros and not old
  // hops. The caller's array must have room for kMaxRouteHops entries, since all of them are
  // written.
  std::memset(hops, 0, sizeof(Hb_IP_address) * kMaxRouteHops);
  *count = 0;
  // The header's value is the number of hops. Zero or less is a successful answer with no route.
  if (r.header.value <= 0) return Hb_Success;
  client_route_record route;
  // The upper bound keeps the count given to the caller within the array.
  if (r.header.value > kMaxRouteHops || !decode_route(r.body.data(), r.body.size(), route)) return fail(HB_EDAEMON);
  for (int i = 0; i < kMaxRouteHops; ++i) hops[i] = route.hop[i];
  *count = r.header.value;
  return Hb_Success;
}

Hb_Rc hb_discard_stale_messages(int on) {
  HB_LOCKED;
  if (int rc = ensure_session()) return fail(rc);
  // Any non-zero value switches discarding on. Waiting for confirmation lets a refusal come back
  // from this call.
  if (int rc = request_confirmed(on ? HB_DISCARD_STALE_MESSAGES : HB_DONT_DISCARD_STALE_MESSAGES, 0, {})) return fail(rc);
  return Hb_Success;
}

Hb_Rc hb_simulate_death(int seconds) {
  HB_LOCKED;
  // -1, 0 and positive values go to the daemon unchanged; anything lower is refused before a
  // connection is made.
  if (seconds < -1) return fail(HB_EINVAL);
  if (int rc = ensure_session()) return fail(rc);
  IntBody b;
  b.value = seconds;
  if (int rc = request_confirmed(HB_SIMULATE_DEATH, 0, encode_body(b, kHostOrder))) return fail(rc);
  return Hb_Success;
}

// Resets the group to its default state. Only the caller's memory is touched, so no lock is taken.
Hb_Rc hb_empty_subscription_group(Hb_Subscription_Group* group) {
  if (!group) return fail(HB_EINVAL);
  *group = Hb_Subscription_Group{};
  return Hb_Success;
}

Hb_Rc hb_add_all_nodes_to_subscription_group(Hb_Subscription_Group* group) {
  HB_LOCKED;
  if (!group) return fail(HB_EINVAL);
  group->Hb_subscription_type = Hb_All_Nodes_Subscription;
  g_session.forget_if_forked();
  // Does not connect or fetch. Without a loaded configuration only the subscription type is set,
  // and the call still succeeds.
  if (g_cache.loaded())
    for (int node : g_cache.nodes()) subscription_add_member(*group, node);
  return Hb_Success;
}

Hb_Rc hb_add_node_to_subscription_group(Hb_Subscription_Group* group, Hb_Node_Number node) {
  if (!group || node < 0 || node >= HB_MAX_NODES) return fail(HB_EINVAL);
  // The group has a single type field, so the last add call decides the type.
  group->Hb_subscription_type = Hb_Node_Subscription;
  subscription_add_member(*group, node);
  return Hb_Success;
}

Hb_Rc hb_add_all_adapters_to_subscription_group(Hb_Subscription_Group* group) {
  if (!group) return fail(HB_EINVAL);
  group->Hb_subscription_type = Hb_All_Adapters_Subscription;
  return Hb_Success;
}

Hb_Rc hb_add_adapter_to_subscription_group(Hb_Subscription_Group* group, Hb_Adapter_Number adapter) {
  if (!group || adapter >= static_cast<Hb_Adapter_Number>(HB_MAX_ADAPTERS)) return fail(HB_EINVAL);
  group->Hb_subscription_type = Hb_Adapter_Subscription;
  subscription_add_member(*group, static_cast<long>(adapter));
  return Hb_Success;
}

Hb_Rc hb_add_network_to_subscription_group(Hb_Subscription_Group* group, Hb_Network_Number network) {
  HB_LOCKED;
  if (!group || network < 0 || network >= HB_MAX_NETWORKS) return fail(HB_EINVAL);
  if (int rc = ensure_config()) return fail(rc);
  const std::vector<std::uint32_t>* adapters = g_cache.adapters_in_network(network);
  // The network must have both a name and at least one adapter. The group is changed only after
  // these checks.
  if (!g_cache.network_configured(network) || adapters->empty()) return fail(HB_ENOTFOUND);
  group->Hb_subscription_type = Hb_Network_Subscription;
  // Adds the adapters the cache lists at this moment; a later configuration does not alter the
  // group.
  for (std::uint32_t a : *adapters) subscription_add_member(*group, static_cast<long>(a));
  return Hb_Success;
}

Hb_Rc hb_subscribe(const char* name, Hb_Subscription_Group* group, int events) {
  HB_LOCKED;
  constexpr int kKnownEvents = Hb_All_Events | Hb_Config_Update;
  // Refuses an empty event mask and any bit outside the known set, so the daemon is not asked for
  // events this library does not know.
  if (!valid_name(name) || !group || events == 0 || (events & ~kKnownEvents)) return fail(HB_EINVAL);
  if (int rc = ensure_session()) return fail(rc);
  // Clearing the whole field removes the rest of a longer earlier name and guarantees the
  // terminator after strncpy.
  std::memset(group->Hb_name, 0, sizeof group->Hb_name);
  std::strncpy(group->Hb_name, name, sizeof group->Hb_name - 1);
  group->Hb_events = events;
  // The type is adjusted on a copy, so the caller's group stays Hb_Empty_Subscription after the
  // call.
  auto wire = std::make_unique<Hb_Subscription_Group>(*group);
  // The daemon keeps nothing for an empty group; an emptied group that asks for
  // other instances means every peer of another instance.
  if (wire->Hb_subscription_type == Hb_Empty_Subscription && (events & Hb_Diff_Inst_Num_Event))
    wire->Hb_subscription_type = Hb_Diff_Inst_Num_Subscription;
  // Sized beforehand because the encoder writes through a bare pointer.
  std::vector<std::uint8_t> body(kSubscriptionRecordSize);
  encode_subscription_group(*wire, kHostOrder, body.data());
  if (int rc = request_confirmed(HB_SUBSCRIBE, 0, body)) return fail(rc);
  return Hb_Success;
}

Hb_Rc hb_unsubscribe(const char* name) {
  HB_LOCKED;
  if (!valid_name(name)) return fail(HB_EINVAL);
  if (int rc = ensure_session()) return fail(rc);
  SubscriptionNameBody b;
  std::strncpy(b.name, name, sizeof b.name - 1);
  if (int rc = request_confirmed(HB_UNSUBSCRIBE, 0, encode_body(b, kHostOrder))) return fail(rc);
  return Hb_Success;
}

// Gives the session's epoll descriptor, which a caller can itself put into poll or select and then
// fetch events with hb_get_event_message.
Hb_Rc hb_get_socket_descriptor(int* fd) {
  HB_LOCKED;
  if (!fd) return fail(HB_EINVAL);
  if (int rc = ensure_session()) return fail(rc);
  *fd = g_session.epoll_fd();
  return Hb_Success;
}

Hb_Rc hb_get_event_message(int flags, int* event, char name[32], Hb_Group* group, Hb_Seq_Num* sequence) {
  HB_LOCKED;
  if (!event || !name || !group || !sequence) return fail(HB_EINVAL);
  g_session.forget_if_forked();
  // This call does not connect by itself; a session must already have been opened by an earlier
  // call.
  if (g_session.state() == HbSession::State::kNone) return fail(HB_ENOTREACHABLE);
  for (;;) {
    ReceivedRecord r;
    if (int rc = g_session.next_event((flags & HB_EVENT_NOWAIT) == 0, r)) return fail(rc);
    // The new configuration is loaded before the event is returned, so look-ups made after it see
    // the new state. If the body does not decode, the old configuration stays and the event is
    // still delivered.
    if (r.header.kind == HB_CONFIGURATION_UPDATE) {
      auto config = std::make_unique<Hb_Configuration>();
      if (decode_configuration(r.body.data(), r.body.size(), kHostOrder, *config) == ConfigError::kNone)
        g_cache.load(*config);
    }
    // The caller's event, name and group are written directly and may be overwritten by a record
    // that is then skipped; they are meaningful only on Hb_Success.
    if (!translate_notification(r, g_cache, *event, name, *group)) continue;  // a body it cannot hold
    *sequence = r.header.notification_sequence_no;
    return Hb_Success;
  }
}

Hb_Rc hb_client_heartbeat(Hb_Seq_Num sequence) {
  HB_LOCKED;
  if (int rc = ensure_session()) return fail(rc);
  SeqBody b;
  b.sequence = sequence;
  // Sent without confirmation, so success means only that the request went out.
  if (int rc = g_session.send_request(HB_CLIENT_HEARTBEAT, 0, encode_body(b, kHostOrder))) return fail(rc);
  return Hb_Success;
}

Hb_Rc hb_get_group_status(Hb_Group* group, Hb_Group_Status* status) {
  if (!group || !status) return fail(HB_EINVAL);
  *status = group->Hb_group_status;
  return Hb_Success;
}

Hb_Rc hb_get_FFDC_id(Hb_Group* group, Hb_FFDC_Id* id) {
  if (!group || !id) return fail(HB_EINVAL);
  // An empty id means the notification carried none, so id is left unwritten.
  if (group->Hb_ffdc_id[0] == '\0') return fail(HB_ENONE);
  std::memcpy(*id, group->Hb_ffdc_id, sizeof(Hb_FFDC_Id));
  return Hb_Success;
}

Hb_Rc hb_get_different_instance_sender(Hb_Group* group, Hb_Diff_Instance_Info* info) {
  if (!group || !info) return fail(HB_EINVAL);
  // Hb_diff_instance is filled only for this group type.
  if (group->Hb_group_type != Hb_Diff_Instance_Type) return fail(HB_ENONE);
  *info = group->Hb_diff_instance;
  return Hb_Success;
}

// The position lives in the group, so one group supports one walk at a time, and node and adapter
// walks share the same cursor.
Hb_Rc hb_get_first_node(Hb_Group* group, Hb_Node_Number* node) {
  if (!group || !node) return fail(HB_EINVAL);
  group->Hb_cursor = 0;
  return hb_get_next_node(group, node);
}

Hb_Rc hb_get_next_node(Hb_Group* group, Hb_Node_Number* node) {
  if (!group || !node) return fail(HB_EINVAL);
  // The cursor is tested against the array size as well as the member count, so a wrong count in
  // the group cannot lead past the array. A configuration update gives a node group without
  // members and ends here at once.
  if (group->Hb_group_type != Hb_Node_Group || group->Hb_cursor < 0 || group->Hb_cursor >= group->Hb_num_members ||
      group->Hb_cursor >= HB_MAX_NODES)
    return fail(HB_ENONE);
  *node = group->Hb_nodes[group->Hb_cursor++];
  return Hb_Success;
}

Hb_Rc hb_get_first_adapter(Hb_Group* group, Hb_Adapter_Identifier* id) {
  if (!group || !id) return fail(HB_EINVAL);
  group->Hb_cursor = 0;
  return hb_get_next_adapter(group, id);
}

Hb_Rc hb_get_next_adapter(Hb_Group* group, Hb_Adapter_Identifier* id) {
  if (!group || !id) return fail(HB_EINVAL);
  // Calling this on a node group gives HB_ENONE, the same answer as at the end of the list.
  if (group->Hb_group_type != Hb_Adapter_Group || group->Hb_cursor < 0 ||
      group->Hb_cursor >= group->Hb_num_members || group->Hb_cursor >= kMaxGroupMembers)
    return fail(HB_ENONE);
  *id = group->Hb_adapters[group->Hb_cursor++];
  return Hb_Success;
}

// A null identifier gives -1.
std::int64_t hb_adapter_incarnation(const Hb_Adapter_Identifier* id) { return id ? id->Hb_incarnation : -1; }

int hb_has_adapter_died_because_removed(const Hb_Adapter_Identifier* id) {
  return id && id->Hb_died_because_removed ? 1 : 0;
}

void hb_close() {
  HB_LOCKED;
  // Session and cache go together under one lock, so the next configuration call cannot answer
  // from data of the closed connection.
  g_session.close();
  g_cache.clear();
}
