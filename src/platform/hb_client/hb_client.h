// libhb_client: the heartbeat client of the topology daemon pulsard.
//
// A process talks to the local topology daemon over its client socket: it reads the
// daemon's configuration, subscribes to node and adapter membership events and takes
// them one by one, acknowledges the node events the daemon wants acknowledged, and
// asks for a few services (stale-message discarding, simulated death). The library
// speaks the daemon's local client protocol (proto/hb_client); it uses no thread
// and no callback: every call returns after at most one request and its answer, and
// waiting for events is the caller's loop over the descriptor of
// hb_get_socket_descriptor.
//
// Every call returns Hb_Success (2) or Hb_Failure (3); after a failure hb_get_errno()
// gives the reason (HB_E* below). Calls are meant for one thread; they are
// serialised by a lock, so a stray call from another thread waits rather than
// corrupting the connection.
//
// Decisions taken for this library (the callers leave them open):
// - The socket path is HB_SERVER_SOCKET (default "/var/ha/soc/pulsar/server_socket"),
//   followed by "." and HA_DOMAIN_NAME (else HA_SYSPAR_NAME) when one is set, read
//   from the environment at each connection attempt.
// - The connection is made by the first call that needs the daemon, and fetches the
//   configuration at once. Until a connection is made every such call fails with
//   HB_ENOTREACHABLE (15) and the next call tries again; a connection that was made
//   and then lost fails every later call with HB_EDIED (16): subscriptions do not
//   survive a lost connection, so the library does not pretend to carry on.
// - hb_get_my_node_number fails with HB_ENOTREACHABLE while the daemon does not know
//   its node number yet (it answers 0xFFFF), so that a caller waiting for the daemon
//   keeps waiting.
// - Replies are awaited for "HB_CLIENT_TIMEOUT" seconds (default 10, 1 to 3600);
//   then the call fails with HB_ETIMEOUT (2).
// - Requests without an answer of their own (subscribe, unsubscribe, simulated death,
//   stale-message discarding) are followed by an adapter-state query for network 48,
//   whose answer shows that the daemon took the request; a refusal that comes first
//   (HB_REQUEST_REFUSED) fails the call: HB_ENOTPERMITTED for a state change asked by
//   a process that is not root, HB_ELIMIT for a subscription beyond the daemon's
//   limits, HB_EDAEMON for anything else.
// - The descriptor of hb_get_socket_descriptor is an epoll descriptor over the
//   connection and an internal event counter: it is readable while an event waits,
//   whether still in the socket or already read ahead by a call that awaited a reply,
//   and once the connection has ended (then hb_get_event_message fails with 16).
// - Configured networks are the network offsets whose name is not empty; configured
//   nodes the node numbers that have at least one adapter; the adapters of a network
//   are those whose adapter number modulo 48 is the network's offset, in the daemon's
//   order. Cursors are an Hb_Cursor the first call sets and the next call advances.
//   A first or next call that finds nothing fails with HB_ENONE (1).
// - The configuration that the walks read is the one fetched at connection, replaced
//   by each configuration update when hb_get_event_message hands that update over
//   (not when it arrives), so the walks match the events already taken.
// - Adapter events name each adapter by the number the configuration gives its
//   address (0xFFFFFFFF for an address the configuration does not know). The
//   incarnation is the instance word without bit 27; bit 27 set in a death event is
//   the died-because-removed flag.
// - A subscription group that was only emptied and is subscribed with the
//   different-instance event goes out as a different-instance subscription.
// - First-failure ids arrive as events of the group name "Hb_FFDC_Group" (event 0);
//   configuration updates as "Hb_Config_Group" with Hb_Config_Update.
// - After fork() the child does not use its parent's connection: its first call
//   starts afresh with a connection of its own.
// - hb_get_event_message's first argument: 0 waits for an event; HB_EVENT_NOWAIT
//   fails with HB_ENONE at once when none is there.
#pragma once

#include <cstdint>

#include "proto/hb_client/client_kinds.h"
#include "proto/hb_client/diff_instance_record.h"
#include "proto/hb_client/subscription_record.h"
#include "hb_common/types/config_array.h"
#include "hb_common/types/gsid_array.h"
#include "hb_common/types/hb_basic_types.h"

