// The resources a registration covers (its event resource list): adding and
// confirming them as the selection's match set is listed and relisted, removing
// them with a partial unregistration, and following a resource that moved.
#include <algorithm>
#include <utility>

#include "tavd/alloc/pools.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/inst/inst.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/peer_domains.h"

namespace {

void elem_append(event_reg* reg, event_rsrc_cb* e) {
  if (!reg->head) {
    e->next = e->prev = e;
    reg->head = e;
    return;
  }
  event_rsrc_cb* last = reg->head->prev;
  e->next = reg->head;
  e->prev = last;
  last->next = e;
  reg->head->prev = e;
}

void elem_unlink(event_reg* reg, event_rsrc_cb* e) {
  if (e->next == e) {
    reg->head = nullptr;
  } else {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    if (reg->head == e) reg->head = e->next;
  }
  e->next = e->prev = nullptr;
}

void set_state(event_reg* reg, event_rsrc_cb* e, std::uint8_t state) {
  bool before = e->state & 0x7, after = state & 0x7;
  if (before && !after) --reg->pending;
  if (!before && after) ++reg->pending;
  e->state = state;
}

// Takes an element out of the list and the index; its reference goes to `out`.
void take(event_reg* reg, event_rsrc_cb* e, std::vector<punreg_rsrc>* out) {
  set_state(reg, e, 0);
  elem_unlink(reg, e);
  reg->index.erase(e->rh->handle);
  --reg->count;
  out->push_back({e->rh, e->node});
  pool_delete(POOL_ERB, e);
}

void send_punreg(cmd_trkng_blk* ctb, std::vector<punreg_rsrc>& gone, std::uint32_t reason) {
  if (gone.empty()) return;
  if (events_hooks.make_punreg_cmd) events_hooks.make_punreg_cmd(ctb, gone, reason);
  for (const punreg_rsrc& g : gone) rh_release(g.rh);
  gone.clear();
}

bool local_handle(const kz_resource_handle_t& h) { return !handle_has_node_id(h) || handle_node_id(h) == node_ID; }

}  // namespace

void reg_add_refresh_event_rsrc_list(cmd_trkng_blk* ctb, const std::vector<kz_resource_handle_t>& handles, int kind,
                                     int flags, std::uint64_t node_id) {
  event_reg* reg = reg_of(ctb);
  rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  if (!reg || !cls) return;
  if (kind == 4 && (flags & 1)) {
    if (++reg->generation == 0) {
      reg->generation = 2;
      if (event_rsrc_cb* e = reg->head) {
        do {
          e->generation = 1;
          e = e->next;
        } while (e != reg->head);
      }
    }
  }
  std::uint8_t pending = kind == 3 ? 0x2 : (kind == 2 || kind == 4) ? 0x1 : 0;
  std::uint16_t list_flags = kind == 3 ? RE_EVAL2 : (kind == 2 || kind == 4) ? RE_EVAL1 : 0;
  bool added = false, remote = false;
  // A peer's registration covers this node's resources only: it is never sent on.
  bool from_peer = ctb->ctb_session && ctb->ctb_session->lccb_fd < 0;
  // A management-domain registration of a globalized class: each resource is
  // served in its peer domain, by the domain's preferred node for the class.
  const bool dm_routed = !from_peer && kind != 0 && (ctb->ctb_flags & CTB_SCOPE_DM) && (ctb->ctb_flags & CTB_GLOBALIZED);
  for (const kz_resource_handle_t& h : handles) {
    if (handle_class_id(h) != cls->def.class_id) continue;
    if (from_peer && !local_handle(h)) continue;
    std::uint16_t pref = kNoNode, hops = 0;
    if (dm_routed) {
      pref = get_preferred_node_in_pd(&h, 0, 0xFFFF, &hops, nullptr);
      if (pref == kNoNode) continue;  // in no peer domain this server knows
    }
    auto it = reg->index.find(h);
    if (it != reg->index.end()) {
      it->second->generation = reg->generation;
      continue;
    }
    rsrc_handle_cb* rh = rh_find_or_make(cls, h);
    auto* e = pool_new<event_rsrc_cb>(POOL_ERB);
    e->rh = rh;
    rh_hold(rh);
    e->generation = reg->generation;
    elem_append(reg, e);
    reg->index[rh->handle] = e;
    ++reg->count;
    set_state(reg, e, pending);
    if (kind == 0) continue;
    if (dm_routed && pref != node_number_DD) {
      // Remembered as served elsewhere; a node it was redirected to keeps it.
      rh->flags |= RH_OTHER_NODE;
      rhcl_entry* en = rhcl_add(remote_list(ctb), rh, 0);
      en->flags |= list_flags;
      en->node = rh->node ? rh->node : pref;
      en->hops = hops;
      remote = true;
      continue;
    }
    if (!local_handle(h)) {
      // Served by another node: the peer layer sends the registration there.
      rhcl_entry* en = rhcl_add(remote_list(ctb), rh, 0);
      en->flags |= list_flags;
      int domain = (ctb->ctb_flags & CTB_SCOPE_DM) ? DOMAIN_MGMT : DOMAIN_PEER;
      en->node = get_node_num_from_ID(&cluster_domain_info[domain], handle_node_id(h));
      en->flags |= RE_BY_HANDLE;
      remote = true;
      continue;
    }
    rhcl_add(local_list(ctb, true), rh, 0)->flags |= list_flags;
    added = true;
  }
  if (remote) reg_route_again(ctb);
  else if (added) reg_requeue(ctb);
  if (kind == 4 && (flags & 2)) {
    // The management-domain peer whose relisting it is, for a routed
    // registration there; none otherwise.
    std::uint16_t node = kNoNode;
    if (dm_routed && node_id != node_ID)
      node = get_node_num_from_ID(&cluster_domain_info[DOMAIN_MGMT], node_id);
    reg_delete_stale_elements(ctb, node_id, node);
  }
  tavd_trace(TRC_REG, 1, 10, "reg: block %u covers %u resources\n", ctb->ctb_index, reg->count);
}

