#include "tavd/route/route.h"

#include "tavd/alloc/ctb.h"
#include "tavd/alloc/pools.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/core/work_queues.h"
#include "tavd/env/env.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/node_maps.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/qdef/qdef.h"
#include "tavd/response/response.h"

route_hooks_t route_hooks;

namespace {

constexpr std::uint32_t kErrNotAvailable = 0x40014;
constexpr int kMsgNotAvailable = 156;
constexpr std::uint32_t kDaemonHasDmNumber = 0x2000;  // tavd_flags: this node has a management-domain number

struct elem_list {
  routing_elem* head = nullptr;
  routing_elem* tail = nullptr;
  void add(cmd_trkng_blk* ctb) {
    auto* e = static_cast<routing_elem*>(alloc_element(POOL_GQE));
    e->ctb = ctb;
    e->next = nullptr;
    ++ctb->ctb_routing_pending;
    if (tail) tail->next = e;
    else head = e;
    tail = e;
  }
};

bool unhandled(const rhcl* l) { return l && l->sent < l->e.size(); }

bool in_ranges(const node_list* l, std::uint32_t node) {
  if (!l) return false;
  for (const node_range& r : l->ranges)
    if (node >= r.first && node <= r.last) return true;
  return false;
}

// Step 1 of both styles: a block whose resources are known goes where they are.
int by_lists(cmd_trkng_blk* ctb, bool* decided) {
  const ctb_exec* x = exec_if(ctb);
  *decided = x && (x->local || x->remote);
  if (!*decided) return 0;
  return (unhandled(x->local) ? 1 : 0) | (unhandled(x->remote) ? 2 : 0);
}

void set_local_counts(cmd_trkng_blk* ctb) {
  if (ctb->ctb_kind == 1) return;
  if (const ctb_exec* x = exec_if(ctb); x && x->counts_set) return;
  ctb->ctb_rsp_pending = ctb->ctb_nslots;
  for (int s = 0; s < ctb->ctb_nslots; ++s) ctb->ctb_slots[s].slot_pending = 1;
}

// A block only other nodes could serve, and no peer layer: every command is
// answered that its target is not available from this node.
void answer_unreachable(cmd_trkng_blk* ctb) {
  std::string node = block_node_name(ctb);
  cmd_answer_all(ctb, kErrNotAvailable, kMsgNotAvailable, node.c_str());
}

}  // namespace

int route_subdivided(cmd_trkng_blk* ctb) {
  bool decided = false;
  int mask = by_lists(ctb, &decided);
  if (decided) return mask;
  if (ctb->ctb_kind == 8) return 2;
  if (!(ctb->ctb_flags & (CTB_SCOPE_SR | CTB_SCOPE_DM))) mask = 1;
  else {
    bool sr = ctb->ctb_flags & CTB_SCOPE_SR;
    const rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
    const node_map* nodes = cls ? cls->nlm[sr ? 0 : 1] : nullptr;
    std::uint32_t own = sr ? static_cast<std::uint32_t>(node_number_SR) : node_number_DD;
    if (ctb->ctb_flags & CTB_SINGLE_NODE) {
      mask = ctb->ctb_node == own ? 1 : 2;
    } else if (ctb->ctb_nodes) {
      mask = 2 | (in_ranges(ctb->ctb_nodes, own) ? 1 : 0);
    } else if (!nodes) {
      // No domain table gives the class its nodes: this node serves it alone.
      // The list is made from the domain table and is none while the table
      // names no node for the class (before it is read, after its last node
      // left): a client's command in that window must not stop the daemon. A
      // single target node or the selection's ranges name the nodes without it.
      mask = 1;
    } else {
      std::uint32_t count = nodes->count;
      bool here = check_node_in_nlm(nodes, own);
      mask = (count >= 2 || !here) ? 2 : 0;
      const ctb_exec* x = exec_if(ctb);
      if (here && !(x && x->not_here)) mask |= 1;
    }
  }
  if (mask & 1) set_local_counts(ctb);
  return mask;
}

