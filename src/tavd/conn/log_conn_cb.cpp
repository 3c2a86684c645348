/*
 * Finds sessions by index and sequence number, and keeps the delayed-response queue as a doubly
 * linked list threaded through the sessions. LCCB_ON_DELAYED_Q mirrors membership, so a repeated
 * add or remove does nothing.
 */
#include "tavd/conn/log_conn_cb.h"

#include "tavd/alloc/index_table.h"

log_conn_cb* lccb_lookup(std::uint16_t index, std::uint32_t seq) {
  auto* s = static_cast<log_conn_cb*>(get_ptr_for_index(idxctrl_log_conn_cb, index));
  return s && s->eye == kEyeLccb && s->lccb_seq == seq ? s : nullptr;
}

log_conn_cb* delayed_rsp_head = nullptr;

void delayed_rsp_add(log_conn_cb* s) {
  if (s->lccb_flags & LCCB_ON_DELAYED_Q) return;
  s->dq_prev = nullptr;
  s->dq_next = delayed_rsp_head;
  if (delayed_rsp_head) delayed_rsp_head->dq_prev = s;
  delayed_rsp_head = s;
  s->lccb_flags |= LCCB_ON_DELAYED_Q;
}

// Must run before a queued session is freed, since its neighbours point to it.
void delayed_rsp_remove(log_conn_cb* s) {
  if (!(s->lccb_flags & LCCB_ON_DELAYED_Q)) return;
  if (s->dq_prev)
    s->dq_prev->dq_next = s->dq_next;
  else
    delayed_rsp_head = s->dq_next;
  if (s->dq_next) s->dq_next->dq_prev = s->dq_prev;
  s->dq_next = s->dq_prev = nullptr;
  s->lccb_flags &= ~LCCB_ON_DELAYED_Q;
}
