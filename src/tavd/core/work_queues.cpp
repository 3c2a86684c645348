/*
 * Links routing elements through their own next fields, so appending allocates nothing. Head and
 * tail are null together when empty; detaching resets both and passes the chain on.
 */
#include "tavd/core/work_queues.h"

routing_elem* routing_queue_head = nullptr;
routing_elem* routing_queue_tail = nullptr;
std::vector<log_conn_cb*> response_queue;
std::vector<void*> command_queue;

void routing_queue_append(routing_elem* e) {
  e->next = nullptr;
  if (routing_queue_tail)
    routing_queue_tail->next = e;
  else
    routing_queue_head = e;
  routing_queue_tail = e;
}

routing_elem* routing_queue_detach() {
  routing_elem* h = routing_queue_head;
  routing_queue_head = routing_queue_tail = nullptr;
  return h;
}
