// The local steps of event registrations: register (its first step and the later
// ones with the caching of persistent attributes), select-and-monitor and its
// end, query event, unregister and partial unregister.
#include <cstring>

#include "proto/tav_client/command_records.h"
#include "proto/tav_client/answer_records.h"
#include "proto/tav_client/response_records.h"
#include "tavd/alloc/pools.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmd_redirect.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/cmd_parts.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/services.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/core/work_queues.h"
#include "tavd/events/events.h"
#include "tavd/inst/inst.h"
#include "tavd/limits/peer_limits.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/response/response.h"
#include "tavd/sched/sched.h"

namespace {

constexpr std::uint32_t kErrUnknownRegId = 0x30027;
constexpr int kMsgUnknownRegId = 88;
constexpr std::size_t kRegAnswerSize = 56;
constexpr std::uint32_t kErrNotAvailable = 0x40014;
constexpr int kMsgNotAvailable = 156;

std::uint32_t record_word(const cmd_trkng_blk* ctb, std::size_t off) {
  const xmit_cb* x = ctb->ctb_xcb;
  std::uint32_t v = 0;
  if (x && x->used >= 2 && off + 4 <= x->slots[1].length) std::memcpy(&v, x->slots[1].addr + off, 4);
  return v;
}
void set_record_word(cmd_trkng_blk* ctb, std::size_t off, std::uint32_t v) {
  xmit_cb* x = ctb->ctb_xcb;
  if (x && x->used >= 2 && off + 4 <= x->slots[1].length) std::memcpy(x->slots[1].addr + off, &v, 4);
}

// The one answer of a registration command: the common part and the id.
void reg_answer(cmd_trkng_blk* ctb, std::uint32_t reg_id, std::uint32_t error, const std::vector<std::uint8_t>& ced,
                std::size_t size = kRegAnswerSize, int sent = -1) {
  std::uint8_t* r = mcprsp_d_common(ctb, 0, 1, static_cast<std::uint32_t>(size), error, ced, slot_code_word(ctb, 0));
  if (!r) return;
  std::memcpy(r + tavp::kOffRspReserved, &reg_id, 4);
  if (sent >= 0) {
    std::uint32_t v = static_cast<std::uint32_t>(sent);
    std::memcpy(r + tavp::kAnsQeventSent, &v, 4);
  }
  set_final_flag(r);
  ctb->ctb_slots[0].slot_flags |= SLOT_SENT;
}

void requeue_element(routing_elem* e, bool local_again) {
  cmd_trkng_blk* ctb = e->ctb;
  if (local_again) ctb->ctb_flags |= CTB_LOCAL_AGAIN;
  if (ctb->ctb_flags & CTB_ON_ROUTING_QUEUE) {
    drop_element(e);
    return;
  }
  ctb->ctb_flags |= CTB_ON_ROUTING_QUEUE;
  e->next = nullptr;
  routing_queue_append(e);
}

char var_kind(const event_reg* reg) { return reg->rec.kind; }
bool persistent(char k) { return k == 'p' || k == 'P'; }

// The variable a registration evaluates on one resource entry (or the class's).
var_inst* reg_var(rsrc_class_ctrl* cls, const event_reg* reg, rsrc_handle_cb* rh) {
  char k = var_kind(reg);
  if (!persistent(k)) return inst_find_var_inst(cls, reg->rec.attr_id, k, rh);
  rsrc_inst* ri = inst_get_rsrc_inst(cls, k, rh);
  std::int32_t id = reg->rec.attr_id;
  if (id < 0 || static_cast<std::size_t>(id) >= ri->cached.size() || !ri->cached[static_cast<std::size_t>(id)]) {
    // The attribute was not among the cached ones: cache it for this instance now.
    std::vector<std::int32_t> ids{id};
    ri->next_in_chain = nullptr;
    inst_request_pattr_caching(ri, nullptr, k, ids);
  }
  return inst_find_cpa_var_inst(cls, id, k, rh);
}

std::uintptr_t wait_id(const cmd_trkng_blk* ctb) { return (static_cast<std::uintptr_t>(ctb->ctb_seq) << 16) | ctb->ctb_index; }

// The instances whose caching the registration asked for (class instance, or the
// entries from done to sent not handled elsewhere), chained.
rsrc_inst* caching_chain(cmd_trkng_blk* ctb, rsrc_class_ctrl* cls) {
  rsrc_inst* chain = nullptr;
  if (ctb->ctb_flags & CTB_CLASS) {
    chain = inst_get_rsrc_inst(cls, 'D', class_entry(cls));
    chain->next_in_chain = nullptr;
    return chain;
  }
  rhcl* list = local_list(ctb, false);
  if (!list) return nullptr;
  for (std::uint32_t i = list->done; i < list->sent && i < list->e.size(); ++i) {
    const rhcl_entry& en = list->e[i];
    if (en.flags & RE_ELSEWHERE || !en.rh->inst) continue;
    en.rh->inst->next_in_chain = chain;
    chain = en.rh->inst;
  }
  return chain;
}

void register_complete(cmd_trkng_blk* ctb) {
  event_reg* reg = reg_of(ctb);
  rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  if (!reg || !cls) return;
  int mode = 0;
  if ((ctb->ctb_flags & (CTB_CLASS | CTB_EVAL_3)) == (CTB_CLASS | CTB_EVAL_3)) {
    mode = 3;
    ctb->ctb_flags &= ~CTB_EVAL_3;
  }
  var_inst* chain = nullptr;
  std::vector<kz_resource_handle_t> gone;
  // A manager may move a target to another node while the registration waits
  // for its caching: a local client's part goes there (its caching here is
  // withdrawn), a peer's is served here, as the first step does it.
  bool peer = ctb->ctb_session && ctb->ctb_session->lccb_fd < 0;
  std::vector<rsrc_handle_cb*> elsewhere;
  auto moved = [&](rsrc_handle_cb* rh) {
    if (!redirected_elsewhere(rh)) return false;
    if (peer) {
      inst_reset_redir_state(rh->inst);
      return false;
    }
    elsewhere.push_back(rh);
    return true;
  };
  if (ctb->ctb_flags & CTB_CLASS) {
    if (!(ctb->ctb_flags & CTB_CLASS_REG_DONE)) {
      ctb->ctb_flags |= CTB_CLASS_REG_DONE;
      if (!moved(class_entry(cls))) {
        var_inst* v = reg_var(cls, reg, class_entry(cls));
        v->eval_mode = static_cast<std::uint8_t>(mode);
        v->chain = nullptr;
        chain = v;
      }
    } else if (mode == 3 && !redirected_elsewhere(class_entry(cls))) {
      // Registered here already (a peer repeats it asking for a refresh): its
      // predicate is evaluated again rather than a second one made.
      reg_eval_again(ctb, reg_var(cls, reg, class_entry(cls)), mode);
    }
  } else if (rhcl* list = local_list(ctb, false)) {
    bool select = (reg->rec.code_word & 0xFFFFFF) == tavp::MC_PMSG_CMD_REG_SELECT;
    for (std::uint32_t i = list->done; i < list->sent && i < list->e.size(); ++i) {
      rhcl_entry& en = list->e[i];
      if (en.flags & RE_ELSEWHERE) continue;
      if (moved(en.rh)) {
        en.flags |= RE_ELSEWHERE;
        continue;
      }
      // A registration by handle takes a resource gone since and removes it
      // from its list below; every one of them, as a peer's may name several.
      if (en.rh->flags & RH_GONE) {
        if (select) continue;
        gone.push_back(en.rh->handle);
      }
      var_inst* v = reg_var(cls, reg, en.rh);
      v->eval_mode = static_cast<std::uint8_t>((en.flags & RE_EVAL1) ? 1 : (en.flags & RE_EVAL2) ? 2 : (en.flags & RE_EVAL3) ? 3 : mode);
      // A variable already chained for this registration is evaluated once.
      bool chained = false;
      for (var_inst* c = chain; c; c = c->chain) chained |= c == v;
      if (chained) continue;
      v->chain = chain;
      chain = v;
    }
    list->done = list->sent;
  }
  if (chain) {
    int starts = 0;
    var_inst* start = reg_assgn_insts(ctb, chain, &starts);
    if (start) cmdu_start_stop_monitor(true, cls, start, starts, ctb);
  }
  if (!elsewhere.empty()) {
    if (!reg->rec.pattr_ids.empty()) {
      rsrc_inst* uncache = nullptr;
      for (rsrc_handle_cb* rh : elsewhere) {
        rh->inst->next_in_chain = uncache;
        uncache = rh->inst;
      }
      inst_request_stop_pattr_caching(uncache, nullptr, (ctb->ctb_flags & CTB_CLASS) ? 'P' : 'p', reg->rec.pattr_ids);
    }
    for (rsrc_handle_cb* rh : elsewhere)
      if (redirected_elsewhere(rh)) cmdu_redirect_reg_cmd(ctb, rh->inst->redirect_node, rh);
  }
  if (!gone.empty()) reg_unlink_gone(ctb, gone, 1);
}

void send_pending_pac(std::uintptr_t event, std::uintptr_t id, int) {
  auto* cls = reinterpret_cast<rsrc_class_ctrl*>(event);
  cmd_trkng_blk* ctb = ctb_lookup(static_cast<std::uint32_t>(id & 0xFFFF), static_cast<std::uint32_t>(id >> 16));
  if (!ctb) return;
  ctb->ctb_flags &= ~CTB_WAIT_CACHE;
  event_reg* reg = reg_of(ctb);
  if (!(ctb->ctb_flags & CTB_REGISTERED)) {
    if (reg && !reg->rec.pattr_ids.empty())
      if (rsrc_inst* chain = caching_chain(ctb, cls))
        inst_request_stop_pattr_caching(chain, nullptr, (ctb->ctb_flags & CTB_CLASS) ? 'P' : 'p', reg->rec.pattr_ids);
    free_block(ctb);
    return;
  }
  register_complete(ctb);
  free_block(ctb);
}

void stop_and_uncache(cmd_trkng_blk* reg_ctb, var_inst* stops, int n, rsrc_inst* uncache) {
  rsrc_class_ctrl* cls = cdbi_class(reg_ctb->ctb_class);
  if (!cls) return;
  if (stops) cmdu_start_stop_monitor(false, cls, stops, n, reg_ctb);
  if (uncache) {
    for (rsrc_inst* ri = uncache; ri; ri = ri->next_in_chain) ri->flags &= ~RI_STOP_CACHE_LISTED;
    event_reg* reg = reg_of(reg_ctb);
    if (reg) inst_request_stop_pattr_caching(uncache, nullptr, (reg_ctb->ctb_flags & CTB_CLASS) ? 'P' : 'p', reg->rec.pattr_ids);
  }
}

// A peer's register command under an id its session holds already: the
// registration it has takes the resources (the peer sends it again after the
// node joined again or a selection took this node back in). A class
// registration of a subdivided class too, which would otherwise be made a
// second registration under the same id: the peer names a registration by
// its id alone (its events, its unregister, its partial unregisters), so one
// of the two would be found and the other left registered for good, with its
// events still going to the peer after the unregister. The earlier one must
// be of the same class and kind: a peer's id that names a registration of
// another class is not taken for it (its resources would join a registration
// they do not belong to).
bool merge_prior_peer_registration(routing_elem* e, std::uint32_t reg_id) {
  cmd_trkng_blk* ctb = e->ctb;
  if (!ctb->ctb_session || ctb->ctb_session->lccb_fd >= 0) return false;
  cmd_trkng_blk* prior = reg_get_reg_ctb(ctb->ctb_session, reg_id, -1);
  if (!prior || prior == ctb || !(prior->ctb_flags & CTB_REGISTERED) || prior->ctb_class != ctb->ctb_class ||
      ((prior->ctb_flags ^ ctb->ctb_flags) & CTB_CLASS))
    return false;
  drop_element(e);
  ctb->ctb_rsp_pending = 0;
  ctb->ctb_slots[0].slot_pending = 0;
  const std::vector<kz_resource_handle_t>* hs = ctb_handles(ctb);
  reg_merge_prior(prior, hs ? *hs : std::vector<kz_resource_handle_t>{}, (ctb->ctb_flags & CTB_EVAL_3) != 0);
  reg_answer(ctb, reg_id, 0, {});
  free_block(ctb);
  return true;
}

}  // namespace

