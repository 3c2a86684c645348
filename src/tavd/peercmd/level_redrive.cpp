#include "tavd/peercmd/level_redrive.h"

#include <map>
#include <utility>
#include <vector>

#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/rsrc/rsrc.h"

namespace {

// The active globalized registrations of local clients of one scope whose level
// lies in (old_level, new_level], by index and sequence (routing may not run
// while the table is walked).
std::vector<std::pair<std::uint32_t, std::uint32_t>> waiting_regs(std::uint32_t scope, std::uint16_t old_level,
                                                                 std::uint16_t new_level) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  const idxctrl* t = idxctrl_cmd_trkng_blk;
  if (!t) return out;
  for (std::uint32_t i = 0; i <= t->highest; ++i) {
    auto* c = static_cast<cmd_trkng_blk*>(get_ptr_for_index(t, static_cast<std::uint16_t>(i)));
    if (!c || c->eye != kEyeCtb || c->ctb_kind != 1) continue;
    if ((c->ctb_flags & (CTB_REGISTERED | CTB_GLOBALIZED)) != (CTB_REGISTERED | CTB_GLOBALIZED)) continue;
    if ((c->ctb_flags & CTB_SCOPE_MASK) != scope) continue;
    if (!c->ctb_session || c->ctb_session->lccb_fd < 0) continue;  // a peer's: its own node drives it
    if (c->ctb_req_dfl <= old_level || c->ctb_req_dfl > new_level) continue;
    out.emplace_back(c->ctb_index, c->ctb_seq);
  }
  return out;
}

// The registration's elements that wait for the level (each also answered with
// the level's error) and that `take` accepts; their waiting mark is taken off.
// Those it does not accept wait on.
template <class Take>
std::vector<rsrc_handle_cb*> take_waiting(event_reg* reg, Take take) {
  std::vector<rsrc_handle_cb*> out;
  if (!reg->head) return out;
  event_rsrc_cb* e = reg->head;
  std::uint32_t guard = 0;
  do {
    if ((e->state & kErlLevelWaiting) && (e->state & kErlLevelAnswered) && e->rh && take(e->rh)) {
      e->state = static_cast<std::uint8_t>(e->state & ~kErlLevelWaiting);
      out.push_back(e->rh);
    }
    e = e->next;
  } while (e && e != reg->head && ++guard <= reg->count);
  return out;
}

}  // namespace

int cmdu_redrive_SR_global_regs(std::uint16_t old_level, std::uint16_t new_level) {
  if (new_level <= old_level) return 0;
  auto self = static_cast<std::uint16_t>(node_number_SR);
  int queued = 0;
  for (const auto& [index, seq] : waiting_regs(CTB_SCOPE_SR, old_level, new_level)) {
    cmd_trkng_blk* c = ctb_lookup(index, seq);
    event_reg* reg = c ? reg_of(c) : nullptr;
    if (!reg) continue;
    bool drive = false;
    if (c->ctb_flags & CTB_CLASS) {
      if ((reg->flags & kRegLevelWaiting) && (reg->class_state & kClassLevelAnswered)) {
        reg->flags = static_cast<std::uint16_t>(reg->flags & ~kRegLevelWaiting);
        rsrc_class_ctrl* cls = cdbi_class(c->ctb_class);
        const rsrc_inst* ri = cls ? class_entry(cls)->inst : nullptr;
        std::uint16_t node = ri && (ri->flags & RI_REDIRECTED) ? ri->redirect_node : self;
        c->ctb_flags |= CTB_SINGLE_NODE;
        c->ctb_node = node;
        if (node == self) c->ctb_flags |= CTB_EVAL_3;
        drive = true;
      }
    } else {
      for (rsrc_handle_cb* rh : take_waiting(reg, [](const rsrc_handle_cb*) { return true; })) {
        bool away = rh->inst && (rh->inst->flags & RI_REDIRECTED) && rh->inst->redirect_node != self;
        std::uint16_t node = away ? rh->inst->redirect_node : self;
        rhcl_entry* e = rhcl_add(element_list(c, !away), rh, 0);
        e->node = node;
        e->flags = RE_EVAL3;
        e->hops = static_cast<std::uint16_t>(ctb_default_hops);
        drive = true;
      }
    }
    if (!drive) continue;
    reg_route_again(c);
    ++queued;
    tavd_trace(TRC_PCI, 0, 50, "pci: registration block %u driven again at function level %u\n", index, new_level);
  }
  return queued;
}

