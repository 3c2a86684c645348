// The three work queues the control loop drains after every pass.
#pragma once

#include <cstdint>
#include <vector>

struct cmd_trkng_blk;
struct log_conn_cb;

// One command tracking block waiting for routing (an element of pool 0).
struct routing_elem {
  routing_elem* next;
  cmd_trkng_blk* ctb;
};

// Client commands to route, in arrival order.
extern routing_elem* routing_queue_head;
extern routing_elem* routing_queue_tail;
void routing_queue_append(routing_elem* e);
// Detaches the whole queue and returns its first element.
routing_elem* routing_queue_detach();

// Sessions with responses ready to send this pass (each marked queued, flag
// bit 1 of the session); entries of peer logical connections have descriptor -1.
extern std::vector<log_conn_cb*> response_queue;

// Resource-manager control blocks with commands to send or a disconnection to
// complete (their layout is the resource-manager layer's).
extern std::vector<void*> command_queue;
