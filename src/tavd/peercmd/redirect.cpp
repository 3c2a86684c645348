#include "tavd/peercmd/redirect.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "proto/tav_client/answer_records.h"
#include "proto/tav_peer/peer_records.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/inst/inst.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peer/peer_responses.h"
#include "tavd/peer/send_block.h"
#include "tavd/peercmd/mgmt_route.h"
#include "tavd/peercmd/peer_receive.h"
#include "tavd/peercmd/peer_recovery.h"
#include "tavd/response/response.h"
#include "tavd/sched/sched.h"

namespace {


bool answers_kind(const cmd_trkng_blk* ctb) { return ctb->ctb_kind == 2 || ctb->ctb_kind == 4 || ctb->ctb_kind == 11; }
bool mgmt(const cmd_trkng_blk* ctb) { return (ctb->ctb_flags & CTB_SCOPE_DM) != 0; }
std::uint16_t self_in(const cmd_trkng_blk* ctb) {
  return mgmt(ctb) ? node_number_DD : static_cast<std::uint16_t>(node_number_SR);
}
const cluster_domain* domain_of(const cmd_trkng_blk* ctb) {
  return &cluster_domain_info[mgmt(ctb) ? DOMAIN_MGMT : DOMAIN_PEER];
}
// A local client's block (not a peer's, not the daemon's own).
bool local_client(const cmd_trkng_blk* ctb) { return ctb->ctb_session && ctb->ctb_session->lccb_fd >= 0; }

void requeue(cmd_trkng_blk* ctb) { reg_route_again(ctb); }

// Whether anything of the instance is in use here: variables monitored or
// queried, attributes cached. Such an instance is redirected only by its
// manager's own notice, which also moves its predicates.
bool inst_in_use(const rsrc_inst* ri) {
  if (ri->flags & RI_CACHING) return true;
  constexpr std::uint16_t kBusy = VAR_STARTED_R | VAR_STARTED_Q | VAR_PENDING_R | VAR_PENDING_Q | VAR_START_OUT;
  for (const var_inst* v : ri->vars)
    if (v && (v->preds || v->query_uses || (v->state & kBusy))) return true;
  for (const cached_pattr* c : ri->cached)
    if (c && c->uses) return true;
  return false;
}

// The node that serves a resource, from a final answer: this node's instance
// is redirected there, so that the next command for it goes there at once.
void note_redirect_node(rsrc_inst* ri, std::uint16_t node, std::uint16_t self) {
  if (!ri || node == self || node == kNoNode) return;
  if (!(ri->flags & RI_REDIRECTED)) {
    if (inst_in_use(ri)) return;
    ri->flags |= RI_REDIRECTED;
  }
  ri->redirect_node = node;
}

// The node of the handle's node id in the block's domain (none without one).
std::uint16_t handle_node(const cmd_trkng_blk* ctb, const kz_resource_handle_t& h) {
  if (!handle_has_node_id(h)) return kNoNode;
  std::uint64_t id = handle_node_id(h);
  return id == node_ID ? self_in(ctb) : get_node_num_from_ID(domain_of(ctb), id);
}

std::uint16_t first_eval_flags(int state) {
  return static_cast<std::uint16_t>(((state & 0x1) ? RE_EVAL1 : 0) | ((state & 0x2) ? RE_EVAL2 : 0) |
                                    ((state & 0x4) ? RE_EVAL3 : 0));
}

}  // namespace