int cmdu_redrive_DD_global_regs(std::uint16_t pd_index, std::uint16_t old_level, std::uint16_t new_level) {
  if (new_level <= old_level) return 0;
  mnpd_record* pd = pd_index < mnpd_by_index.size() ? mnpd_by_index[pd_index] : nullptr;
  if (!pd) {
    tavd_trace(TRC_PCI, 0, 51, "pci: a level of peer domain %u, which is not known\n", pd_index);
    return 0;
  }
  int queued = 0;
  for (const auto& [index, seq] : waiting_regs(CTB_SCOPE_DM, old_level, new_level)) {
    cmd_trkng_blk* c = ctb_lookup(index, seq);
    event_reg* reg = c ? reg_of(c) : nullptr;
    if (!reg) continue;
    bool drive = false;
    if (c->ctb_flags & CTB_CLASS) {
      ptb_entry* te = c->ctb_ptb ? get_ptb_info_from_mnpd_id(c->ctb_ptb, pd_index) : nullptr;
      if (te && (te->flags & kPtbLevelWaiting) && (te->flags & kPtbRefresh)) {
        te->flags = static_cast<std::uint16_t>(te->flags & ~kPtbLevelWaiting);
        std::uint16_t node = get_mnpd_pn(c->ctb_class, pd);
        if (node && node != kNoNode) {
          te->pref_node = node;
          drive = true;
        }
      }
    } else {
      // Only the resources of that peer domain, each to its node there.
      struct target {
        std::uint16_t node = kNoNode, hops = 0;
      };
      std::map<rsrc_handle_cb*, target> to;
      auto take = [&](rsrc_handle_cb* rh) {
        target t;
        mnpd_record* in = nullptr;
        t.node = get_preferred_node_in_pd(&rh->handle, 0, pd_index, &t.hops, &in);
        // The node the record remembers serving it, when that is a member.
        bool remembered = (rh->flags & RH_OTHER_NODE) && rh->node && get_mnpd_id_from_node(rh->node) == pd_index;
        if (!in && !remembered) return false;  // another peer domain's: it waits for that domain's level
        if (remembered) {
          t.node = rh->node;
          if (!in) t.hops = static_cast<std::uint16_t>(get_pd_hop_count(pd_index));
        }
        // Management-domain resources are served by a member of their peer
        // domain, never by this control point. The tables say who the members
        // are (a server may list itself as a managed node): with none to go
        // to, or only this node, the resource waits on rather than the daemon
        // stopping over its configuration.
        if (t.node == kNoNode || t.node == 0 || t.node == node_number_DD) {
          tavd_trace(TRC_PCI, 0, 53,
                     "pci: registration block %u: a resource of peer domain %u has no node to go to (%u); it waits on\n",
                     c->ctb_index, pd_index, t.node);
          return false;
        }
        to[rh] = t;
        return true;
      };
      for (rsrc_handle_cb* rh : take_waiting(reg, take)) {
        rhcl_entry* e = rhcl_add(element_list(c, false), rh, 0);
        e->node = to[rh].node;
        e->flags = RE_EVAL3;
        e->hops = to[rh].hops;
        drive = true;
      }
    }
    if (!drive) continue;
    reg_route_again(c);
    ++queued;
    tavd_trace(TRC_PCI, 0, 52, "pci: registration block %u of peer domain %u driven again at level %u\n", index,
               pd_index, new_level);
  }
  return queued;
}
