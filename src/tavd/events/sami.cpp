// Select-and-monitor records: a manager keeps the match set of a registration's
// selection for the daemon; its answers and change notifications update the
// registration's resources.
#include "tavd/alloc/index_table.h"
#include "tavd/alloc/pools.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/response/response.h"
#include "tavd/cdef/cdb.h"
#include "tavd/core/counters.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/core/work_queues.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"

namespace {

constexpr daemon_counter kSamiMade = static_cast<daemon_counter>(22);
constexpr daemon_counter kSamiFreed = static_cast<daemon_counter>(23);

idxctrl* idxctrl_sami_records = nullptr;

void list_append(class_state* cs, sami_record* r) {
  if (!cs->sami) {
    r->next = r->prev = r;
    cs->sami = r;
    return;
  }
  sami_record* last = cs->sami->prev;
  r->next = cs->sami;
  r->prev = last;
  last->next = r;
  cs->sami->prev = r;
}

void list_remove(class_state* cs, sami_record* r) {
  if (r->next == r) {
    cs->sami = nullptr;
  } else {
    r->prev->next = r->next;
    r->next->prev = r->prev;
    if (cs->sami == r) cs->sami = r->next;
  }
  r->next = r->prev = nullptr;
}

const char* locale_of(const cmd_trkng_blk* ctb) {
  const char* l = kz_pmsg_locale_name_1(ctb->ctb_locale);
  return l && *l ? l : "C";
}

void error_event(cmd_trkng_blk* reg, std::uint32_t code, int message) {
  std::vector<std::uint8_t> ced;
  if (message == 156) {
    // The node as the registration's session names it in its scope.
    const log_conn_cb* s = reg->ctb_session;
    const char* here = s && s->lccb_node_name && !s->lccb_node_name->empty() ? s->lccb_node_name->c_str()
                       : local_node_names[0].empty()                     ? "LOCALHOST"
                                                                         : local_node_names[0].c_str();
    ced = mcp_make_ced(locale_of(reg), 156, "s", here);
  } else {
    ced = mcp_make_ced(locale_of(reg), message, "");
  }
  evgen_err_event_notify(reg, nullptr, code, 0, &ced, 0, nullptr);
}

// The answer for a local registration; the registration when its request must
// go to the node `node_id` names instead (a globalized class another node of the
// peer domain serves), else none.
cmd_trkng_blk* common_match_rsp(sami_record* rec, const std::vector<kz_resource_handle_t>& handles,
                                std::uint32_t kind, std::uint32_t error, std::uint64_t node_id) {
  // A domain below level 10 knows no kind 10: its removals are all kind 5.
  if (kind == 10 && (tavd_flags & TAVD_F_PEER_DOMAIN) && tavd_services.peer_active_dfl &&
      tavd_services.peer_active_dfl() <= 9)
    kind = 5;
  if (rec->req_node != 0xFFFF) {
    // A peer's request: the peer layer answers it to the requesting node.
    if (events_hooks.peer_sami_answer) events_hooks.peer_sami_answer(rec, handles, kind, error, node_id);
    return nullptr;
  }
  cmd_trkng_blk* reg = ctb_lookup(rec->req_index, rec->req_seq);
  if (!reg || !(reg->ctb_flags & CTB_REGISTERED)) {
    tavd_trace(TRC_SAMI, 0, 1, "sami: record %u answers a registration that is gone\n", rec->index);
    return nullptr;
  }
  switch (error) {
    case 0: break;
    case 1: error_event(reg, 0x4000D, 129); return nullptr;
    case 2: error_event(reg, 0x4000E, 130); return nullptr;
    case 3: error_event(reg, 0x40010, 135); return nullptr;
    case 4:
      // Moved only when the manager names another node: a move to this node
      // would ask the same manager again and again.
      if ((reg->ctb_flags & CTB_GLOBALIZED) && (reg->ctb_flags & CTB_SCOPE_SR) && node_id && node_id != node_ID &&
          events_hooks.sami_redirect)
        return reg;
      error_event(reg, 0x40014, 156);
      return nullptr;
    default:
      // An error kind the stream does not give comes from the manager: the
      // client hears of an enumerate error rather than the daemon stopping.
      tavd_trace(TRC_SAMI, 0, 2, "sami: record %u: error kind %u\n", rec->index, error);
      error_event(reg, 0x4000E, 130);
      return nullptr;
  }
  if (kind == 5 || kind == 10) {
    reg_remove_from_event_rsrc_list(reg, handles, kind == 5 ? 1 : 5);
    return nullptr;
  }
  // This node's manager keeps the match set and answered with it: the moves
  // that brought it here ended, and later ones count anew.
  if (ctb_exec* x = exec_if(reg)) x->redirects = 0;
  reg_add_refresh_event_rsrc_list(reg, handles, static_cast<int>(kind), 3);
  return nullptr;
}

}  // namespace

sami_record* sami_make_record(cmd_trkng_blk* sami_ctb, rsrc_class_ctrl* cls, std::uint32_t req_index,
                              std::uint32_t req_seq, std::uint32_t option_bits, const std::string& select) {
  auto* r = new sami_record;
  r->index = save_ptr_get_index(&idxctrl_sami_records, r);
  r->seq = next_unique_seq();
  r->cls = cls;
  r->req_index = req_index;
  r->req_seq = req_seq;
  r->flags = static_cast<std::uint16_t>(option_bits & 0x3);
  r->select = select;
  log_conn_cb* s = sami_ctb ? sami_ctb->ctb_session : nullptr;
  if (s && s->lccb_fd < 0) r->peer = s;
  list_append(cstate(cls), r);
  count(kSamiMade);
  tavd_trace(TRC_SAMI, 0, 3, "sami: record %u for block %u: %s\n", r->index, req_index, select.c_str());
  return r;
}

