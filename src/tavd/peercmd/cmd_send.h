// Sending a command tracking block's work to the monitoring daemons of other
// nodes of the peer domain: the peer command record, made once per block, cut
// into fragments behind their headers, one send block per target node, queued
// to the node; the block's response counts rise by the nodes reached. Main
// thread.
#pragma once

#include <cstdint>
#include <vector>

#include "proto/tav_peer/peer_format.h"
#include "proto/tav_peer/peer_records.h"

struct cmd_trkng_blk;
struct routing_elem;
struct rsrc_handle_cb;
struct punreg_rsrc;

// The domain a block is sent in (management domain for its scope, else the
// peer domain) and this node's number there.
int cmd_block_domain(const cmd_trkng_blk* ctb);
std::uint16_t cmd_own_number(int domain);
// The block's peer command record (made on first use, kept for later passes).
const tpeer::Bytes& cmd_fmt_sm_command(cmd_trkng_blk* ctb);
// The nodes other than this one that a peer-domain block targets: its single
// node, its node list, or the nodes of its class's peer-domain node map.
std::vector<std::uint16_t> cmd_target_nodes(const cmd_trkng_blk* ctb);
// Queues the block to each of `nodes` (this node is never one); the number
// queued. Counts: registrations one expected answer per send block, other
// kinds every command once more per node.
int cmd_enqueue_to_nodes(cmd_trkng_blk* ctb, const std::vector<std::uint16_t>& nodes);
// One send block of the block's command (with `handles`) queued to `node`; the
// caller counts the answers it expects. `refresh` is the registration refresh
// flag of its headers (-1: a class registration's own for the node, else 0).
struct send_msg_blk;
send_msg_blk* cmd_enqueue_one(cmd_trkng_blk* ctb, std::uint16_t node, const std::vector<tpeer::HandleRecord>& handles,
                              int refresh = -1);
// A management-domain block with a peer-domain tracking block: its entries'
// nodes and its node list (the management-domain part sets it); the nodes queued.
extern int (*cmd_enqueue_via_ptb)(cmd_trkng_blk* ctb);
// The routing elements of blocks with work on other nodes (each element is
// dropped; the routing's peer sender). A block that reaches no node and has no
// work here is answered that its targets are not available from this node.
void cmd_send_cmds(routing_elem* list);

// The registration block (index and sequence) that the send block `smb_index`,
// `smb_seq` carried to `node`; false when there is none (the registration is gone,
// or another node names it).
bool registration_of_send(std::uint32_t smb_index, std::uint32_t smb_seq, std::uint16_t node, std::uint32_t* ctb_index,
                          std::uint32_t* ctb_seq);

// Ends a local client's registration on the nodes it was sent to (an
// unregistration that expects no answer).
void cmd_send_runreg(cmd_trkng_blk* reg_ctb);
// Unregisters `resources` (of other nodes) of a local client's registration on
// the nodes given with them, each node sent its own (partial unregistration, no
// answer).
void cmd_send_punreg(cmd_trkng_blk* reg_ctb, const std::vector<punreg_rsrc>& resources, std::uint32_t reason);

// Forgets the block's record (and its registration sends) when it is freed.
void forget_peer_command(const cmd_trkng_blk* ctb);