void reg_unlink_gone(cmd_trkng_blk* ctb, const std::vector<kz_resource_handle_t>& handles, std::uint32_t reason) {
  if (handles.empty()) return;
  if (ctb->ctb_session && ctb->ctb_session->lccb_fd < 0 && events_hooks.unlink_from_erl) {
    events_hooks.unlink_from_erl(ctb, handles);
    return;
  }
  reg_remove_from_event_rsrc_list(ctb, handles, reason);
}

void reg_delete_stale_elements(cmd_trkng_blk* ctb, std::uint64_t node_id, std::uint16_t node) {
  event_reg* reg = reg_of(ctb);
  if (!reg || !reg->head) return;
  // Only what the relisting node lists: another node's resources are listed
  // (and ended) by that node. A management-domain registration's elements
  // name their node, or are served by the peer whose refresh it was; in a
  // registration of another scope one without a node id is the relisting
  // node's.
  const bool dm = (ctb->ctb_flags & CTB_SCOPE_DM) != 0;
  const std::uint16_t pd = dm && node != kNoNode ? get_mnpd_id_from_node(node) : kNoNode;
  auto listed_here = [&](const kz_resource_handle_t& h) {
    if (dm && node != kNoNode) return pd != kNoNode && get_preferred_node_in_pd(&h, 0, pd, nullptr, nullptr) != kNoNode;
    if (handle_has_node_id(h)) return handle_node_id(h) == node_id;
    return !dm;
  };
  std::vector<event_rsrc_cb*> stale;
  event_rsrc_cb* e = reg->head;
  do {
    if (e->generation != reg->generation && e->rh && listed_here(e->rh->handle)) stale.push_back(e);
    e = e->next;
  } while (e != reg->head);
  std::vector<punreg_rsrc> gone;
  for (event_rsrc_cb* s : stale) take(reg, s, &gone);
  send_punreg(ctb, gone, 1);
}

void reg_remove_from_event_rsrc_list(cmd_trkng_blk* ctb, const std::vector<kz_resource_handle_t>& handles,
                                     std::uint32_t reason) {
  event_reg* reg = reg_of(ctb);
  if (!reg) return;
  std::vector<punreg_rsrc> gone;
  for (const kz_resource_handle_t& h : handles) {
    auto it = reg->index.find(h);
    if (it != reg->index.end()) take(reg, it->second, &gone);
  }
  send_punreg(ctb, gone, reason);
}