void cmd_pre_register(routing_elem* e) {
  cmd_trkng_blk* ctb = e->ctb;
  ctb->ctb_flags &= ~CTB_PRESTEP;
  set_record_word(ctb, 16, ctb->ctb_index);
  std::uint32_t reg_id = record_word(ctb, 12);
  std::vector<std::uint8_t> detail;
  if (merge_prior_peer_registration(e, reg_id)) return;
  int rc = reg_register(ctb, &detail);
  if (rc) {
    drop_element(e);
    ctb->ctb_rsp_pending = 0;
    ctb->ctb_slots[0].slot_pending = 0;
    if (rc != kRegSessionCut) reg_answer(ctb, reg_id, static_cast<std::uint32_t>(rc), detail);
    else if (ctb->ctb_session) mcp_drop_after_rsp(ctb->ctb_session);
    free_block(ctb);
    return;
  }
  ctb->ctb_flags |= CTB_REGISTERED;
  // The registration is in force: its one answer says so.
  ctb->ctb_rsp_pending = 0;
  ctb->ctb_slots[0].slot_pending = 0;
  reg_answer(ctb, reg_id, 0, {});
  event_reg* reg = reg_of(ctb);
  std::uint32_t code = reg->rec.code_word & 0xFFFFFF;
  bool peer = ctb->ctb_session && ctb->ctb_session->lccb_fd < 0;
  const rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  if (!peer && (ctb->ctb_flags & CTB_SCOPE_DM) && cls && !cls->nlm[1]) {
    // In a management domain a class without its nodes there has none to go
    // to: the registration is in force with nothing to monitor yet.
    drop_element(e);
  } else if (ctb->ctb_flags & CTB_CLASS) {
    // Routed to the nodes of its class (a peer's is served here alone).
    requeue_element(e, peer);
  } else if (peer) {
    // A peer's registration names the resources of this node it covers (the
    // peer's own select-and-monitor chose them); it never selects here by itself.
    drop_element(e);
    if (const std::vector<kz_resource_handle_t>* hs = ctb_handles(ctb); hs && !hs->empty()) {
      reg_add_refresh_event_rsrc_list(ctb, *hs, 3, 0);
      // Each resource is first evaluated as its registering node asks (a
      // refresh where its client was told of an error).
      const cmd_parts* p = parts_if(ctb);
      rhcl* l = local_list(ctb, false);
      for (std::size_t i = 0; p && l && i < p->first_eval.size() && i < hs->size(); ++i) {
        if (!p->first_eval[i]) continue;
        for (rhcl_entry& en : l->e)
          if (std::memcmp(&en.rh->handle, &(*hs)[i], sizeof(kz_resource_handle_t)) == 0)
            en.flags = static_cast<std::uint16_t>((en.flags & ~(RE_EVAL1 | RE_EVAL2 | RE_EVAL3)) |
                                                  (p->first_eval[i] << 6));
      }
    }
  } else if (code == tavp::MC_PMSG_CMD_REG_HANDLE) {
    const std::vector<kz_resource_handle_t>* hs = ctb_handles(ctb);
    TAVD_ASSERT(hs && hs->size() == 1, hs ? static_cast<long>(hs->size()) : -1, ctb->ctb_index,
                "a handle registration without exactly one handle");
    drop_element(e);
    reg_add_refresh_event_rsrc_list(ctb, *hs, 3, 0);
  } else {
    drop_element(e);
    cmdu_make_sami_cmd(ctb, true);
  }
  tavd_trace(TRC_CMDPROC, 1, 30, "cmdproc: registration %u in force (block %u)\n", reg_id, ctb->ctb_index);
}

