// A node that leaves a domain takes its resources out of every registration of
// that domain: nothing serves them any more, so each one is reported to the
// client as gone (naming the node) and forgotten; only the resources of this
// node itself are ended here with a partial unregistration, since their
// predicates live here.
#include <algorithm>
#include <string>
#include <vector>

#include "tavd/alloc/pools.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/node_maps.h"

namespace {

constexpr std::uint32_t kGoneFlags = 160;

std::uint32_t scope_bits(int scope) {
  return scope == DOMAIN_PEER ? std::uint32_t{CTB_SCOPE_SR} : scope == DOMAIN_MGMT ? std::uint32_t{CTB_SCOPE_DM} : 0u;
}

bool class_registration(const event_reg* reg) { return reg->rec.kind == 'P' || reg->rec.kind == 'D'; }

void drop_node_sets(event_reg* reg, std::uint16_t node) {
  for (int kind : {1, 2, 16}) remove_node_from_reg_nlm(&reg->nodes, node, kind);
}

}  // namespace

// Only the node cases live here: the end of a refresh and a removal are
// reg_delete_stale_elements and reg_remove_from_event_rsrc_list. A management
// domain's resources that a leaving member served for its managed peer domain
// (their handles carry no node id) stay in the registration: the domain's
// other members serve them, and they go there with the redirect of what the
// node had, rather than leave it for good.
int reg_delete_from_erl(cmd_trkng_blk* ctb, int why, std::uint32_t reason, std::uint64_t node_id,
                        const char* node_name) {
  event_reg* reg = reg_of(ctb);
  if (!reg || !reg->head || (why != 6 && why != 9)) return 0;
  std::vector<event_rsrc_cb*> picked;
  event_rsrc_cb* e = reg->head;
  do {
    if (e->rh && handle_has_node_id(e->rh->handle) && handle_node_id(e->rh->handle) == node_id) picked.push_back(e);
    e = e->next;
  } while (e != reg->head);
  if (picked.empty()) return 0;
  bool here = node_id == node_ID;
  std::vector<punreg_rsrc> punreg;
  int events = 0;
  for (event_rsrc_cb* p : picked) {
    if (p->state & 0x7) --reg->pending;
    if ((p->state & 0x4) && reg->refresh_marks) --reg->refresh_marks;
    if (p->next == p) {
      reg->head = nullptr;
    } else {
      p->prev->next = p->next;
      p->next->prev = p->prev;
      if (reg->head == p) reg->head = p->next;
    }
    auto it = reg->index.find(p->rh->handle);
    TAVD_ASSERT(it != reg->index.end() && it->second == p, ctb->ctb_index, why, "reg_delete_from_erl: not indexed");
    reg->index.erase(it);
    --reg->count;
    events += evgen_err_event_notify(ctb, &p->rh->handle, 0, 0, nullptr, kGoneFlags, node_name);
    // This node's own resources end their predicates here; those of another
    // node were only known to it.
    if (here) punreg.push_back({p->rh, p->node});
    else rh_release(p->rh);
    pool_delete(POOL_ERB, p);
  }
  if (!punreg.empty()) {
    if (events_hooks.make_punreg_cmd) events_hooks.make_punreg_cmd(ctb, punreg, reason);
    for (const punreg_rsrc& g : punreg) rh_release(g.rh);
  }
  tavd_trace(TRC_REG, 0, 15, "reg: block %u: %zu resources of node 0x%016llx left (why %d, reason %u)\n",
             ctb->ctb_index, picked.size(), static_cast<unsigned long long>(node_id), why, reason);
  return events;
}

int reg_remove_node_rh_from_event_rsrc_list(int scope, std::uint16_t node, std::uint64_t node_id, int routed_only) {
  std::uint32_t bits = scope_bits(scope);
  const idxctrl* t = idxctrl_cmd_trkng_blk;
  if (!t || !bits) return 0;
  const char* found = scope < DOMAIN_COUNT ? get_node_name_from_number(scope, node) : nullptr;
  std::string name = found ? found : kUnknownNodeName;
  struct ref {
    std::uint16_t index;
    std::uint32_t seq;
  };
  std::vector<ref> regs;
  for (std::uint32_t i = 0; i <= t->highest; ++i) {
    auto* c = static_cast<cmd_trkng_blk*>(get_ptr_for_index(t, static_cast<std::uint16_t>(i)));
    if (!c || c->eye != kEyeCtb || !(c->ctb_flags & CTB_REGISTERED) || (c->ctb_flags & CTB_SCOPE_MASK) != bits) continue;
    if (routed_only && !(c->ctb_flags & CTB_GLOBALIZED)) continue;
    if (reg_of(c)) regs.push_back({c->ctb_index, c->ctb_seq});
  }
  int events = 0;
  for (const ref& r : regs) {
    // An event may end a registration whose client went: look each one up again.
    cmd_trkng_blk* c = ctb_lookup(r.index, r.seq);
    event_reg* reg = c ? reg_of(c) : nullptr;
    if (!reg) continue;
    if (class_registration(reg)) {
      // Only a management domain's routed class registrations name their nodes.
      if (scope == DOMAIN_MGMT && (c->ctb_flags & CTB_GLOBALIZED)) drop_node_sets(reg, node);
      continue;
    }
    std::uint32_t reason = scope == DOMAIN_MGMT && node_id == node_ID ? 4 : 3;
    events += reg_delete_from_erl(c, 6, reason, node_id, name.c_str());
    if (!(c = ctb_lookup(r.index, r.seq)) || !(reg = reg_of(c))) continue;
    drop_node_sets(reg, node);
    // This node leaves the scope: its manager stops keeping the registration's
    // match set (the other nodes keep theirs).
    if (node_id == node_ID && (c->ctb_flags & CTB_SAMI_SENT) && events_hooks.end_local_sami) events_hooks.end_local_sami(c);
  }
  tavd_trace(TRC_REG, 0, 16, "reg: node %u (0x%016llx) left scope %d: %d events\n", node,
             static_cast<unsigned long long>(node_id), scope, events);
  return events;
}
