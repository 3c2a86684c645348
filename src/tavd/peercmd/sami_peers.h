// Select-and-monitor across the peer domain: a registration by select string of
// a class every node serves has its match set kept by each node of its target;
// the nodes report the resources that match (and those that stop matching) to
// the registering node, whose registration then follows them there. Main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kz_cu/kz_types.h"

struct cmd_trkng_blk;
struct sami_record;
struct log_conn_cb;

// Sends the select-and-monitor block (or its end) to the registration's other nodes.
void sami_to_peers(cmd_trkng_blk* sami_ctb, cmd_trkng_blk* reg_ctb);
// The manager's answer for a peer's record, to the requesting node.
void peer_sami_answer(sami_record* rec, const std::vector<kz_resource_handle_t>& handles, std::uint32_t kind,
                      std::uint32_t error, std::uint64_t node_id = 0);
// Resources of a peer's registration gone here: the registering node is told
// to unlink them (a select-and-monitor answer of kind 8).
void cmdu_send_rh_to_unlink_from_erl(cmd_trkng_blk* reg_ctb, const std::vector<kz_resource_handle_t>& handles);
// The acknowledgement (kind 7) of a peer's select-and-monitor block.
void peer_sami_ack(cmd_trkng_blk* sami_ctb);
// The records kept for `node` of `domain` (the peer domain, or a management
// server's) go (its daemon's session closed).
void sami_forget_node(std::uint16_t node, int domain = 0);
// A select-and-monitor of a peer-domain registration (its end without a select
// string) to `nodes` only; this node among them covers its own manager. With
// `replace`, a node that still keeps the registration's match set replaces it.
// The number of nodes reached (this node counted).
int sami_to_nodes(cmd_trkng_blk* reg_ctb, const std::vector<std::uint16_t>& nodes, bool has_select, bool replace);
