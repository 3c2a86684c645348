#include "tavd/peercmd/reg_redrive.h"

#include <algorithm>
#include <vector>

#include "proto/tav_client/command_records.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_points.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peercmd/cmd_send.h"
#include "tavd/peercmd/reg_redo.h"
#include "tavd/peercmd/sami_peers.h"
#include "tavd/rsrc/rsrc.h"

namespace {

struct block_ref {
  std::uint16_t index;
  std::uint32_t seq;
};

// This node's clients' registrations that keep() takes, collected first:
// routing may not run while the table is walked.
template <typename Keep>
std::vector<block_ref> local_registrations(Keep keep) {
  std::vector<block_ref> blocks;
  const idxctrl* t = idxctrl_cmd_trkng_blk;
  for (std::uint32_t i = 0; i <= t->highest; ++i) {
    auto* c = static_cast<cmd_trkng_blk*>(get_ptr_for_index(t, static_cast<std::uint16_t>(i)));
    if (!c || c->eye != kEyeCtb || !(c->ctb_flags & CTB_REGISTERED) || !keep(c)) continue;
    if (!c->ctb_session || c->ctb_session->lccb_fd < 0) continue;  // a peer's registration: its node re-drives it
    blocks.push_back({c->ctb_index, c->ctb_seq});
  }
  return blocks;
}

bool targets(const cmd_trkng_blk* c, std::uint16_t node) {
  std::vector<std::uint16_t> t = cmd_target_nodes(c);
  return std::find(t.begin(), t.end(), node) != t.end();
}

bool by_select(const event_reg* reg) {
  return (reg->rec.code_word & 0xFFFFFF) == tavp::MC_PMSG_CMD_REG_SELECT;
}

// The registration's resources that `id` serves go to its node (an element whose
// error the client was told of is evaluated afresh there).
bool resend_resources(cmd_trkng_blk* c, event_reg* reg, std::uint16_t node, std::uint64_t id) {
  if (!reg->head) return false;
  std::vector<event_rsrc_cb*> theirs;
  event_rsrc_cb* e = reg->head;
  do {
    if (e->rh && handle_has_node_id(e->rh->handle) && handle_node_id(e->rh->handle) == id) theirs.push_back(e);
    e = e->next;
  } while (e != reg->head);
  if (theirs.empty()) return false;
  ctb_exec* x = exec_of(c);
  if (!x->remote) {
    x->remote = alloc_rhcl(c);
  }
  for (event_rsrc_cb* t : theirs) {
    rhcl_entry* en = rhcl_add(x->remote, t->rh, 0);
    en->node = node;
    if (t->state & 0x4) en->flags |= RE_EVAL3;
  }
  reg_route_again(c);
  tavd_trace(TRC_PCI, 0, 32, "pci: registration block %u sent again to node %u (%zu resources)\n", c->ctb_index, node,
             theirs.size());
  return true;
}

// The targets of a management-domain registration's tracking block that hold
// `node`: its peer domain's entry (when the node joined as a member of a managed
// peer domain, or when the entry's node is this one already), or the node list
// of nodes outside the peer domains. Null when none does.
ptb_entry* mgmt_entry_for(cmd_trkng_blk* c, std::uint16_t node, int flag, bool* in_list) {
  *in_list = false;
  if (get_mnpd_id_from_node(node) != kNoNode) {
    ptb_entry* e = get_ptb_info_from_node(c->ctb_ptb, node);
    return e && (flag || e->pref_node == node) ? e : nullptr;
  }
  *in_list = c->ctb_ptb->nodes && node_in_list(*c->ctb_ptb->nodes, node);
  return nullptr;
}

// A match set of the registration for `node` alone; `e`, when given, the entry it is kept for.
bool mgmt_sami_to_node(cmd_trkng_blk* c, std::uint16_t node, ptb_entry* e) {
  if (!reg_redo_hooks.mgmt_sami) return false;
  peer_domain_trkng_blk* to = new_ptb();
  if (e) {
    to->entries.push_back({e->pd_index, node, e->count, 0});
    e->pref_node = node;
  } else {
    to->nodes = std::make_unique<node_list>();
    to->nodes->ranges.push_back({node, node});
  }
  reg_redo_hooks.mgmt_sami(c, to, true);
  free_ptb(to);
  c->ctb_flags |= CTB_SAMI_SENT;
  tavd_trace(TRC_PCI, 0, 38, "pci: match set of registration block %u sent to management-domain node %u\n",
             c->ctb_index, node);
  return true;
}

// Management domain: class registrations are sent to the node (a globalized
// class's only through its tracking block's entry or node list), resource
// registrations send it the resources it serves, and selections whose targets
// hold it send it their match set.
int mgmt_regs_to_node(std::uint16_t node, int flag) {
  if (!idxctrl_cmd_trkng_blk || node == node_number_DD) return 0;
  const dcfg_entry* entry = get_entry_from_number(&cluster_domain_info[DOMAIN_MGMT], node);
  if (!entry) return 0;
  std::uint64_t id = entry->node_id;
  const std::vector<block_ref> blocks =
      local_registrations([](const cmd_trkng_blk* c) { return (c->ctb_flags & CTB_SCOPE_DM) != 0; });
  int sent = 0;
  for (const block_ref& r : blocks) {
    cmd_trkng_blk* c = ctb_lookup(r.index, r.seq);
    event_reg* reg = c ? reg_of(c) : nullptr;
    if (!reg || !(c->ctb_flags & CTB_REGISTERED)) continue;
    bool global = (c->ctb_flags & CTB_GLOBALIZED) && c->ctb_ptb;
    bool in_list = false;
    ptb_entry* e = global ? mgmt_entry_for(c, node, flag, &in_list) : nullptr;
    bool covers = global ? (e || in_list) : targets(c, node);
    if (c->ctb_flags & CTB_CLASS) {
      if (!covers) continue;
      if (e) e->pref_node = node;
      sent += cmd_enqueue_to_nodes(c, {node});
      tavd_trace(TRC_PCI, 0, 35, "pci: class registration block %u sent to management-domain node %u\n", c->ctb_index,
                 node);
      continue;
    }
    bool any = false;
    // A selection's match set goes to every node its targets hold, also when
    // no node held it before (mgmt_sami_to_node marks it sent).
    if (by_select(reg) && covers) any = mgmt_sami_to_node(c, node, e);
    if (resend_resources(c, reg, node, id)) any = true;
    sent += any ? 1 : 0;
  }
  return sent;
}

}  // namespace

