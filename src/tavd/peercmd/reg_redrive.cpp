#include "tavd/peercmd/reg_redrive.h"

#include <vector>

#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_points.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/rsrc/rsrc.h"

int cmdu_reg_to_new_nodes(int domain, std::uint16_t node) {
  if (domain != DOMAIN_PEER || !idxctrl_cmd_trkng_blk) return 0;
  const dcfg_entry* entry = get_entry_from_number(&cluster_domain_info[domain], node);
  if (!entry) return 0;
  std::uint64_t id = entry->node_id;
  // Blocks first, then the sends: routing may not run while the table is walked.
  std::vector<cmd_trkng_blk*> blocks;
  const idxctrl* t = idxctrl_cmd_trkng_blk;
  for (std::uint32_t i = 0; i <= t->highest; ++i) {
    auto* c = static_cast<cmd_trkng_blk*>(get_ptr_for_index(t, static_cast<std::uint16_t>(i)));
    if (!c || c->eye != kEyeCtb || !(c->ctb_flags & CTB_REGISTERED) || (c->ctb_flags & CTB_CLASS)) continue;
    if (!(c->ctb_flags & CTB_SCOPE_SR) || !(c->ctb_flags & CTB_SUBDIVIDED)) continue;
    if (!c->ctb_session || c->ctb_session->lccb_fd < 0) continue;  // a peer's registration: its node re-drives it
    blocks.push_back(c);
  }
  int sent = 0;
  for (cmd_trkng_blk* c : blocks) {
    event_reg* reg = reg_of(c);
    if (!reg || !reg->head) continue;
    std::vector<rsrc_handle_cb*> theirs;
    event_rsrc_cb* e = reg->head;
    do {
      if (e->rh && handle_has_node_id(e->rh->handle) && handle_node_id(e->rh->handle) == id) theirs.push_back(e->rh);
      e = e->next;
    } while (e != reg->head);
    if (theirs.empty()) continue;
    ctb_exec* x = exec_of(c);
    if (!x->remote) {
      x->remote = new rhcl;
      x->remote->owner = c;
    }
    for (rsrc_handle_cb* rh : theirs) rhcl_add(x->remote, rh, 0)->node = node;
    reg_route_again(c);
    ++sent;
    tavd_trace(TRC_PCI, 0, 32, "pci: registration block %u sent again to node %u (%zu resources)\n", c->ctb_index, node,
               theirs.size());
  }
  return sent;
}