typedef std::int16_t Hb_Node_Number;
typedef std::int16_t Hb_Network_Number;
typedef std::uint32_t Hb_Incarnation;
typedef std::uint32_t Hb_IP_address;  // as held: network order
typedef char Hb_FFDC_Id[43];
typedef int Hb_Cursor;

// Error numbers of hb_get_errno().
enum {
  HB_ENONE = 1,            // nothing (more) to walk, or no such id in the event
  HB_ETIMEOUT = 2,         // the daemon did not answer in time
  HB_EINVAL = 3,           // an argument is not valid
  HB_ENOTFOUND = 4,        // the configuration has no such node, network or adapter
  HB_EDAEMON = 10,         // the daemon's answer cannot be used, or it refused the request
  HB_ESOCKET = 13,         // no socket could be made
  HB_ENOTREACHABLE = 15,   // the daemon cannot be reached (yet)
  HB_EDIED = 16,           // the daemon closed the connection
  HB_ENOTPERMITTED = 17,   // the daemon refused: only root may change its state
  HB_ELIMIT = 18,          // the daemon refused: a limit of subscriptions was reached
};

inline constexpr int HB_EVENT_NOWAIT = 1;
inline constexpr Hb_Adapter_Number HB_UNKNOWN_ADAPTER = 0xFFFFFFFF;

enum Hb_Group_Type : std::int32_t { Hb_Node_Group = 0, Hb_Adapter_Group = 1, Hb_Diff_Instance_Type = 2 };

struct Hb_Adapter_Identifier {
  Hb_Adapter_Number Hb_adapter_number;
  Hb_Incarnation Hb_incarnation;
  int Hb_died_because_removed;
};

// One event's group, filled by hb_get_event_message and read through the hb_get_*
// accessors.
struct Hb_Group {
  Hb_Group_Type Hb_group_type;
  int Hb_cursor;
  int Hb_events;
  Hb_Group_Status Hb_group_status;
  Hb_FFDC_Id Hb_ffdc_id;
  int Hb_num_members;
  Hb_Node_Number Hb_nodes[HB_MAX_NODES];
  Hb_Adapter_Identifier Hb_adapters[kMaxGroupMembers];
  Hb_Diff_Instance_Info Hb_diff_instance;
};

// The reason of the calling thread's last failure.
int hb_get_errno();

// --- The daemon and its configuration -----------------------------------------------
Hb_Rc hb_get_my_node_number(Hb_Node_Number* node);
Hb_Rc hb_get_number_of_configured_nodes(int* count);
Hb_Rc hb_get_first_configured_node_number(Hb_Node_Number* node, Hb_Cursor* cursor);
Hb_Rc hb_get_next_configured_node_number(Hb_Node_Number* node, Hb_Cursor* cursor);
Hb_Rc hb_get_number_of_configured_networks(int* count);
Hb_Rc hb_get_first_configured_network_number(Hb_Network_Number* network, Hb_Cursor* cursor);
Hb_Rc hb_get_next_configured_network_number(Hb_Network_Number* network, Hb_Cursor* cursor);
Hb_Rc hb_get_number_of_configured_adapters(int* count);
Hb_Rc hb_get_number_of_configured_adapters_in_node(Hb_Node_Number node, int* count);
Hb_Rc hb_get_first_configured_adapter_in_network(Hb_Network_Number network, Hb_Adapter_Number* adapter,
                                                  Hb_Cursor* cursor);
Hb_Rc hb_get_next_configured_adapter_in_network(Hb_Network_Number network, Hb_Adapter_Number* adapter,
                                                 Hb_Cursor* cursor);
Hb_Rc hb_get_adapter_address_by_number(Hb_Adapter_Number adapter, Hb_IP_address* address);
// The adapter's interface name (16 characters with the terminating NUL).
Hb_Rc hb_get_adapter_type_by_number(Hb_Adapter_Number adapter, char type[16]);
Hb_Rc hb_get_node_number_by_adapter_number(Hb_Adapter_Number adapter, Hb_Node_Number* node);
Hb_Rc hb_get_network_name_by_number(Hb_Network_Number network, char name[48]);
Hb_Rc hb_get_network_type_by_number(Hb_Network_Number network, char type[16]);
// The state of the local adapter of a network (a query of the daemon).
Hb_Rc hb_get_adapter_state(Hb_Network_Number network, Hb_Adapter_state* state);
// A route from this node to node: up to 11 hop addresses and their count (0 when
// the node cannot be reached).
Hb_Rc hb_get_route(Hb_Node_Number node, Hb_IP_address hops[11], int* count);