std::uint16_t cmdu_redirect_command(cmd_trkng_blk* ctb, std::uint16_t node, rsrc_handle_cb* rh, int slot, int hops,
                                    ptb_entry* te) {
  std::uint16_t self = self_in(ctb);
  bool dm = mgmt(ctb);
  int left = hops - 1;
  if (hops <= 1) {
    // The count is spent: a peer-domain command is answered here.
    left = 0;
    if (!dm) node = self;
  }
  // The node comes from a peer's or a manager's answer: one the domain's
  // table does not hold has no link to send to, and is served here.
  if (!dm && node != self && !get_entry_from_number(domain_of(ctb), node)) {
    tavd_trace(TRC_ROUTG, 0, 60, "routg: block %u redirected to node %u outside the domain: served here\n",
               ctb->ctb_index, node);
    node = self;
    left = 0;
  }
  if (slot < 0 || slot >= ctb->ctb_nslots) slot = 0;
  // A local-scope block of a globalized class was routed by node (here
  // alone); sent on, it goes where the peer domain's node serves it.
  if (!dm && !(ctb->ctb_flags & CTB_SCOPE_SR) && node != self)
    ctb->ctb_flags = (ctb->ctb_flags & ~CTB_SUBDIVIDED) | CTB_GLOBALIZED;
  if (rh) {
    std::uint16_t first = 0;
    if (ctb->ctb_kind == 1) {
      int state = reg_set_refresh_state(ctb, &rh->handle, 2);
      if (state < 0) return kNoNode;  // the registration no longer covers it
      first = first_eval_flags(state);
    }
    bool here = !dm && node == self;
    // Served here from now on: this node's instance is no longer redirected.
    if (here && rh->inst && (rh->inst->flags & RI_REDIRECTED)) inst_reset_redir_state(rh->inst);
    rhcl_entry* e = rhcl_add(element_list(ctb, here), rh, static_cast<std::uint16_t>(slot));
    e->node = node;
    e->flags = first;
    e->hops = static_cast<std::uint16_t>(left);
    // Answers counted per resource here: the new entry owes one per slot from its own.
    if (here && answers_kind(ctb) && exec_of(ctb)->counts_set)
      for (int s = slot; s < ctb->ctb_nslots; ++s) {
        ++ctb->ctb_slots[s].slot_pending;
        ++ctb->ctb_rsp_pending;
      }
  } else if (te) {
    te->pref_node = node;
    te->count = static_cast<std::uint16_t>(left);
  } else {
    ctb->ctb_flags |= CTB_SINGLE_NODE;
    ctb->ctb_node = node;
    ctb->ctb_hops = left;
    if (ctb->ctb_kind == 1 && node == self)
      if (event_reg* r = reg_of(ctb); r && (r->class_state & 0x4)) ctb->ctb_flags |= CTB_EVAL_3;
  }
  tavd_trace(TRC_ROUTG, 0, 61, "routg: block %u (kind %u) %s redirected to node %u, %d hops left\n", ctb->ctb_index,
             ctb->ctb_kind, rh ? "resource" : "class", node, left);
  requeue(ctb);
  return node;
}

