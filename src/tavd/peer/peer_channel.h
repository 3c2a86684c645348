// The channel to the monitoring daemons of other nodes: the reliable-messaging
// library (libkz_prm) for the peer domain, its port reserved at start, the send
// pass that hands queued send blocks to it, the receive path that authenticates,
// reassembles, converts and dispatches peer messages, and the library's
// completions. Main thread; the library calls back only from inside its calls.
//
// Authentication. The peer domain's messaging runs only with the domain key of
// the reliable-messaging library (KZ_PRM_KEY_FILE; when unset, "kz_prm.key" in
// the configuration directory is used if it is there): every datagram carries
// the sending node and a mac with the key, and the library refuses any other.
// A message is then taken only from a node of the peer-domain table that is up,
// as that node: its commands act for identities that node may vouch for (see
// tavd/peercmd). Without a key the channel is not started (the daemon logs why
// and serves local clients only); option -N does not switch this off.
//
// Library settings the daemon passes on: KZ_PRM_NODES (node table of the
// monitoring daemons' port), KZ_PRM_LOCAL_NODE (default: this node's number).
#pragma once

#include <cstdint>

#include "proto/tav_peer/reassembly.h"
#include "platform/kz_prm/prm_types.h"

struct log_conn_cb;
struct send_msg_blk;
struct dcfg_entry;
struct cluster_domain;

// Start-up: reserves the "tav" UDP port (0 reserved and *fd its socket; 1 no
// such service, so nothing to reserve: the library takes this node's port from
// the domain's node table; 2 socket failed; 3 port in use; 4 bind failed,
// *error the errno).
int pci_reserve_port(int* fd, int* error);
void pci_data_sink(std::uintptr_t fd);

// Starts the library for the peer domain (own join approved); false when it
// could not be (no domain key): logged, the channel stays closed.
bool pci_init_prm_SR();
bool pci_channel_open();
// Another node joined the daemons' group: the library takes the peer-domain
// node table again now (it reads it only when driven), so that the node's
// datagrams are taken before this daemon has sent it anything.
void pci_peer_node_joined();
// Starts the library for the management domains (nodes are added by the
// management-domain part from the tables of domains 1 and 2). The same domain
// key as the peer domain authenticates every datagram: without one nothing
// starts (logged; never a fallback to unauthenticated messaging, -N or not).
bool pci_open_prm_DM();
bool pci_dm_channel_open();
// The library asks whether the keys of a management-domain node (token) or
// this host's changed: status bit 2 its public key, bit 1 the local private
// key (read again, the key cache started again); -1 when a key could not be
// read, else 0.
int refresh_keys(int token, int* status);

// Queues a finished send block to its node; the next send pass hands it over.
void pci_enqueue_smb(send_msg_blk* b);
// The send pass (once per control-loop pass).
void pci_send_to_node();
// Select callback of the library's descriptor.
void pci_receive(std::uintptr_t);
void prm_callback(PrmResult_t result);
// What the library handed over from a node (its token): checked, reassembled,
// converted and dispatched. pci_receive calls it; so does the fuzz target.
void pci_deliver(int token, tpeer::Bytes datagram);

// What the layers above do with messages and node losses.
typedef void (*peer_handler)(log_conn_cb* session, tpeer::Message& m, std::uint8_t conversion);
void pci_set_handler(std::uint8_t kind, peer_handler handler);
struct pci_hooks_t {
  // A node was lost: every command that waits for it comes to an end.
  void (*peer_recovery)(int domain, std::uint16_t node, int unconfigured) = nullptr;
  // A command block could not be delivered; non-zero when its command was freed.
  int (*no_node_error)(send_msg_blk* b, int unconfigured) = nullptr;
  // A command block of a kind that expects no answer was delivered whole.
  void (*delivered)(send_msg_blk* b) = nullptr;
  // A peer session is being closed (registrations, pending responses, fetches).
  void (*session_closing)(log_conn_cb* s) = nullptr;
  // The node's up or down state for the resource managers.
  void (*node_status)(int domain, std::uint16_t node) = nullptr;
  // Management domains (1, 2): the library's heartbeats found the node
  // reachable at `level` (its state is set), or unreachable (it had been
  // reported up when `reported`); recovery follows the second.
  void (*dm_node_reachable)(int domain, std::uint16_t node, std::uint16_t level) = nullptr;
  void (*dm_node_unreachable)(int domain, std::uint16_t node, bool reported) = nullptr;
  // Address states of a managed node changed (one address, or all with none).
  void (*ip_status)(std::uint16_t node, const std::uint32_t* address) = nullptr;
  // The function level a command to the node of its block must be measured
  // against (0: not known, it is sent); without it, the node entry's level.
  std::uint16_t (*target_level)(const send_msg_blk* b, const dcfg_entry* e) = nullptr;
  // Whether the block must not go to the node although its entry is up: a
  // management-domain command of a globalized class to a member of a managed
  // peer domain that is not marked up there (it then fails, and goes to
  // another member).
  bool (*held_back)(const send_msg_blk* b, int domain, std::uint16_t node) = nullptr;
};
extern pci_hooks_t pci_hooks;

// Management domains: adds a node of the domain's table to the library (its
// public key read, the daemon's policy), or gives it its changed addresses and
// key; removes one (its messages fail for good, its key is released).
void pci_add_dm_node(int domain, std::uint16_t node);
void pci_rm_dm_node_from_library(int domain, std::uint16_t node);
// Suspends the messaging with a node the library could not authenticate any
// more (2610-224); resumes every suspended node (refresh).
void pci_suspend_node(int domain, std::uint16_t node);
void pci_unsuspend_nodes();
// The node being removed from the library (0 none).
extern std::uint16_t pci_uncfg_node;

// The domain's table changed: the open sessions of its scope take this node's
// new name there (update_session_node_names of the node layer): every session
// of the peer domain, the clients of a management server, and a server's
// session on a managed node the name that server's table gives this node.
void update_session_node_names_of(cluster_domain* domain, const char* name);

// A peer-domain node the group daemon took down: what is still at the library
// for it is withdrawn and fails now, each block as a delivery failure would
// fail it, and the node's recovery pending for them runs with the last.
void pci_fail_outstanding(int domain, std::uint16_t node);
// Closes a node's peer session (node down, left or removed).
void pci_close_peer_conn(int domain, std::uint16_t node);
// The node's peer session, made on first use.
log_conn_cb* pci_peer_session(int domain, std::uint16_t node);

// Bad messages counted since the last report, and when that was (tests).
struct pci_bad_msg_state {
  int count = 0;
  double since = 0;
};
extern pci_bad_msg_state pci_bad_msgs;
// Counts one bad message at time `now` (seconds); true when it was reported.
bool pci_count_bad_message(double now);