// Targets whose instance another node serves: a peer's registration is served
// here (this node is the one asked); a local client's part goes to that node.
static void follow_redirected_targets(cmd_trkng_blk* ctb, rsrc_class_ctrl* cls, rhcl* list) {
  bool peer = ctb->ctb_session && ctb->ctb_session->lccb_fd < 0;
  if (ctb->ctb_flags & CTB_CLASS) {
    rsrc_handle_cb* ce = class_entry(cls);
    if ((ctb->ctb_flags & CTB_CLASS_REG_DONE) || !redirected_elsewhere(ce)) return;
    if (peer) {
      inst_reset_redir_state(ce->inst);
      return;
    }
    ctb->ctb_flags |= CTB_CLASS_REG_DONE;
    cmdu_redirect_reg_cmd(ctb, ce->inst->redirect_node, ce);
    return;
  }
  // Up to the entries there are now: a part that comes back here is a new entry.
  std::size_t n = list->e.size();
  for (std::size_t i = list->sent; i < n; ++i) {
    rhcl_entry& en = list->e[i];
    if ((en.flags & RE_ELSEWHERE) || !redirected_elsewhere(en.rh)) continue;
    if (peer) {
      inst_reset_redir_state(en.rh->inst);
      continue;
    }
    en.flags |= RE_ELSEWHERE;
    rsrc_handle_cb* rh = en.rh;  // the list may grow
    cmdu_redirect_reg_cmd(ctb, rh->inst->redirect_node, rh);
  }
}