bool cmdu_redirect_response(send_msg_blk* b, const tpeer::Bytes& rec, ByteOrder o, int slot, bool final,
                            std::uint64_t node_id) {
  cmd_trkng_blk* ctb = b->ctb;
  if (!ctb || !(ctb->ctb_flags & CTB_GLOBALIZED) || !answers_kind(ctb)) return false;
  // Only the daemon that holds the client follows a redirect; without a client
  // (or for a parent without one) there is nobody to answer.
  if (ctb->ctb_flags & CTB_INTERNAL) {
    cmd_trkng_blk* parent = parent_of(ctb);
    if (!parent || !parent->ctb_session) return false;
  } else if (!local_client(ctb)) {
    return false;
  }
  bool dm = mgmt(ctb);
  std::uint16_t self = self_in(ctb);
  std::uint16_t n = node_id == node_ID ? self : get_node_num_from_ID(domain_of(ctb), node_id);
  rsrc_handle_cb* rh = nullptr;
  std::size_t entry = SIZE_MAX;  // by position: the move may grow the list
  ptb_entry* te = nullptr;
  int hops;
  if (!(b->flags & SMB_RESOURCES) && b->handles.empty()) {
    // The class moves once per node's answer: with the node's last one.
    if (!final) return false;
    hops = ctb->ctb_hops;
    // A management-domain block sent through a tracking entry moves through
    // it: the routing sends such blocks by their entries only.
    if (dm && ctb->ctb_ptb && b->ptb_entry >= 0 && static_cast<std::size_t>(b->ptb_entry) < ctb->ctb_ptb->entries.size()) {
      te = &ctb->ctb_ptb->entries[static_cast<std::size_t>(b->ptb_entry)];
      hops = te->count;
    }
  } else {
    // The resource the answer is for: its handle is in the record, and must be one
    // the send block carried to that node.
    if (rec.size() < tavp::kAnsHandle + 20) return false;
    kz_resource_handle_t h = tpeer::get_handle(rec.data() + tavp::kAnsHandle, o);
    bool carried = std::any_of(b->handles.begin(), b->handles.end(), [&](const tpeer::HandleRecord& r) {
      return std::memcmp(&r.handle, &h, sizeof h) == 0;
    });
    rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
    rh = carried && cls ? rh_find(cls, h) : nullptr;
    if (!rh) {
      tavd_trace(TRC_RCV, 0, 62, "rcv: node %u redirected a resource block %u did not send it\n", b->node,
                 ctb->ctb_index);
      return false;
    }
    if (ctb_exec* x = exec_if(ctb); x && x->remote)
      for (std::size_t i = 0; i < x->remote->e.size(); ++i) {
        const rhcl_entry& e = x->remote->e[i];
        if (e.rh == rh && e.node == b->node && !(e.flags & RE_ELSEWHERE)) entry = i;
      }
    // Only a resource still owed by that node moves (once).
    if (entry == SIZE_MAX) {
      tavd_trace(TRC_RCV, 0, 65, "rcv: node %u redirected a resource of block %u it no longer owes\n", b->node,
                 ctb->ctb_index);
      return false;
    }
    hops = exec_of(ctb)->remote->e[entry].hops;
  }
  if (n == kNoNode) hops = 0;  // an identity of no node of the domain: served here
  if (dm) {
    // Management domain: only members of managed peer domains serve globalized classes.
    std::uint16_t pd = n == kNoNode ? kNoNode : get_mnpd_id_from_node(n);
    if (pd == kNoNode) hops = 0;
    if (hops <= 0) {
      // The hop count is spent: the client hears that the target is not
      // available there (the answer stands for the node's, which the caller
      // counts), and the redirect record goes no further.
      if (slot >= 0 && slot < ctb->ctb_nslots)
        cmdu_DD_hop_answer(ctb, b->node, rh, slot, final && ctb->ctb_slots[slot].slot_pending == 1);
      if (entry != SIZE_MAX) exec_of(ctb)->remote->e[entry].flags |= RE_ELSEWHERE;
      return true;
    }
    if (!final) update_mnpd_pnc(ctb->ctb_class, te ? te->pd_index : pd, n);
  }
  if (n == kNoNode) n = self;
  std::uint16_t used = cmdu_redirect_command(ctb, n, rh, slot, hops, te);
  if (used == kNoNode) return false;
  if (entry != SIZE_MAX) exec_of(ctb)->remote->e[entry].flags |= RE_ELSEWHERE;
  if (final && !dm) note_redirect_node(rh ? rh->inst : nullptr, used, self);
  if (final && !dm && used == self) {
    // This node serves it again.
    rsrc_inst* ri = rh ? rh->inst : nullptr;
    if (!rh)
      if (rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class)) ri = class_entry(cls)->inst;
    if (ri) inst_reset_redir_state(ri);
  }
  if (final && dm && rh && (rh->flags & RH_OTHER_NODE)) rh->node = used;
  return true;
}

bool cmdu_redirect_event(cmd_trkng_blk* reg, std::uint64_t node_id, const kz_resource_handle_t* handle,
                         std::uint16_t from) {
  if (!reg || !(reg->ctb_flags & CTB_REGISTERED) || !(reg->ctb_flags & CTB_GLOBALIZED) || !local_client(reg))
    return false;
  std::uint16_t self = self_in(reg);
  std::uint16_t n = node_id == node_ID ? self : get_node_num_from_ID(domain_of(reg), node_id);
  if (n == kNoNode) {
    tavd_trace(TRC_RCV, 0, 63, "rcv: an event of registration block %u names a node of no domain\n", reg->ctb_index);
    return false;
  }
  rsrc_handle_cb* rh = nullptr;
  if (!handle && !(reg->ctb_flags & CTB_CLASS)) return false;  // a resource's event names its resource
  if (handle && !(reg->ctb_flags & CTB_CLASS)) {
    rsrc_class_ctrl* cls = cdbi_class(reg->ctb_class);
    rh = cls ? rh_find(cls, *handle) : nullptr;
    if (!rh) {
      tavd_trace(TRC_RCV, 0, 64, "rcv: a redirected event for a resource registration block %u does not have\n",
                 reg->ctb_index);
      return false;
    }
  }
  ptb_entry* te = nullptr;
  if (mgmt(reg) && !rh) {
    te = reg->ctb_ptb ? get_ptb_info_from_node(reg->ctb_ptb, n) : nullptr;
    if (!te) return false;  // a management-domain class registration moves through its tracking entry
  }
  std::uint16_t used = cmdu_redirect_command(reg, n, rh, 0, 2, te);
  if (used == kNoNode) return false;
  if (rh && from != kNoNode)
    if (ctb_exec* x = exec_if(reg); x && x->remote)
      for (rhcl_entry& e : x->remote->e)
        if (e.rh == rh && e.node == from && used != from) e.flags |= RE_ELSEWHERE;
  if (!mgmt(reg)) note_redirect_node(rh ? rh->inst : nullptr, used, self);
  if (!mgmt(reg) && used == self) {
    rsrc_inst* ri = rh ? rh->inst : nullptr;
    if (!rh)
      if (rsrc_class_ctrl* cls = cdbi_class(reg->ctb_class)) ri = class_entry(cls)->inst;
    if (ri) inst_reset_redir_state(ri);
  } else if (mgmt(reg) && rh) {
    if (rh->flags & RH_OTHER_NODE) rh->node = used;
    else if (std::uint16_t pd = get_mnpd_id_from_node(used); pd != kNoNode) update_mnpd_pnc(reg->ctb_class, pd, used);
  }
  return true;
}

