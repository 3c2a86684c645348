/*
 * Sends a registration's match-set request, or its end, to managed nodes. A registration with a
 * tracking block gets a new block, queued to the nodes its entries and node list give; without
 * one, the caller's own block is queued to the registration's target nodes.
 */
#include "tavd/peercmd/mgmt_sami.h"

#include <algorithm>
#include <vector>

#include "tavd/alloc/ctb.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/peercmd/cmd_send.h"
#include "tavd/peercmd/sami_redirect.h"

int mgmt_sami_to(cmd_trkng_blk* reg, peer_domain_trkng_blk* to, bool has_select, bool relist) {
  std::vector<std::uint16_t> nodes;
  auto add = [&](std::uint32_t n) {
    // Tested on the 32-bit value, before the cast below narrows it.
    if (n == 0 || n >= kNoNode || n == node_number_DD) return;
    if (std::find(nodes.begin(), nodes.end(), n) == nodes.end()) nodes.push_back(static_cast<std::uint16_t>(n));
  };
  if (to) {
    for (ptb_entry& e : to->entries) {
      std::uint16_t n = e.pref_node;
      // An entry's node out of reach: the peer domain's preferred node keeps it.
      if (n == 0 || n == kNoNode || !mn_node_up(n)) {
        const mnpd_record* pd = e.pd_index < mnpd_by_index.size() ? mnpd_by_index[e.pd_index] : nullptr;
        std::uint16_t pn = pd ? get_mnpd_pn(reg->ctb_class, pd) : kNoNode;
        if (pn != kNoNode) n = pn;
      }
      // rcv_sami_response accepts a globalized registration's answers from the node recorded here.
      e.pref_node = n;
      add(n);
    }
    // Ranges may overlap the entries: with node 4 already added, 3 to 5 adds just 3 and 5.
    if (to->nodes)
      for (const node_range& r : to->nodes->ranges)
        for (std::uint32_t n = r.first; n <= r.last && n < kNoNode; ++n) add(n);
  }
  // A tracking block with entries or a node list does not fall back to these, even when it yields
  // no usable node; the result is then 0.
  if (!to || (to->entries.empty() && !to->nodes))
    for (std::uint16_t n : cmd_target_nodes(reg)) add(n);
  if (nodes.empty()) return 0;
  cmd_trkng_blk* s = cmdu_build_sami_block(reg, has_select, has_select && relist);
  if (!s) return 0;
  // Only the nodes' deliveries are waited for.
  s->ctb_rsp_pending = 0;
  s->ctb_slots[0].slot_pending = 0;
  int n = cmd_enqueue_to_nodes(s, nodes);
  tavd_trace(TRC_SAMI, 0, 23, "sami: %s of management-domain registration block %u to %d nodes\n",
             has_select ? "match set" : "its end", reg->ctb_index, n);
  // May free s, so it comes after the queuing and nothing below uses s.
  free_ctb_check(s, nullptr);
  return n;
}

void mgmt_sami_to_managed(cmd_trkng_blk* sami_ctb, cmd_trkng_blk* reg_ctb) {
  bool has_select = sami_ctb->ctb_kind == 6;
  if (reg_ctb->ctb_ptb) {
    mgmt_sami_to(reg_ctb, reg_ctb->ctb_ptb, has_select, sami_block_relists(sami_ctb));
    return;
  }
  int n = cmd_enqueue_to_nodes(sami_ctb, cmd_target_nodes(reg_ctb));
  tavd_trace(TRC_SAMI, 0, 23, "sami: block %u of management-domain registration block %u to %d nodes\n",
             sami_ctb->ctb_index, reg_ctb->ctb_index, n);
}