void cmd_register_local_dfl_error(cmd_trkng_blk* ctb) {
  std::vector<kz_resource_handle_t> handles;
  ctb_exec* x = exec_if(ctb);
  if (x && x->local) {
    for (std::uint32_t i = x->local->sent; i < x->local->e.size(); ++i)
      if (!(x->local->e[i].flags & RE_ELSEWHERE)) handles.push_back(x->local->e[i].rh->handle);
    rhcl_free(x->local);
    x->local = nullptr;
  }
  tavd_trace(TRC_CMDPROC, 0, 36, "cmdproc: registration block %u needs level %u, the domain runs at a lower one\n",
             ctb->ctb_index, ctb->ctb_req_dfl);
  reg_node_dfl_error(ctb, static_cast<std::uint16_t>(node_number_SR), kErrDomainLevel, handles);
}

void cmd_register_local(routing_elem* e) {
  cmd_trkng_blk* ctb = e->ctb;
  drop_element(e);
  event_reg* reg = reg_of(ctb);
  rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  if (!(ctb->ctb_flags & CTB_REGISTERED) || !reg || !cls) {
    free_block(ctb);
    return;
  }
  if (ctb->ctb_flags & CTB_WAIT_CACHE) return;  // the caching wait completes it
  rhcl* list = local_list(ctb, false);
  bool klass = ctb->ctb_flags & CTB_CLASS;
  // No resource here (a peer's registration that names none of this node's):
  // nothing to do, and nothing wrong.
  if (!klass && !list) return;
  // A globalized class is served wherever the domain puts it: the domain's
  // level decides whether it can be monitored at all.
  if ((ctb->ctb_flags & CTB_SCOPE_SR) && (ctb->ctb_flags & CTB_GLOBALIZED) && ctb->ctb_req_dfl &&
      tavd_services.peer_active_dfl && ctb->ctb_req_dfl > tavd_services.peer_active_dfl()) {
    cmd_register_local_dfl_error(ctb);
    free_block(ctb);
    return;
  }
  follow_redirected_targets(ctb, cls, list);
  int wait = 0;
  if (!reg->rec.pattr_ids.empty()) {
    rsrc_inst* chain = nullptr;
    if (klass) {
      if (!(ctb->ctb_flags & CTB_CLASS_REG_DONE)) {
        chain = inst_get_rsrc_inst(cls, 'D', class_entry(cls));
        chain->next_in_chain = nullptr;
      }
    } else {
      for (std::uint32_t i = list->sent; i < list->e.size(); ++i) {
        rhcl_entry& en = list->e[i];
        if (en.flags & RE_ELSEWHERE) continue;
        rsrc_inst* ri = inst_get_rsrc_inst(cls, 'd', en.rh);
        if (ri->flags & RI_CACHING) continue;
        ri->flags |= RI_CACHING;
        ri->next_in_chain = chain;
        chain = ri;
      }
    }
    if (chain) wait = inst_request_pattr_caching(chain, nullptr, klass ? 'P' : 'p', reg->rec.pattr_ids);
  }
  if (list) list->sent = static_cast<std::uint32_t>(list->e.size());
  if (wait) {
    ctb->ctb_flags |= CTB_WAIT_CACHE;
    sched_wait(send_pending_pac, reinterpret_cast<std::uintptr_t>(cls), wait_id(ctb));
    tavd_trace(TRC_CMDPROC, 1, 31, "cmdproc: registration block %u waits for %d cached attributes\n", ctb->ctb_index, wait);
    return;
  }
  register_complete(ctb);
  free_block(ctb);
}