// --- Services (root only: the daemon refuses them to other users) --------------------
// 1 discards stale messages, 0 accepts them again.
Hb_Rc hb_discard_stale_messages(int on);
// Tells the daemon this node was down for seconds (it then simulates the node's death
// for what is left of its period), or with -1 that no simulation is wanted. Either way
// this process becomes a critical client: it must acknowledge node events in time
// with hb_client_heartbeat, and its exit may halt the node.
Hb_Rc hb_simulate_death(int seconds);

// --- Subscriptions ---------------------------------------------------------------------
// Empties a group for reuse (type Hb_Empty_Subscription, no members).
Hb_Rc hb_empty_subscription_group(Hb_Subscription_Group* group);
// Every configured node (all-nodes subscription).
Hb_Rc hb_add_all_nodes_to_subscription_group(Hb_Subscription_Group* group);
// One node (node subscription).
Hb_Rc hb_add_node_to_subscription_group(Hb_Subscription_Group* group, Hb_Node_Number node);
// Every adapter (all-adapters subscription).
Hb_Rc hb_add_all_adapters_to_subscription_group(Hb_Subscription_Group* group);
// One adapter by number (adapter subscription).
Hb_Rc hb_add_adapter_to_subscription_group(Hb_Subscription_Group* group, Hb_Adapter_Number adapter);
// One whole network (network subscription); the network must be configured.
Hb_Rc hb_add_network_to_subscription_group(Hb_Subscription_Group* group, Hb_Network_Number network);
// Subscribes the group under name (1 to 31 characters, unique in this process; an
// existing subscription of that name is replaced) for the events (Hb_Events bits).
Hb_Rc hb_subscribe(const char* name, Hb_Subscription_Group* group, int events);
Hb_Rc hb_unsubscribe(const char* name);

// --- Events ----------------------------------------------------------------------------
// A descriptor that is readable while an event waits (see above); it stays the same
// for the life of the connection.
Hb_Rc hb_get_socket_descriptor(int* fd);
// Takes one event: its kind (Hb_Events value), the subscription or group name it
// belongs to (32 characters with the NUL), its group, and a sequence number that is
// not 0 when the daemon wants it acknowledged.
Hb_Rc hb_get_event_message(int flags, int* event, char name[32], Hb_Group* group, Hb_Seq_Num* sequence);
// Acknowledges an event's sequence number to the daemon.
Hb_Rc hb_client_heartbeat(Hb_Seq_Num sequence);

// --- The event's group -----------------------------------------------------------------
Hb_Rc hb_get_group_status(Hb_Group* group, Hb_Group_Status* status);
// The event's first-failure id; HB_ENONE when it carries none.
Hb_Rc hb_get_FFDC_id(Hb_Group* group, Hb_FFDC_Id* id);
Hb_Rc hb_get_different_instance_sender(Hb_Group* group, Hb_Diff_Instance_Info* info);
Hb_Rc hb_get_first_node(Hb_Group* group, Hb_Node_Number* node);
Hb_Rc hb_get_next_node(Hb_Group* group, Hb_Node_Number* node);
Hb_Rc hb_get_first_adapter(Hb_Group* group, Hb_Adapter_Identifier* id);
Hb_Rc hb_get_next_adapter(Hb_Group* group, Hb_Adapter_Identifier* id);
// The adapter's incarnation, -1 when the identifier names none.
std::int64_t hb_adapter_incarnation(const Hb_Adapter_Identifier* id);
// 1 when the adapter died because a configuration change removed it, else 0.
int hb_has_adapter_died_because_removed(const Hb_Adapter_Identifier* id);

// Closes the connection and forgets every subscription and waiting event; the next
// call that needs the daemon connects anew.
void hb_close();
