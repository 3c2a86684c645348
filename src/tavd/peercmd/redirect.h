// Following the targets of globalized classes: one node of a domain answers for
// a resource or for the class, and a node that is asked may answer that another
// node is to be asked. A command then goes on to that node while its hop count
// lasts (each move lowers it; a count of 0 or 1 brings a peer-domain command back
// to this node, which answers it itself); answers and events of peers that name
// another node are followed the same way, and what was sent to a node that
// failed goes to an alternate node at once or after the redirect delay (-R).
// Main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "proto/tav_peer/peer_format.h"

struct cmd_trkng_blk;
struct rsrc_handle_cb;
struct send_msg_blk;
struct ptb_entry;

// Sends the block's target on to `node`: the resource `rh` (into the local list
// when it is this node in peer-domain scope, else the remote list), or the class
// (its single node, or the node of the management-domain tracking entry `te`).
// `hops` is the hop count the target had. The block goes back on the routing
// queue. The node used; 0xFFFF when a registration no longer covers the resource.
std::uint16_t cmdu_redirect_command(cmd_trkng_blk* ctb, std::uint16_t node, rsrc_handle_cb* rh, int slot, int hops,
                                    ptb_entry* te = nullptr);

// An answer of the node of send block `b` for command `slot` named the node of
// `node_id` instead (record `rec` in order `o`, `final` its last for the slot).
// True when the target was sent on (the record is not for the client); false
// when it cannot be followed (the record is then an answer like any other).
bool cmdu_redirect_response(send_msg_blk* b, const tpeer::Bytes& rec, ByteOrder o, int slot, bool final,
                            std::uint64_t node_id);

// An event of node `from`'s part of registration `reg` said that the node of
// `node_id` serves the resource `handle` now (none: the class): the registration
// goes there, and its part on `from` no longer counts. True when it moved.
bool cmdu_redirect_event(cmd_trkng_blk* reg, std::uint64_t node_id, const kz_resource_handle_t* handle,
                         std::uint16_t from = 0xFFFF);

// A send block of a globalized command whose node failed: marked redirected and
// redirected after the redirect delay, or at once when the node was unconfigured.
// Non-zero when the command was freed.
int pci_no_node_error_globalized(send_msg_blk* b, int unconfigured);

// Moves what the send block carried to an alternate node (this node in the peer
// domain; another node of the failed node's managed peer domain in the
// management domain), or answers it when its client is gone.
void cmdu_scheduled_redirect(cmd_trkng_blk* ctb, send_msg_blk* b);

// Visitor of the queued scheduled redirects: a management-domain block whose send
// block targets `node` is marked node-failed and redirected now (0: the queued
// copy is cancelled); others stay queued (1).
int cmdu_check_sched_redirect(std::uintptr_t block, std::uintptr_t smb, std::uint16_t node);
// Runs every queued scheduled redirect towards `node` now.
void cmdu_redirect_now_for_node(std::uint16_t node);

// A node left the peer domain: the resources (or the class) its part of this
// node's globalized registrations monitored are monitored here now, each client
// told that monitoring was suspended. A managed node lost by a management
// server: its part of the server's globalized registrations goes to another
// member of its managed peer domain, each client told the same.
void cmdu_redirect_regs_of_lost_node(int domain, std::uint16_t node);

// The queued scheduled redirects (tests).
int scheduled_redirects_queued();

void redirect_register();