void cmd_sami(routing_elem* e) {
  cmd_trkng_blk* ctb = e->ctb;
  rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  ctb_exec* x = exec_if(ctb);
  std::uint32_t flags = record_word(ctb, 12);
  std::string select;
  if (const xmit_cb* xc = ctb->ctb_xcb; xc && xc->used >= 2 && xc->slots[1].length > 18) {
    const xcb_slot& s = xc->slots[1];
    const void* nul = std::memchr(s.addr + 18, 0, s.length - 18);
    if (nul) select.assign(reinterpret_cast<const char*>(s.addr + 18), static_cast<const char*>(nul));
  }
  // A peer's request is known by its node as well as by its registration there.
  bool from_peer = ctb->ctb_session && ctb->ctb_session->lccb_fd < 0;
  std::uint16_t req_node = from_peer ? static_cast<std::uint16_t>(ctb->ctb_origin) : 0xFFFF;
  // A management-scope request comes from a server of this managed node.
  std::uint8_t req_domain = from_peer && (ctb->ctb_flags & CTB_SCOPE_DM) ? 2 : 0;
  // A peer's node hears at once (kind 7) that its request arrived: the one
  // answer its send block waits for.
  bool ack = from_peer && events_hooks.peer_sami_ack;
  if (cls && x) {
    sami_record* rec = sami_find_record(cls, x->parent_index, x->parent_seq, req_node, req_domain);
    bool fresh = true;
    if (ack) {
      events_hooks.peer_sami_ack(ctb);
      ack = false;
    }
    if (fresh && rec && (flags & 0x2)) {
      if (rec->flags & SAMI_FINAL) {
        fresh = false;
      } else if (!(rec->flags & (SAMI_ACTIVE | SAMI_ERROR))) {
        if (rec->pending) {
          cmd_trkng_blk* old = rec->pending->ctb;
          drop_element(rec->pending);
          // The newer request replaces it: nothing answers it any more.
          old->ctb_rsp_pending = 0;
          old->ctb_slots[0].slot_pending = 0;
          free_block(old);
        }
        rec->pending = e;
        return;
      } else {
        if (rec->flags & SAMI_ACTIVE) cmdu_stop_monitor_match_set(cls, rec);
        sami_remove_record(rec);
      }
    }
    if (fresh && from_peer && sami_count_node(req_node, req_domain) >= peer_limits().match_sets) {
      // The node's share of match sets here is full: refused, and its
      // registration is told so for this node.
      fresh = false;
      tavd_trace(TRC_CMDPROC, 0, 40, "cmdproc: match set of node %u refused: it has %zu here\n", req_node,
                 sami_count_node(req_node, req_domain));
      if (events_hooks.peer_sami_answer) {
        sami_record refused;
        refused.cls = cls;
        refused.req_index = x->parent_index;
        refused.req_seq = x->parent_seq;
        refused.req_node = req_node;
        refused.req_domain = req_domain;
        events_hooks.peer_sami_answer(&refused, {}, 1, kSamiErrPeerShareFull, 0);
        refused.eye = 0;
      }
    }
    if (fresh) {
      // Bits 0 and 1 both: a relisting's start asks the manager for the whole
      // match set again (kind 4), whose refresh drops what no longer matches.
      sami_record* r = sami_make_record(ctb, cls, x->parent_index, x->parent_seq, flags & (SAMI_MODE3 | SAMI_REENABLE),
                                        select);
      r->req_node = req_node;
      r->req_domain = req_domain;
      cmdu_start_monitor_match_set(cls, r);
    }
  }
  if (ack) events_hooks.peer_sami_ack(ctb);
  drop_element(e);
  count_answer(ctb, 0);
  free_block(ctb);
}

