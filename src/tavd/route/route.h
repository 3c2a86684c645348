// Command routing: each tracking block taken off the routing queue is processed on
// this node, sent to the monitoring daemons of other nodes, or both, from its kind,
// its class's management style, its session's scope and its targets. Routing
// sends nothing itself: it hands the peer list to the peer sender and then the
// local list to local command processing. Main thread.
#pragma once

struct cmd_trkng_blk;
struct routing_elem;

void rtg_route_cmds(routing_elem* list);
// Routing masks: bit 0 this node, bit 1 peers.
int route_subdivided(cmd_trkng_blk* ctb);
int route_globalized(cmd_trkng_blk* ctb);

// The peer layer's sender (set by it). Without one, a block that only other nodes
// could serve is answered that its targets are not available from here.
struct route_hooks_t {
  void (*cmd_send_cmds)(routing_elem* list) = nullptr;
};
extern route_hooks_t route_hooks;

void tavd_route_register();
