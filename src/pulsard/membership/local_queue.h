// The receive queue of packets that this node sent to one of its own adapters.
//
// Such a packet never reaches a module or the wire: GSsend queues it on the offset of
// the addressed adapter and the main loop reads it in a later step. Each entry owns
// its packet. Main thread only.
#pragma once

#include <sys/time.h>

#include <memory>

#include "pulsard/protocol/packet.h"

struct queued_packet {
  queued_packet* next;
  timeval delivered;  // monotonic time of the local delivery
  std::unique_ptr<packet_str> packet;
};

struct server_state;

// Appends p at the tail of s's queue.
void local_queue_append(server_state& s, std::unique_ptr<packet_str> p, const timeval& delivered);
// Removes the oldest entry and returns it (the caller owns it); null when empty.
queued_packet* local_queue_take(server_state& s);
