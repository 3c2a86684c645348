// What command processing means to the layers below it: the hooks it sets on the
// manager connections (a connection made again, lost, drained, a command written),
// on the instances and the events (the commands they need), on the observation
// (evaluation of sampled values) and on the command formatters (the handles a
// command names), and its services to the daemon's core.
#include <algorithm>
#include <string>

#include "tavd/alloc/index_table.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/cmdproc/cmd_redirect.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/cmdproc/dumps.h"
#include "proto/tav_client/error_detail.h"
#include "proto/tav_client/response_records.h"
#include "tavd/commands/cmd_functions.h"
#include "tavd/commands/dispatch.h"
#include "tavd/core/services.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/inst/inst.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/obsv/obsv.h"
#include "tavd/rmconn/rm_conn.h"

namespace {

constexpr std::uint32_t kFromPeer = 0x8000000;  // the block stands for a peer's client

void (*g_prev_assign)(cmd_trkng_blk* ctb, const kz_resource_handle_t& handle) = nullptr;

// A handle command names its resource: the resource joins the block's local list
// at the command's slot (once; a resource named again keeps its first slot).
void assign_handle(cmd_trkng_blk* ctb, const kz_resource_handle_t& h) {
  if (g_prev_assign) g_prev_assign(ctb, h);
  if (ctb->ctb_kind != 2 && ctb->ctb_kind != 4) return;
  rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  if (!cls) return;
  std::uint16_t slot = 0;
  if (ctb->ctb_kind == 4 && ctb->ctb_xcb && ctb->ctb_xcb->used >= 2) slot = static_cast<std::uint16_t>(ctb->ctb_xcb->used - 2);
  rsrc_handle_cb* rh = rh_find_or_make(cls, h);
  // A local client's command for a resource another node of the peer domain
  // serves goes to that node (its handle carries the node's id).
  std::uint16_t owner = 0xFFFF, hops = 0;
  bool dm_global = (ctb->ctb_flags & CTB_SCOPE_DM) && (ctb->ctb_flags & CTB_GLOBALIZED) && !(ctb->ctb_flags & kFromPeer);
  if (dm_global) {
    // Served in its peer domain: by the domain's preferred node for the class,
    // or for a registration or query by the node it was last redirected to.
    owner = get_preferred_node_in_pd(&h, 0, 0xFFFF, &hops, nullptr);
    if (owner == node_number_DD) owner = 0xFFFF;
    if (owner != 0xFFFF) {
      rh->flags |= RH_OTHER_NODE;
      if ((ctb->ctb_kind == 1 || ctb->ctb_kind == 2 || ctb->ctb_kind == 11) && rh->node) owner = rh->node;
    }
  } else if ((ctb->ctb_flags & (CTB_SCOPE_SR | CTB_SCOPE_DM)) && !(ctb->ctb_flags & kFromPeer) && handle_has_node_id(h) &&
             handle_node_id(h) != node_ID) {
    owner = get_node_num_from_ID(&cluster_domain_info[(ctb->ctb_flags & CTB_SCOPE_SR) ? DOMAIN_PEER : DOMAIN_MGMT],
                                 handle_node_id(h));
  }
  rhcl* l;
  if (owner != 0xFFFF) {
    l = remote_list(ctb);
  } else {
    l = local_list(ctb, true);
  }
  for (const rhcl_entry& en : l->e)
    if (en.rh == rh) return;
  rhcl_entry* e = rhcl_add(l, rh, slot);
  e->node = owner;
  if (dm_global) e->hops = hops;
  else if (owner != 0xFFFF) e->flags |= RE_BY_HANDLE;
  // A globalized class's resource may be served elsewhere: the moves it may make.
  // A peer's command, in either domain, is named back to its node rather than
  // followed, which its two moves allow.
  if ((ctb->ctb_flags & kFromPeer) || ctb->ctb_origin >= 0) e->hops = 2;
  else if (follows_manager(ctb, cls)) e->hops = static_cast<std::uint16_t>(ctb->ctb_hops);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks_sent_to(rsrc_mgr_ctrl* rm) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  const idxctrl* t = idxctrl_cmd_trkng_blk;
  for (std::uint32_t i = 0; t && i <= t->highest; ++i) {
    auto* c = static_cast<cmd_trkng_blk*>(get_ptr_for_index(t, static_cast<std::uint16_t>(i)));
    if (!c || c->eye != kEyeCtb || !(c->ctb_flags & CTB_RM_CMD)) continue;
    if (class_manager(cdbi_class(c->ctb_class)) != rm) continue;
    out.push_back({c->ctb_index, c->ctb_seq});
  }
  return out;
}

void on_disconnected(rsrc_mgr_ctrl* rm, int damaged) {
  tavd_trace(TRC_CMDPROC, 0, 50, "cmdproc: %s lost: failing its work\n", rm->rm_name.c_str());
  inst_change_state(rm, 1, damaged);
  // Commands the manager had: answered as by a manager that ended.
  for (auto [index, seq] : blocks_sent_to(rm)) {
    cmd_trkng_blk* c = ctb_lookup(index, seq);
    if (!c) continue;
    c->ctb_flags &= ~(CTB_RM_CMD | CTB_SENT_RM);
    if (c->ctb_flags & (CTB_INTERNAL | CTB_VALIDATE)) cmdu_rm_gone_irsp(c, rm, true);
    else cmdu_rm_gone_rsp(c, rm, true);
    free_block(c);
  }
  cmd_send_stalled_to_RCP(rm);
  for (rsrc_class_ctrl* cls : std::vector<rsrc_class_ctrl*>(sorted_rsrc_class_ctrl_ptrs)) {
    // The classes this manager serves here, all marked without it above; one
    // it serves only on other nodes never bound here and has nothing waiting.
    if (cls->rm != rm || !cls->parts[0]) continue;
    cmd_send_pending_to_RCCP(cls);
    cmd_send_pending_to_RCP(cls);
    // Answered as by a manager that is gone, nothing waits for a bind any more.
    const class_state* cs = cstate(cls);
    TAVD_ASSERT(cs->pending_rccp.empty() && cs->pending_rcp.empty(), cls->def.class_id, cs->bind_flags,
                "commands still waiting for the bind of a class whose manager is lost");
  }
}

void on_connected(rsrc_mgr_ctrl* rm) { inst_change_state(rm, 0, 0); }

void on_drained(rsrc_mgr_ctrl* rm) { cmd_send_stalled_to_RCP(rm); }

void on_command_sent(xmit_cb* x) {
  auto* c = static_cast<cmd_trkng_blk*>(x->owner);
  if (c && c->eye == kEyeCtb && c->ctb_xcb == x) c->ctb_flags &= ~CTB_SENT_RM;
}

void evaluate(var_inst* chain) { evgen_eval(chain, -1, 0); }

void pattr_caching_stop(rsrc_inst* chain, char kind, const std::vector<std::int32_t>& ids) {
  inst_request_stop_pattr_caching(chain, nullptr, kind, ids);
}

}  // namespace