int cmdu_reg_to_new_nodes(int domain, std::uint16_t node, int flag) {
  if (domain == DOMAIN_MGMT) return mgmt_regs_to_node(node, flag);
  if (domain != DOMAIN_PEER || !idxctrl_cmd_trkng_blk) return 0;
  if (node == static_cast<std::uint16_t>(node_number_SR)) return 0;
  const dcfg_entry* entry = get_entry_from_number(&cluster_domain_info[domain], node);
  if (!entry) return 0;
  std::uint64_t id = entry->node_id;
  // Classes served by every node; a globalized class's registration follows its
  // redirect node instead.
  const std::vector<block_ref> blocks = local_registrations([](const cmd_trkng_blk* c) {
    return (c->ctb_flags & CTB_SCOPE_SR) && (c->ctb_flags & CTB_SUBDIVIDED) && !(c->ctb_flags & CTB_GLOBALIZED);
  });
  int sent = 0;
  for (const block_ref& r : blocks) {
    cmd_trkng_blk* c = ctb_lookup(r.index, r.seq);
    event_reg* reg = c ? reg_of(c) : nullptr;
    if (!reg || !(c->ctb_flags & CTB_REGISTERED)) continue;
    if (c->ctb_flags & CTB_CLASS) {
      if (!targets(c, node)) continue;
      int n = cmd_enqueue_to_nodes(c, {node});
      tavd_trace(TRC_PCI, 0, 35, "pci: class registration block %u sent to node %u\n", c->ctb_index, node);
      sent += n;
      continue;
    }
    bool any = false;
    // A match set for the node when the selection's scope names it: the node
    // reports what matches there now (replacing a match set it still keeps).
    if (by_select(reg) && targets(c, node)) {
      any = sami_to_nodes(c, {node}, true, true) > 0;
      if (any) c->ctb_flags |= CTB_SAMI_SENT;
      tavd_trace(TRC_PCI, 0, 33, "pci: match set of registration block %u sent to node %u\n", c->ctb_index, node);
    }
    if (resend_resources(c, reg, node, id)) any = true;
    sent += any ? 1 : 0;
  }
  return sent;
}
