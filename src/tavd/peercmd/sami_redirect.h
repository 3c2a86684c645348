// Moving the select-and-monitor request of a globalized registration to the
// node that serves its class: where a manager or a peer names another node,
// where the request could not be delivered, and where its node is lost. In
// the peer domain the registration's match set node is one node (this one
// unless moved); in a management domain each entry of its peer-domain tracking
// block names the member of its peer domain that keeps it. Main thread.
#pragma once

#include <cstdint>

struct cmd_trkng_blk;
struct send_msg_blk;

// Ends the request on the registration's current node and makes it on `node`
// (this node for 0 or 0xFFFF), asking for a full listing with `relist`. False
// when it is there already.
bool sami_move_to(cmd_trkng_blk* reg, std::uint16_t node, bool relist);
// A manager or a peer said that the node of `node_id` keeps the match set
// (answer kind `kind`): the request goes there (in a management domain that
// node becomes its peer domain's entry node and preferred node for the class).
// 0 after a move, 1 otherwise.
int sami_redirect_rsp(cmd_trkng_blk* reg, std::uint64_t node_id, std::uint32_t kind);
// The request block `sami_ctb` could not be delivered to the node of `b`: the
// peer domain keeps it here, a management domain at another member of the
// node's peer domain. 1 when it went nowhere (the client is then told).
int sami_redirect_err(cmd_trkng_blk* sami_ctb, send_msg_blk* b);
// `node` was lost: a registration whose request it kept moves it as above.
void sami_redirect_alternate(cmd_trkng_blk* reg, std::uint16_t node);
// A select-and-monitor block asks for a full relisting (its record's bit 1).
bool sami_block_relists(const cmd_trkng_blk* sami_ctb);