// The registration whose node left answers its query by an error event that
// names the node (the detail's first text), or the unknown node.
int qevent_node_left(cmd_trkng_blk* ctb, std::uint32_t reg_id, const kz_resource_handle_t* handle, std::uint32_t error,
                     const std::vector<std::uint8_t>& ced) {
  cmd_trkng_blk* reg = ctb->ctb_session ? reg_get_reg_ctb(ctb->ctb_session, reg_id, -1) : nullptr;
  if (!reg) return 0;
  std::string node = kUnknownNodeName;
  tavp::ErrorDetail d;
  if (!ced.empty() && tavp::decode_ced(ced.data(), ced.size(), kHostOrder, d))
    for (const tavp::ErrorArg& a : d.args)
      if (a.kind == tavp::kArgString) {
        node = a.text;
        break;
      }
  return evgen_err_event_notify(reg, handle, error, 0, &ced, 512, node.c_str()) ? 1 : 0;
}

void tavd_cmdproc_register() {
  qevent_node_left_event = qevent_node_left;
  // A node that is gone is no resource's preferred node any more, and what was
  // redirected to it is served here again.
  rpn_func = [](void* entry, std::uint16_t node) {
    auto* rh = static_cast<rsrc_handle_cb*>(entry);
    if ((rh->flags & RH_OTHER_NODE) && rh->node == node) rh->node = 0;
  };
  reset_class_redirect = [](rsrc_class_ctrl* cls, std::uint16_t node) {
    if (cstate(cls)->coordinator == node) cstate(cls)->coordinator = kNoNode;
    rsrc_inst* ri = class_entry(cls)->inst;
    if (ri && (ri->flags & RI_REDIRECTED) && ri->redirect_node == node) inst_reset_redir_state(ri);
  };
  rcn_func = [](void* entry, std::uint16_t node) {
    auto* rh = static_cast<rsrc_handle_cb*>(entry);
    if (rh->inst && (rh->inst->flags & RI_REDIRECTED) && rh->inst->redirect_node == node) inst_reset_redir_state(rh->inst);
  };
  rsrc_register();
  events_register();
  rm_hooks.connected = on_connected;
  rm_hooks.disconnected = on_disconnected;
  rm_hooks.drained = on_drained;
  rm_hooks.command_sent = on_command_sent;
  inst_hooks.pattr_notify = cmdu_enable_disable_pattr_notify;
  inst_hooks.start_stop_monitor = cmdu_start_stop_monitor;
  inst_hooks.evaluate = evaluate;
  inst_hooks.sami_re_enable = sami_re_enable_notification;
  obsv_hooks.evaluate = evaluate;
  events_hooks.start_stop_monitor = cmdu_start_stop_monitor;
  events_hooks.follow_moved = [](cmd_trkng_blk* reg, rsrc_handle_cb* rh) {
    if (rh->inst && (rh->inst->flags & RI_REDIRECTED)) cmdu_redirect_reg_cmd(reg, rh->inst->redirect_node, rh);
  };
  events_hooks.pattr_caching_stop = pattr_caching_stop;
  events_hooks.make_punreg_cmd = cmdu_make_punreg_cmd;
  events_hooks.make_runreg_cmd = cmdu_make_runreg_cmd;
  events_hooks.make_sami_cmd = cmdu_make_sami_cmd;
  events_hooks.end_local_sami = [](cmd_trkng_blk* reg_ctb) {
    if (cmd_trkng_blk* c = cmdu_build_sami_block(reg_ctb, false, false)) queue_local(c);
  };
  events_hooks.start_monitor_match_set = cmdu_start_monitor_match_set;
  events_hooks.stop_monitor_match_set = cmdu_stop_monitor_match_set;
  cdb_hooks.rvo_init_obsv_lists = rvo_init_obsv_lists;
  cdb_hooks.rvo_free_obsv_lists = rvo_free_obsv_lists;
  tavd_services.query_wait_for_insts = query_wait_for_insts;
  tavd_services.reg_unreg_event_all = reg_unreg_event_all;
  tavd_services.rvo_immediate = rvo_immediate;
  tavd_services.trace_dump = trace_dump;
  if (fmt_assign_handle != assign_handle) {
    g_prev_assign = fmt_assign_handle;
    fmt_assign_handle = assign_handle;
  }
}