// ---- after a node failure

namespace {

std::uintptr_t pack(std::uint32_t index, std::uint32_t seq) {
  return (static_cast<std::uintptr_t>(seq) << 16) | (index & 0xFFFF);
}
std::uint32_t index_of(std::uintptr_t v) { return static_cast<std::uint32_t>(v & 0xFFFF); }
std::uint32_t seq_of(std::uintptr_t v) { return static_cast<std::uint32_t>(v >> 16); }

int g_queued = 0;

void scheduled(std::uintptr_t block, std::uintptr_t smb) {
  --g_queued;
  cmd_trkng_blk* ctb = ctb_lookup(index_of(block), seq_of(block));
  send_msg_blk* b = smb_lookup(index_of(smb), seq_of(smb));
  if (!ctb || !b || b->ctb != ctb) {
    tavd_trace(TRC_PCI, 0, 40, "pci: a scheduled redirect for a block that is gone\n");
    return;
  }
  cmdu_scheduled_redirect(ctb, b);
  mcp_complete_response_queue();
}

// Ends the send block's share: done, and the block's counts lowered.
void settle(cmd_trkng_blk* ctb, send_msg_blk* b) {
  if (!(b->flags & SMB_DONE)) {
    b->flags |= SMB_DONE;
    if (ctb->ctb_peer_outstanding) --ctb->ctb_peer_outstanding;
  }
}

// The answers the node still owed for a class target, counted out.
void count_out_node(cmd_trkng_blk* ctb, send_msg_blk* b) {
  if (b->answered.size() != static_cast<std::size_t>(ctb->ctb_nslots))
    b->answered.assign(static_cast<std::size_t>(ctb->ctb_nslots), false);
  for (int s = 0; s < ctb->ctb_nslots; ++s) {
    if (b->answered[static_cast<std::size_t>(s)]) continue;
    b->answered[static_cast<std::size_t>(s)] = true;
    peer_slot_answered(ctb, s);
  }
}

}  // namespace

int pci_no_node_error_globalized(send_msg_blk* b, int unconfigured) {
  cmd_trkng_blk* ctb = b->ctb;
  switch (ctb->ctb_kind) {
    case 1:
      if (!(ctb->ctb_flags & CTB_REGISTERED)) {
        if (!(b->flags & SMB_DONE)) {
          settle(ctb, b);
          --ctb->ctb_rsp_pending;
        }
        return peer_block_done(ctb) ? 1 : 0;
      }
      break;
    case 2: case 4: case 11: break;
    default: return -1;  // the other kinds fail as for any class
  }
  b->flags |= SMB_REDIRECTED;
  if (unconfigured) {
    b->flags |= SMB_REDIRECTED | SMB_NODE_FAILED;
    std::uint32_t index = ctb->ctb_index, seq = ctb->ctb_seq;
    cmdu_scheduled_redirect(ctb, b);
    return ctb_lookup(index, seq) ? 0 : 1;
  }
  ++g_queued;
  sched_action2(scheduled, pack(ctb->ctb_index, ctb->ctb_seq), pack(b->index, b->seq), redir_delay_SR);
  tavd_trace(TRC_PCI, 0, 41, "pci: block %u: what node %u had goes elsewhere in %.1f s\n", ctb->ctb_index, b->node,
             redir_delay_SR);
  return 0;
}