int reg_set_refresh_state(cmd_trkng_blk* ctb, const kz_resource_handle_t* handle, int op) {
  event_reg* reg = reg_of(ctb);
  if (!reg) return -1;
  if (!handle) {
    int old = reg->class_state & 0x4;
    if (op == 0) reg->class_state |= 0x4;
    else if (op == 1) reg->class_state &= static_cast<std::uint16_t>(~0xF);
    else if (op == 3) reg->class_state &= static_cast<std::uint16_t>(~0x4);
    return old;
  }
  auto it = reg->index.find(*handle);
  if (it == reg->index.end()) return -1;
  event_rsrc_cb* e = it->second;
  int old = e->state & 0x7;
  if (op == 0) {
    set_state(reg, e, static_cast<std::uint8_t>((e->state & ~0x3) | 0x4));
    ++reg->refresh_marks;
  } else if (op == 1) {
    if (e->state & 0x4) --reg->refresh_marks;
    set_state(reg, e, static_cast<std::uint8_t>(e->state & ~0xF));
  } else if (op == 3 && (e->state & 0x4)) {
    --reg->refresh_marks;
    set_state(reg, e, static_cast<std::uint8_t>(e->state & ~0x4));
  }
  return old;
}

void reg_redirect(var_inst* chain, cmd_trkng_blk* orig_ctb, std::uint32_t orig_seq) {
  (void)orig_ctb, (void)orig_seq;
  std::vector<var_inst*> vars;
  for (var_inst* v = chain; v; v = v->chain) vars.push_back(v);
  if (vars.empty()) return;
  rsrc_inst* ri = vars[0]->inst;
  var_inst* stops = nullptr;
  int n = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> moved;  // the registrations that lost it
  // Those of them that cache persistent attributes of it: their caching ends here.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> uncache;
  for (var_inst* v : vars) {
    TAVD_ASSERT(v->inst == ri, 0, 0, "a redirection over several resources");
    v->chain = nullptr;
    evgen_eval(v, -1, 0);
    while (pred_list* p = v->preds) {
      bool found = false;
      std::vector<pred_list*> all;
      pred_list* q = p;
      do {
        all.push_back(q);
        q = q->next;
      } while (q != p);
      for (pred_list* x : all) {
        if (x->flags & PRED_ACCESS_DENIED) continue;
        found = true;
        event_reg* reg = x->reg;
        TAVD_ASSERT(reg && reg->eye == kEyeEventReg, x->ctb_index, 0, "a predicate without its registration");
        std::erase(reg->preds, x);
        auto key = std::make_pair(x->ctb_index, x->ctb_seq);
        if (std::find(moved.begin(), moved.end(), key) == moved.end()) moved.push_back(key);
        bool caches = !reg->rec.pattr_ids.empty();
        if (caches && std::find(uncache.begin(), uncache.end(), key) == uncache.end()) uncache.push_back(key);
        // The predicate goes here; the registration follows the resource to its
        // new node below.
        reg_unlink_pred(x);
        delete x;
      }
      if (!found) break;
    }
    if (!v->preds && (v->kind == 'd' || v->kind == 'D') && inst_request_stop_monitor_var(v, 'r') == 2) {
      v->chain = stops;
      stops = v;
      ++n;
    }
  }
  if (stops && events_hooks.start_stop_monitor) events_hooks.start_stop_monitor(false, ri->cls, stops, n, nullptr);
  if (events_hooks.pattr_caching_stop)
    for (const auto& [index, seq] : uncache)
      if (cmd_trkng_blk* c = ctb_lookup(index, seq))
        if (event_reg* reg = reg_of(c)) {
          ri->next_in_chain = nullptr;
          events_hooks.pattr_caching_stop(ri, (c->ctb_flags & CTB_CLASS) ? 'P' : 'p', reg->rec.pattr_ids);
        }
  if (events_hooks.follow_moved && (ri->flags & RI_REDIRECTED))
    for (const auto& [index, seq] : moved)
      if (cmd_trkng_blk* reg = ctb_lookup(index, seq); reg && (reg->ctb_flags & CTB_REGISTERED))
        events_hooks.follow_moved(reg, ri->entry);
}
