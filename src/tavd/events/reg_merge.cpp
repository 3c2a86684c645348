// A peer node sends a registration again under an id its session already
// uses (its node joined again, or a selection took this node back in): the
// resources join the registration it has, and those that have no predicate
// here any more (a partial unregistration removed it) are bound again.
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_points.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"

void reg_merge_prior(cmd_trkng_blk* prior, const std::vector<kz_resource_handle_t>& handles, bool refresh) {
  event_reg* reg = reg_of(prior);
  if (!reg) return;
  if (handles.empty()) {
    // Without resources (a class registration): processed here again, with the
    // refresh the repeated command asks for.
    prior->ctb_flags |= CTB_LOCAL_AGAIN | (refresh ? CTB_EVAL_3 : 0u);
    reg_requeue(prior);
    tavd_trace(TRC_REG, 0, 20, "reg: block %u processed again for a repeated registration%s\n", prior->ctb_index,
               refresh ? " with a refresh" : "");
    return;
  }
  std::vector<kz_resource_handle_t> fresh;
  bool again = false;
  for (const kz_resource_handle_t& h : handles) {
    auto it = reg->index.find(h);
    if (it == reg->index.end()) {
      fresh.push_back(h);
      continue;
    }
    rsrc_handle_cb* rh = it->second->rh;
    bool bound = false;
    for (const pred_list* p : reg->preds)
      if (p->var && rh->inst && p->var->inst == rh->inst) bound = true;
    if (bound) continue;
    rhcl_add(local_list(prior, true), rh, 0)->flags |= RE_EVAL2;
    again = true;
  }
  if (!fresh.empty()) reg_add_refresh_event_rsrc_list(prior, fresh, 3, 0);
  if (again) reg_requeue(prior);
  tavd_trace(TRC_REG, 0, 14, "reg: block %u takes %zu resources of a repeated registration (%zu new)\n",
             prior->ctb_index, handles.size(), fresh.size());
}