int route_globalized(cmd_trkng_blk* ctb) {
  bool decided = false;
  int mask = by_lists(ctb, &decided);
  if (decided) return mask;
  if (ctb->ctb_kind == 8) return 2;
  if (ctb->ctb_flags & CTB_SCOPE_DM) {
    mask = 2;
    peer_domain_trkng_blk* p = ctb->ctb_ptb;
    if (p && p->nodes && (tavd_flags & kDaemonHasDmNumber) && in_ranges(p->nodes.get(), node_number_DD)) mask = 3;
  } else if (ctb->ctb_flags & CTB_SINGLE_NODE) {
    mask = ctb->ctb_node == static_cast<std::uint32_t>(node_number_SR) ? 1 : 2;
  } else {
    mask = 1;
    // Registrations and dynamic queries go to the class's coordinator when one
    // is known; any node answers the rest. A coordinator that is this node, or
    // no longer a node of the peer domain, is none: the peer layer sends
    // nothing to either, and the command would wait for good.
    rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
    std::uint16_t coord = cls ? cstate(cls)->coordinator : kNoNode;
    if ((ctb->ctb_flags & CTB_SCOPE_SR) && (ctb->ctb_kind == 1 || ctb->ctb_kind == 2) && coord != kNoNode &&
        coord != static_cast<std::uint16_t>(node_number_SR) &&
        get_entry_from_number(&cluster_domain_info[DOMAIN_PEER], coord)) {
      ctb->ctb_node = coord;
      ctb->ctb_flags |= CTB_SINGLE_NODE;
      mask = 2;
    }
  }
  if (mask & 1) set_local_counts(ctb);
  return mask;
}

void rtg_route_cmds(routing_elem* list) {
  elem_list local, peers;
  std::vector<cmd_trkng_blk*> unreachable;
  while (list) {
    routing_elem* e = list;
    list = e->next;
    cmd_trkng_blk* ctb = e->ctb;
    --ctb->ctb_routing_pending;
    free_element(POOL_GQE, e);
    ctb->ctb_flags &= ~CTB_ON_ROUTING_QUEUE;
    if (ctb->ctb_flags & CTB_CANCELLED) {
      int freed = free_ctb_check(ctb, nullptr);
      TAVD_ASSERT(freed, ctb->ctb_index, ctb->ctb_flags, "a cancelled block is still referenced");
      continue;
    }
    if (ctb->ctb_flags & CTB_LOCAL_AGAIN) {
      local.add(ctb);
      continue;
    }
    int mask;
    if (ctb->ctb_kind == 3) {
      mask = route_qdef(ctb);
    } else if (ctb->ctb_flags & CTB_SUBDIVIDED) {
      mask = route_subdivided(ctb);
    } else if (ctb->ctb_flags & CTB_GLOBALIZED) {
      mask = route_globalized(ctb);
    } else {
      // Clients' blocks always carry their class's style (their validation
      // refuses one without); the daemon's own commands for this node's
      // manager (its monitoring and caching) are made without one and are
      // served here rather than stopping the daemon.
      tavd_trace(TRC_ROUTG, 0, 10, "routg: block %u has no management style: served here\n", ctb->ctb_index);
      mask = 1;
      set_local_counts(ctb);
    }
    tavd_trace(TRC_ROUTG, 1, 11, "routg: block %u (kind %u) mask %d\n", ctb->ctb_index, ctb->ctb_kind, mask);
    if (mask & 1) local.add(ctb);
    if (mask & 2) {
      if (route_hooks.cmd_send_cmds) peers.add(ctb);
      else if (!(mask & 1)) unreachable.push_back(ctb);
    }
    if (!mask) free_block(ctb);
  }
  for (cmd_trkng_blk* ctb : unreachable) {
    answer_unreachable(ctb);
    free_block(ctb);
  }
  if (peers.head) route_hooks.cmd_send_cmds(peers.head);
  if (local.head) cmd_process_cmds(local.head);
  else mcp_complete_response_queue();
}

void tavd_route_register() { tavd_services.rtg_route_cmds = rtg_route_cmds; }