void cmdu_scheduled_redirect(cmd_trkng_blk* ctb, send_msg_blk* b) {
  bool reg = ctb->ctb_kind == 1;
  if (reg && !(ctb->ctb_flags & CTB_REGISTERED)) {
    // Ended while the redirect waited: its part on the failed node is settled as
    // for a node that is gone, which lets the block go (it waits for that part).
    b->flags &= static_cast<std::uint16_t>(~SMB_REDIRECTED);
    pci_no_node_error_subdivided(b);
    return;
  }
  if (!reg && !answers_kind(ctb) && ctb->ctb_kind != 3) return;
  bool client_gone = false;
  if (!reg) {
    if (ctb->ctb_flags & CTB_INTERNAL) {
      if (b->flags & SMB_DONE) return;
      cmd_trkng_blk* parent = parent_of(ctb);
      client_gone = !parent || !parent->ctb_session;
    } else {
      client_gone = !ctb->ctb_session;
    }
  }
  bool dm = mgmt(ctb);
  std::uint16_t self = self_in(ctb);
  std::uint16_t failed = b->node;
  int increment = 1;
  std::uint16_t alt = self;
  ptb_entry* te = nullptr;
  if (dm) {
    increment = reg ? 1 : 0;
    // Another member of the failed node's managed peer domain (which it may have
    // left meanwhile: then there is none).
    alt = get_mnpd_id_from_node(failed) == kNoNode ? kNoNode : get_alt_node_in_mnpd(ctb->ctb_ptb, failed, &te);
    if (!reg && !client_gone && alt != kNoNode && te && te->count == 0 && b->handles.empty()) {
      // The peer domain's tries are spent: what the node owed is not available there.
      tavd_trace(TRC_PCI, 0, 47, "pci: block %u: no hops left in node %u's peer domain\n", ctb->ctb_index, failed);
      std::uint32_t index = ctb->ctb_index, seq = ctb->ctb_seq;
      cmdu_DD_hop_count_exhausted(ctb, failed, nullptr, 0, &b->answered);
      settle(ctb, b);
      if (ctb_lookup(index, seq)) peer_block_done(ctb);
      return;
    }
    bool spent = !reg && te && te->count == 0;
    if (alt == kNoNode || spent) {
      tavd_trace(TRC_PCI, 0, 42, "pci: block %u: no other node of node %u's peer domain serves it\n", ctb->ctb_index,
                 failed);
      // Nothing is redirected: a registration keeps the rest of its resources,
      // a command's share is answered as for a node that is gone. A node that
      // left its peer domain has no other member to name: it is the node's
      // failure the client hears of, where the daemon would otherwise stop.
      if (!reg) client_gone = true;
      b->handles.clear();
      if (reg) {
        settle(ctb, b);
        if (ctb->ctb_rsp_pending > 0) --ctb->ctb_rsp_pending;
        if (ctb->ctb_rsp_pending <= 0) free_smbs(ctb);
        return;
      }
    }
  }
  if (client_gone) {
    // Nobody waits for it any more (or nobody else can serve it): its share ends
    // as for a node that is gone.
    b->flags &= static_cast<std::uint16_t>(~SMB_REDIRECTED);
    pci_no_node_error_subdivided(b);
    return;
  }
  bool same = (b->flags & SMB_NODE_FAILED) && alt == failed;
  std::uint32_t index = ctb->ctb_index, seq = ctb->ctb_seq;
  if (b->handles.empty()) {
    if (!(b->flags & SMB_DONE) && alt != kNoNode && !(same && reg)) {
      int hops = (te ? te->count : ctb->ctb_hops) + increment;
      if (same) hops = 0;
      cmdu_redirect_command(ctb, alt, nullptr, 0, hops, te);
      if (!dm && (reg || ctb->ctb_kind == 2))
        if (rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class); cls && class_entry(cls)->inst)
          inst_reset_redir_state(class_entry(cls)->inst);
      if (!reg) count_out_node(ctb, b);
    }
  } else {
    rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
    ctb_exec* x = exec_if(ctb);
    std::vector<rsrc_handle_cb*> moved;
    // Commands whose resources stay with the failed node, or (management
    // domain) that no hop is left for: answered as not available there before
    // the node's share is counted out, so that the client hears of each.
    std::vector<std::pair<rsrc_handle_cb*, int>> spent;
    // By position, up to the entries there were: a move to another node grows the list.
    std::size_t n = cls && x && x->remote ? x->remote->e.size() : 0;
    for (std::size_t i = 0; i < n; ++i) {
      rhcl_entry& e = x->remote->e[i];
      if (e.node != failed || (e.flags & RE_ELSEWHERE)) continue;
      e.flags |= RE_ELSEWHERE;
      // A resource that lives on the failed node itself (its handle names it)
      // has nowhere else to go once a manager placed it there. One sent there
      // only because its handle names the node is served as before the send:
      // a globalized class's manager on another node serves a node that is
      // down (a defined node that is offline keeps its resources listed).
      bool own = handle_node(ctb, e.rh->handle) == failed && !(e.flags & RE_BY_HANDLE);
      if (same || own) {
        if (!reg) {
          e.hops = 0;
          spent.emplace_back(e.rh, e.slot);
        }
        continue;
      }
      int hops = increment + e.hops;
      rsrc_handle_cb* rh = e.rh;
      int slot = e.slot;
      if (dm && !reg && hops <= 0) {
        spent.emplace_back(rh, slot);
        continue;
      }
      if (cmdu_redirect_command(ctb, alt, rh, slot, hops) == kNoNode) continue;
      if (!dm && (reg || ctb->ctb_kind == 2) && rh->inst) inst_reset_redir_state(rh->inst);
      moved.push_back(rh);
    }
    b->handles.clear();
    for (std::size_t i = 0; i < spent.size(); ++i) {
      int slot = spent[i].second;
      if (slot < 0 || slot >= ctb->ctb_nslots) continue;
      // A command the node answered to the end answered its resources already.
      if (b->answered.size() > static_cast<std::size_t>(slot) && b->answered[static_cast<std::size_t>(slot)]) continue;
      tavd_trace(TRC_PCI, 0, 46, "pci: block %u: a resource of command %d is answered not available on node %u\n",
                 ctb->ctb_index, slot, failed);
      // The last one of a command is final when the node's share was its last answer.
      bool last_of_slot = true;
      for (std::size_t j = i + 1; j < spent.size(); ++j) last_of_slot = last_of_slot && spent[j].second != slot;
      cmdu_DD_hop_answer(ctb, failed, spent[i].first, slot, last_of_slot && ctb->ctb_slots[slot].slot_pending == 1);
    }
    if (!reg) count_out_node(ctb, b);
    tavd_trace(TRC_PCI, 0, 43, "pci: block %u: %zu resources of node %u go to node %u\n", ctb->ctb_index, moved.size(),
               failed, alt);
  }
  settle(ctb, b);
  if (reg) {
    if (ctb->ctb_rsp_pending > 0) --ctb->ctb_rsp_pending;
    if (ctb->ctb_rsp_pending <= 0) free_smbs(ctb);
    return;
  }
  if (ctb_lookup(index, seq)) peer_block_done(ctb);
}