void cmd_unsami(routing_elem* e) {
  cmd_trkng_blk* ctb = e->ctb;
  rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  ctb_exec* x = exec_if(ctb);
  bool from_peer = ctb->ctb_session && ctb->ctb_session->lccb_fd < 0;
  std::uint16_t req_node = from_peer ? static_cast<std::uint16_t>(ctb->ctb_origin) : 0xFFFF;
  std::uint8_t req_domain = from_peer && (ctb->ctb_flags & CTB_SCOPE_DM) ? 2 : 0;
  if (cls && x) {
    if (sami_record* rec = sami_find_record(cls, x->parent_index, x->parent_seq, req_node, req_domain)) {
      if (!(rec->flags & (SAMI_ACTIVE | SAMI_ERROR))) {
        // Its start is not answered yet: this end waits for it.
        if (rec->pending) {
          cmd_trkng_blk* old = rec->pending->ctb;
          drop_element(rec->pending);
          // The newer request replaces it: nothing answers it any more.
          old->ctb_rsp_pending = 0;
          old->ctb_slots[0].slot_pending = 0;
          free_block(old);
        }
        rec->pending = e;
        return;
      }
      if (rec->flags & SAMI_ACTIVE) cmdu_stop_monitor_match_set(cls, rec);
      sami_remove_record(rec);
    }
  }
  drop_element(e);
  count_answer(ctb, 0);
  free_block(ctb);
}

