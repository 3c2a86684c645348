#include "tavd/peercmd/reg_redrive.h"

#include <algorithm>
#include <vector>

#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_points.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/peercmd/cmd_send.h"
#include "tavd/rsrc/rsrc.h"

namespace {

// A registration by select string that the node keeps a match set for: the
// node's daemon is new (or forgot it), so it gets the match set again and
// reports the resources that match now, which the registration then covers there.
void resend_match_set(cmd_trkng_blk* reg, std::uint16_t node) {
  std::vector<std::uint16_t> targets = cmd_target_nodes(reg);
  if (std::find(targets.begin(), targets.end(), node) == targets.end()) return;
  cmd_trkng_blk* s = cmdu_build_sami_block(reg, true, true);
  if (!s) return;
  // Nothing to do here: only the node's acknowledgement is waited for.
  s->ctb_rsp_pending = 0;
  s->ctb_slots[0].slot_pending = 0;
  int n = cmd_enqueue_to_nodes(s, {node});
  tavd_trace(TRC_PCI, 0, 33, "pci: match set of registration block %u sent again to node %u\n", reg->ctb_index, node);
  if (!n) s->ctb_rsp_pending = 0;
  free_ctb_check(s, nullptr);
}

}  // namespace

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
    if (!reg) continue;
    if (c->ctb_flags & CTB_SAMI_SENT) resend_match_set(c, node);
    if (!reg->head) continue;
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