sami_record* sami_find_record(rsrc_class_ctrl* cls, std::uint32_t req_index, std::uint32_t req_seq,
                              std::uint16_t req_node, std::uint8_t req_domain) {
  class_state* cs = cstate(cls);
  if (sami_record* r = cs->sami) {
    do {
      if (r->req_index == req_index && r->req_seq == req_seq && r->req_node == req_node && r->req_domain == req_domain)
        return r;
      r = r->next;
    } while (r != cs->sami);
  }
  return nullptr;
}

void sami_remove_record(sami_record* r) {
  list_remove(cstate(r->cls), r);
  remove_ptr_for_index(&idxctrl_sami_records, r->index);
  if (r->pending) {
    --r->pending->ctb->ctb_routing_pending;
    cmd_trkng_blk* c = r->pending->ctb;
    free_element(POOL_GQE, r->pending);
    // The request that waited for the record goes with it: nothing answers it any more.
    c->ctb_rsp_pending = 0;
    if (c->ctb_nslots) c->ctb_slots[0].slot_pending = 0;
    free_ctb_check(c, nullptr);
  }
  r->eye = 0;
  delete r;
  count(kSamiFreed);
}

sami_record* sami_lookup(std::uint32_t index, std::uint32_t seq) {
  if (index > 0xFFFF) return nullptr;
  auto* r = static_cast<sami_record*>(get_ptr_for_index(idxctrl_sami_records, static_cast<std::uint16_t>(index)));
  if (!r || r->eye != kEyeSami || r->seq != seq) return nullptr;
  return r;
}

void sami_match_rsp(std::uint32_t index, std::uint32_t seq, const std::vector<kz_resource_handle_t>& handles,
                    std::uint32_t kind, std::uint32_t error, std::uint64_t node_id) {
  sami_record* r = sami_lookup(index, seq);
  if (!r) {
    tavd_trace(TRC_SAMI, 0, 4, "sami: answer for record %u (sequence %u) that is gone\n", index, seq);
    return;
  }
  routing_elem* pending = r->pending;
  r->pending = nullptr;
  if (r->flags & SAMI_REMOVE) {
    if (!error && events_hooks.stop_monitor_match_set) events_hooks.stop_monitor_match_set(r->cls, r);
    r->pending = pending;
    sami_remove_record(r);
    return;
  }
  cmd_trkng_blk* moved = nullptr;
  if (!handles.empty() || error || kind == 4) moved = common_match_rsp(r, handles, kind, error, node_id);
  const std::uint16_t r_index = moved ? moved->ctb_index : 0;
  const std::uint32_t r_seq = moved ? moved->ctb_seq : 0;
  if (!error) {
    r->flags |= SAMI_ACTIVE;
  } else {
    r->flags = static_cast<std::uint16_t>((r->flags & ~SAMI_ACTIVE) | SAMI_ERROR);
    if (error == 4) r->flags |= SAMI_FINAL;
  }
  if (pending) {
    // A select-and-monitor command that waited for this answer runs now.
    cmd_trkng_blk* c = pending->ctb;
    c->ctb_flags |= CTB_LOCAL_AGAIN;
    if (c->ctb_flags & CTB_ON_ROUTING_QUEUE) {
      --c->ctb_routing_pending;
      free_element(POOL_GQE, pending);
    } else {
      c->ctb_flags |= CTB_ON_ROUTING_QUEUE;
      routing_queue_append(pending);
    }
  }
  // The node the manager named serves the class: the request goes there. When
  // it cannot be moved (the node is not up, or named too often without an
  // answer) no node keeps the match set: the client hears that the class is
  // not available, rather than nothing while its registration watches nothing.
  if (moved && events_hooks.sami_redirect(moved, node_id, kind) != 0 && ctb_lookup(r_index, r_seq) == moved)
    error_event(moved, 0x40014, 156);
}

void sami_undefine_not(rsrc_class_ctrl* cls, const std::vector<kz_resource_handle_t>& handles) {
  for (sami_record* r : sami_records(cls)) common_match_rsp(r, handles, 5, 0, 0);
}

void sami_re_enable_notification(rsrc_class_ctrl* cls) {
  for (sami_record* r : sami_records(cls)) {
    if (r->flags & SAMI_FINAL) continue;
    r->flags = static_cast<std::uint16_t>((r->flags | SAMI_REENABLE) & ~(SAMI_ACTIVE | SAMI_ERROR));
    if (events_hooks.start_monitor_match_set) events_hooks.start_monitor_match_set(cls, r);
  }
}

std::vector<sami_record*> sami_records(rsrc_class_ctrl* cls) {
  std::vector<sami_record*> out;
  class_state* cs = cstate(cls);
  if (sami_record* r = cs->sami) {
    do {
      out.push_back(r);
      r = r->next;
    } while (r != cs->sami);
  }
  return out;
}

std::size_t sami_count_node(std::uint16_t node, std::uint8_t domain) {
  std::size_t n = 0;
  for (rsrc_class_ctrl* cls : rsrc_class_ctrl_ptrs) {
    if (!cls || !cls->parts[0]) continue;
    class_state* cs = cstate(cls);
    if (sami_record* r = cs->sami) {
      do {
        n += r->req_node == node && r->req_domain == domain;
        r = r->next;
      } while (r != cs->sami);
    }
  }
  return n;
}