void cmd_pre_qevent(routing_elem* e) {
  cmd_trkng_blk* ctb = e->ctb;
  ctb->ctb_flags &= ~CTB_PRESTEP;
  std::uint32_t id = record_word(ctb, 12);
  cmd_trkng_blk* reg = reg_get_reg_ctb(ctb->ctb_session, id, 0);
  if (!reg || !(reg->ctb_flags & CTB_REGISTERED)) {
    drop_element(e);
    ctb->ctb_rsp_pending = 0;
    ctb->ctb_slots[0].slot_pending = 0;
    reg_answer(ctb, id, kErrUnknownRegId, mcp_make_ced(block_locale(ctb), kMsgUnknownRegId, ""), tavp::kAnsQeventSize);
    free_block(ctb);
    return;
  }
  ctb->ctb_class = reg->ctb_class;
  ctb->ctb_flags |= reg->ctb_flags & (CTB_SUBDIVIDED | CTB_GLOBALIZED | CTB_CLASS);
  ctb_exec* x = exec_of(ctb);
  x->parent_index = reg->ctb_index;
  x->parent_seq = reg->ctb_seq;
  x->counts_set = true;
  // The registering block's index, under which the peers serving its resources
  // know the registration.
  set_record_word(ctb, 16, reg->ctb_index);
  rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  int n = 0;
  if (ctb->ctb_flags & CTB_CLASS) {
    // A class registration is evaluated on every node it covers: routed as
    // the class is, each node that serves it answering once.
    x->counts_set = false;
    ctb->ctb_rsp_pending = 0;
    ctb->ctb_slots[0].slot_pending = 0;
    ctb->ctb_flags &= ~CTB_LOCAL_AGAIN;
    requeue_element(e, false);
    return;
  } else if (cls) {
    // Each resource is evaluated where the registration serves it: on this
    // node, or on the node it was sent to, whose answers the peer layer counts.
    const event_reg* r = reg_of(reg);
    int domain = (ctb->ctb_flags & CTB_SCOPE_DM) ? DOMAIN_MGMT : DOMAIN_PEER;
    std::uint16_t self = domain == DOMAIN_MGMT ? node_number_DD : static_cast<std::uint16_t>(node_number_SR);
    bool remote = false;
    for (const kz_resource_handle_t& h : reg_handles(reg)) {
      rsrc_handle_cb* rh = rh_find_or_make(cls, h);
      auto it = r ? r->index.find(h) : decltype(r->index)::const_iterator{};
      std::uint16_t node = r && it != r->index.end() ? it->second->node : 0;
      if (node && node != kNoNode && node != self && get_entry_from_number(&cluster_domain_info[domain], node)) {
        rhcl_add(remote_list(ctb), rh, 0)->node = node;
        remote = true;
        continue;
      }
      rhcl_add(local_list(ctb, true), rh, 0);
      ++n;
    }
    if (remote) {
      // Routed by its lists: this node answers for its own, the peer layer
      // counts what the other nodes owe.
      ctb->ctb_rsp_pending = n;
      ctb->ctb_slots[0].slot_pending = n;
      ctb->ctb_flags &= ~CTB_LOCAL_AGAIN;
      requeue_element(e, false);
      return;
    }
  }
  ctb->ctb_rsp_pending = n;
  ctb->ctb_slots[0].slot_pending = n;
  if (!n) {
    drop_element(e);
    reg_answer(ctb, id, 0, {}, tavp::kAnsQeventSize, 0);
    free_block(ctb);
    return;
  }
  requeue_element(e, true);
}

void cmd_qevent(routing_elem* e) {
  cmd_trkng_blk* ctb = e->ctb;
  drop_element(e);
  std::uint32_t id = record_word(ctb, 12);
  ctb_exec* x = exec_if(ctb);
  // A peer names its registration by the id it has in the peer's session.
  bool from_peer = ctb->ctb_session && ctb->ctb_session->lccb_fd < 0;
  cmd_trkng_blk* reg = from_peer ? reg_get_reg_ctb(ctb->ctb_session, id, 0)
                       : x       ? ctb_lookup(x->parent_index, x->parent_seq)
                                 : nullptr;
  if (reg && from_peer && (reg->ctb_session != ctb->ctb_session || !(reg->ctb_flags & CTB_REGISTERED))) reg = nullptr;
  event_reg* r = reg ? reg_of(reg) : nullptr;
  rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  std::vector<rsrc_handle_cb*> targets;
  if (ctb->ctb_flags & CTB_CLASS) {
    if (cls) targets.push_back(class_entry(cls));
  } else if (rhcl* l = local_list(ctb, false)) {
    for (std::uint32_t i = l->sent; i < l->e.size(); ++i) targets.push_back(l->e[i].rh);
    l->sent = static_cast<std::uint32_t>(l->e.size());
  }
  TAVD_ASSERT(static_cast<std::int32_t>(targets.size()) <= ctb->ctb_rsp_pending, static_cast<long>(targets.size()),
              ctb->ctb_rsp_pending, "more resources than answers in a query event");
  std::vector<std::uint8_t> unknown;
  if (from_peer && !r) unknown = mcp_make_ced(block_locale(ctb), kMsgUnknownRegId, "");
  for (rsrc_handle_cb* rh : targets) {
    int sent = 0;
    std::uint32_t error = 0;
    std::vector<std::uint8_t> ced;
    std::uint64_t redirect_id = 0;
    if (!unknown.empty()) {
      error = kErrUnknownRegId;
      ced = unknown;
    } else if (rh->inst && (rh->inst->flags & RI_REDIRECTED)) {
      // Another node serves it: a peer hears which (and asks there); this
      // node's client, which cannot follow here, hears that it is not available.
      const dcfg_entry* e = get_entry_from_number(&cluster_domain_info[DOMAIN_PEER], rh->inst->redirect_node);
      bool follows = (ctb->ctb_flags & CTB_GLOBALIZED) && !((ctb->ctb_flags & CTB_SCOPE_DM) && !from_peer);
      if (follows && from_peer && e && redirect_hooks.mark_redirected) {
        redirect_id = e->node_id;
      } else {
        error = kErrNotAvailable;
        std::string here = block_node_name(ctb);
        ced = mcp_make_ced(block_locale(ctb), kMsgNotAvailable, "s", here.c_str());
      }
    } else if (r && cls && rh->inst && (reg->ctb_flags & CTB_REGISTERED)) {
      var_inst* v = nullptr;
      if (!persistent(r->rec.kind)) {
        std::int32_t a = r->rec.attr_id;
        if (a >= 0 && static_cast<std::size_t>(a) < rh->inst->vars.size()) v = rh->inst->vars[static_cast<std::size_t>(a)];
      } else {
        std::int32_t a = r->rec.attr_id;
        if (a >= 0 && static_cast<std::size_t>(a) < rh->inst->cached.size() && rh->inst->cached[static_cast<std::size_t>(a)])
          v = rh->inst->cached[static_cast<std::size_t>(a)]->var;
      }
      if (v && v->preds) {
        v->chain = nullptr;
        sent = evgen_eval(v, static_cast<int>(reg->ctb_index), 1) ? 1 : 0;
      }
    }
    bool final = count_answer(ctb, 0);
    std::uint8_t* rec =
        mcprsp_d_common(ctb, 0, ctb->ctb_rsp_pending + 1, tavp::kAnsQeventSize, error, ced, slot_code_word(ctb, 0));
    if (rec) {
      std::memcpy(rec + tavp::kOffRspReserved, &id, 4);
      std::uint32_t s = static_cast<std::uint32_t>(sent);
      std::memcpy(rec + tavp::kAnsQeventSent, &s, 4);
      if (final) set_final_flag(rec);
      if (redirect_id) redirect_hooks.mark_redirected(ctb, rec, redirect_id);
    }
  }
  free_block(ctb);
}