int cmdu_check_sched_redirect(std::uintptr_t block, std::uintptr_t smb, std::uint16_t node) {
  cmd_trkng_blk* ctb = ctb_lookup(index_of(block), seq_of(block));
  send_msg_blk* b = smb_lookup(index_of(smb), seq_of(smb));
  if (!ctb || !b || b->ctb != ctb || !mgmt(ctb) || b->node != node) return 1;
  b->flags |= SMB_NODE_FAILED;
  --g_queued;
  cmdu_scheduled_redirect(ctb, b);
  return 0;
}

namespace {
std::uint16_t g_now_node = 0;
int visit(sched_fn, std::uintptr_t a1, std::uintptr_t a2, std::uintptr_t) {
  return cmdu_check_sched_redirect(a1, a2, g_now_node);
}
}  // namespace

void cmdu_redirect_now_for_node(std::uint16_t node) {
  g_now_node = node;
  sched_execute_action_now(scheduled, visit, 0);
  mcp_complete_response_queue();
}

int scheduled_redirects_queued() { return g_queued; }

namespace {

// A managed node lost: the globalized registrations it served for its managed
// peer domain hear that monitoring is suspended and go to another member.
void mgmt_regs_of_lost_node(std::uint16_t node) {
  if (get_mnpd_id_from_node(node) == kNoNode) return;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> regs;
  const idxctrl* t = idxctrl_cmd_trkng_blk;
  for (std::uint32_t i = 0; i <= t->highest; ++i) {
    auto* c = static_cast<cmd_trkng_blk*>(get_ptr_for_index(t, static_cast<std::uint16_t>(i)));
    if (!c || c->eye != kEyeCtb || c->ctb_kind != 1) continue;
    std::uint32_t want = CTB_REGISTERED | CTB_GLOBALIZED | CTB_SCOPE_DM;
    if ((c->ctb_flags & want) != want || !local_client(c)) continue;
    regs.emplace_back(c->ctb_index, c->ctb_seq);
  }
  int events = 0;
  for (const auto& [index, seq] : regs) {
    cmd_trkng_blk* c = ctb_lookup(index, seq);
    if (!c) continue;
    events += reg_node_error(c, node, kErrSuspended, 1);
    // What it had there has gone on now: a scheduled redirect of a send still
    // outstanding there does not move it again.
    if ((c = ctb_lookup(index, seq)))
      if (ctb_exec* x = exec_if(c); x && x->remote)
        for (rhcl_entry& e : x->remote->e)
          if (e.node == node) e.flags |= RE_ELSEWHERE;
  }
  if (!regs.empty())
    tavd_trace(TRC_PCI, 0, 45, "pci: %zu management-domain registrations: managed node %u lost, %d events\n",
               regs.size(), node, events);
}

}  // namespace