void cmd_unreg(routing_elem* e) {
  cmd_trkng_blk* ctb = e->ctb;
  drop_element(e);
  std::uint32_t id = record_word(ctb, 12);
  var_inst* stops = nullptr;
  int n = 0;
  rsrc_inst* uncache = nullptr;
  cmd_trkng_blk* reg = reg_unreg_event(ctb->ctb_session, id, &stops, &n, &uncache);
  ctb->ctb_rsp_pending = 0;
  ctb->ctb_slots[0].slot_pending = 0;
  // A peer's unregistration expects no answer (its block went when it was delivered).
  bool answer = !(ctb->ctb_session && ctb->ctb_session->lccb_fd < 0);
  if (!reg) {
    if (answer) reg_answer(ctb, id, kErrUnknownRegId, mcp_make_ced(block_locale(ctb), kMsgUnknownRegId, ""));
    free_block(ctb);
    return;
  }
  reg->ctb_flags &= ~CTB_REGISTERED;
  stop_and_uncache(reg, stops, n, uncache);
  cmdu_make_runreg_cmd(reg);
  if (reg->ctb_flags & CTB_SAMI_SENT) cmdu_make_sami_cmd(reg, false);
  if (log_conn_cb* s = reg->ctb_session) {
    ctb_list_remove(&s->lccb_reg_ctbs, reg);
    reg->ctb_session = nullptr;
  }
  free_ctb_check(reg, nullptr);
  if (answer) reg_answer(ctb, id, 0, {});
  free_block(ctb);
}

void cmd_punreg(routing_elem* e) {
  cmd_trkng_blk* ctb = e->ctb;
  drop_element(e);
  ctb_exec* x = exec_if(ctb);
  // A peer's partial unregistration names its registration by the id it has in
  // the peer's session (the index of the registering block there).
  bool from_peer = ctb->ctb_session && ctb->ctb_session->lccb_fd < 0;
  cmd_trkng_blk* reg = !x ? nullptr
                       : from_peer ? reg_get_reg_ctb(ctb->ctb_session, x->parent_index, 0)
                                   : ctb_lookup(x->parent_index, x->parent_seq);
  if (reg && from_peer && reg->ctb_session != ctb->ctb_session) reg = nullptr;
  if (reg && (reg->ctb_flags & CTB_REGISTERED) && x->local) {
    std::vector<rsrc_handle_cb*> resources;
    for (const rhcl_entry& en : x->local->e) resources.push_back(en.rh);
    var_inst* stops = nullptr;
    int n = 0;
    rsrc_inst* uncache = nullptr;
    reg_punreg_event(reg, resources, ctb->ctb_slots[0].slot_word, &stops, &n, &uncache);
    stop_and_uncache(reg, stops, n, uncache);
  }
  count_answer(ctb, 0);
  free_block(ctb);
}