void cmdu_redirect_regs_of_lost_node(int domain, std::uint16_t node) {
  if (!idxctrl_cmd_trkng_blk) return;
  if (domain == DOMAIN_MGMT) {
    mgmt_regs_of_lost_node(node);
    return;
  }
  if (domain != DOMAIN_PEER) return;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> regs;
  const idxctrl* t = idxctrl_cmd_trkng_blk;
  for (std::uint32_t i = 0; i <= t->highest; ++i) {
    auto* c = static_cast<cmd_trkng_blk*>(get_ptr_for_index(t, static_cast<std::uint16_t>(i)));
    if (!c || c->eye != kEyeCtb || c->ctb_kind != 1) continue;
    std::uint32_t want = CTB_REGISTERED | CTB_GLOBALIZED | CTB_SCOPE_SR;
    if ((c->ctb_flags & want) != want || !local_client(c)) continue;
    regs.emplace_back(c->ctb_index, c->ctb_seq);
  }
  auto self = static_cast<std::uint16_t>(node_number_SR);
  const char* name = get_node_name_from_number(DOMAIN_PEER, node);
  for (const auto& [index, seq] : regs) {
    cmd_trkng_blk* c = ctb_lookup(index, seq);
    if (!c) continue;
    std::vector<std::uint8_t> ced = mcp_make_ced(block_locale(c), kMsgSuspended, "");
    int moved = 0;
    if (c->ctb_flags & CTB_CLASS) {
      if ((c->ctb_flags & CTB_SINGLE_NODE) && c->ctb_node == node) {
        evgen_err_event_notify(c, nullptr, kErrSuspended, kMsgSuspended, &ced, 0, name);
        cmdu_redirect_command(c, self, nullptr, 0, 2);
        if (rsrc_class_ctrl* cls = cdbi_class(c->ctb_class); cls && class_entry(cls)->inst)
          inst_reset_redir_state(class_entry(cls)->inst);
        ++moved;
      }
    } else if (ctb_exec* x = exec_if(c); x && x->remote) {
      std::vector<rsrc_handle_cb*> lost;
      for (rhcl_entry& e : x->remote->e)
        if (e.node == node && !(e.flags & RE_ELSEWHERE)) {
          e.flags |= RE_ELSEWHERE;
          if (std::find(lost.begin(), lost.end(), e.rh) == lost.end()) lost.push_back(e.rh);
        }
      for (rsrc_handle_cb* rh : lost) {
        if (reg_set_refresh_state(c, &rh->handle, 2) < 0) continue;
        evgen_err_event_notify(c, &rh->handle, kErrSuspended, kMsgSuspended, &ced, 0, name);
        if (cmdu_redirect_command(c, self, rh, 0, 2) == kNoNode) continue;
        if (rh->inst) inst_reset_redir_state(rh->inst);
        ++moved;
      }
    }
    if (moved)
      tavd_trace(TRC_PCI, 0, 44, "pci: registration block %u: %d targets of node %u monitored here now\n", index, moved,
                 node);
  }
}
