// The commands the daemon makes for itself: monitor starts and stops in batches,
// persistent-attribute notification, match-set monitoring, partial
// unregistrations and select-and-monitor blocks; the release of resource entries
// nobody needs any more; and the registrations that lose undefined resources.
#include <algorithm>
#include <cstring>

#include "proto/rm_stream/command_group.h"
#include "proto/rm_stream/rm_stream.h"
#include "proto/tav_client/command_records.h"
#include "tavd/alloc/index_table.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/events/events.h"
#include "tavd/inst/inst.h"
#include "tavd/env/env.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/sched/sched.h"

namespace {

// The collection is scheduled (kept here, with the only code that reads it,
// rather than as a bit of the daemon's state word).
bool g_gc_scheduled = false;
constexpr std::uint32_t kRegOptClassEval = 0x8;  // register option: evaluation on the class

cmd_trkng_blk* make_batch(rsrc_class_ctrl* cls, bool start, bool klass, int slotno) {
  cmd_trkng_blk* c = alloc_ctb(1, daemon_locale_info, daemon_locale_info_len, nullptr, 0, CTB_SCOPE_LOCAL);
  c->ctb_flags |= CTB_INTERNAL | (klass ? std::uint32_t{CTB_CLASS} : 0u);
  c->ctb_kind = 5;
  c->ctb_class = cls->def.class_id;
  c->ctb_version = 0x14;
  c->ctb_origin = -1;
  c->ctb_rsp_pending = 0;
  c->ctb_slots[0].slot_pending = 0;
  c->ctb_slots[0].slot_word = start ? 1 : 0;
  ctb_exec* x = exec_of(c);
  x->counts_set = true;
  x->batch_slot = static_cast<std::int8_t>(slotno);
  x->batch_class = cls;
  class_state* cs = cstate(cls);
  if (cs->recovery & CR_IN_RECOVERY) {
    ++cs->recovery_cmds;
    c->ctb_flags |= CTB_RECOVERY;
  }
  queue_local(c);
  return c;
}

std::uint32_t report_interval_of(const rsrc_class_ctrl* cls, const var_inst* v) {
  const auto& t = v->kind == 'D' ? cls->dattr_c_vclass : cls->dattr_vclass;
  if (v->attr_id < 0 || static_cast<std::size_t>(v->attr_id) >= t.size() || !t[static_cast<std::size_t>(v->attr_id)]) return 0;
  return t[static_cast<std::size_t>(v->attr_id)]->def.report_interval;
}

// A class-level internal command carrying one manager command.
cmd_trkng_blk* class_command(rsrc_class_ctrl* cls, const rmp::Bytes& cmd, std::uint16_t slot_code) {
  std::uint8_t* buf = nullptr;
  cmd_trkng_blk* b = cmdu_make_common_cmd(cls, nullptr, static_cast<std::uint32_t>(cmd.size()), &buf, slot_code);
  std::memcpy(buf, cmd.data(), cmd.size());
  mcp_make_cmd_grp_pkt_hdr(b);
  b->ctb_flags |= CTB_CLASS;
  return b;
}

// The instance's message in a batch: its entry's place in the block's local
// list (a new entry, given new_flags, goes at the end), or 0 for the class.
std::size_t batch_message(cmd_trkng_blk* blk, rsrc_inst* ri, bool klass, std::uint16_t new_flags) {
  ctb_exec* x = exec_of(blk);
  std::size_t i = 0;
  if (!klass) {
    rhcl* l = local_list(blk, true);
    auto it = std::find_if(l->e.begin(), l->e.end(), [&](const rhcl_entry& e) { return e.rh == ri->entry; });
    if (it == l->e.end()) {
      rhcl_entry* en = rhcl_add(l, ri->entry, 0);
      en->flags |= new_flags;
      i = l->e.size() - 1;
    } else {
      i = static_cast<std::size_t>(it - l->e.begin());
    }
  }
  if (x->batch.size() <= i) {
    x->batch.resize(i + 1);
    x->batch_insts.resize(i + 1, nullptr);
  }
  x->batch_insts[i] = ri;
  return i;
}

}  // namespace

void cmdu_start_stop_monitor(bool start, rsrc_class_ctrl* cls, var_inst* chain, int count, cmd_trkng_blk* owner) {
  std::vector<var_inst*> vars;
  for (var_inst* v = chain; v; v = v->chain) vars.push_back(v);
  TAVD_ASSERT(static_cast<int>(vars.size()) <= count, static_cast<long>(vars.size()), count,
              "more variables in a monitor chain than counted");
  class_state* cs = cstate(cls);
  const std::uint32_t owner_index = owner ? owner->ctb_index : 0xFFFFFFFF, owner_seq = owner ? owner->ctb_seq : 0;
  for (var_inst* v : vars) {
    rsrc_inst* ri = v->inst;
    bool klass = ri->entry->is_class;
    int slotno = klass ? (start ? BATCH_CLASS_START : BATCH_CLASS_STOP) : (start ? BATCH_RSRC_START : BATCH_RSRC_STOP);
    batch_slot& b = cs->batches[slotno];
    cmd_trkng_blk* blk = b.block && ctb_lookup(b.block->ctb_index, b.block_seq) == b.block ? b.block : nullptr;
    // A batch is one owner's (a registration, a query, or the daemon itself):
    // another owner's starts or stops open a batch of their own.
    if (blk && (b.owner_index != owner_index || b.owner_seq != owner_seq)) blk = nullptr;
    if (!blk) {
      blk = make_batch(cls, start, klass, slotno);
      b.block = blk;
      b.block_seq = blk->ctb_seq;
      b.owner_index = owner_index;
      b.owner_seq = owner_seq;
    }
    ctb_exec* x = exec_of(blk);
    std::size_t i = batch_message(blk, ri, klass, !start && (ri->entry->flags & RH_GONE) ? RE_SENT_GONE : 0);
    // Each instance goes as {attribute id, reporting interval}, not an
    // instance token: nothing defines what such a token would hold, managers
    // take the second word as the interval to report at, and they answer by
    // attribute id, which is how the answers find the variable again.
    x->batch[i].push_back({v->attr_id, report_interval_of(cls, v)});
    v->state |= start ? VAR_START_OUT : VAR_STOP_OUT;
  }
}

// The variables of a batch entry that is not sent get the answer a manager gives
// for a resource it does not monitor.
void batch_entry_unsent(cmd_trkng_blk* ctb, std::size_t i) {
  ctb_exec* x = exec_if(ctb);
  if (!x || i >= x->batch.size() || !x->batch_insts[i]) return;
  rsrc_inst* ri = x->batch_insts[i];
  const std::uint32_t word = ctb->ctb_slots[0].slot_word;
  if (word == kBatchEnablePattr || word == kBatchDisablePattr) {
    for (const rmp::MonitorItem& m : x->batch[i]) {
      cached_pattr* c = m.id >= 0 && static_cast<std::size_t>(m.id) < ri->cached.size() ? ri->cached[static_cast<std::size_t>(m.id)]
                                                                                         : nullptr;
      if (!c) continue;
      if (word == kBatchEnablePattr && (c->flags & CPA_ENABLE_OUT)) inst_complete_pattr_caching(ri, c, rmp::kErrNotMonitored);
      else if (word == kBatchDisablePattr && (c->flags & CPA_DISABLE_OUT))
        inst_complete_stop_pattr_caching(ri, c, rmp::kErrNotMonitored);
    }
    x->batch[i].clear();
    if (ri->anchor.waiters) sched_wakeup_ri(&ri->anchor, 0);
    return;
  }
  bool start = word == 1;
  for (const rmp::MonitorItem& m : x->batch[i]) {
    if (m.id < 0 || static_cast<std::size_t>(m.id) >= ri->vars.size() || !ri->vars[static_cast<std::size_t>(m.id)]) continue;
    var_inst* v = ri->vars[static_cast<std::size_t>(m.id)];
    if (start && (v->state & VAR_START_OUT)) inst_complete_monitor_var(v, 0, rmp::kErrNotMonitored, 0);
    else if (!start && (v->state & VAR_STOP_OUT)) inst_complete_stop_monitor_var(v, rmp::kErrNotMonitored);
  }
  x->batch[i].clear();
  if (ri->anchor.waiters) sched_wakeup_ri(&ri->anchor, 0);
}

void cmdu_enable_disable_pattr_notify(bool enable, cmd_trkng_blk** block, rsrc_class_ctrl* cls, rsrc_inst* ri,
                                      const std::vector<std::int32_t>& ids) {
  if (ids.empty()) return;
  // One batch of the caller's request (class or resources, one direction):
  // each instance gets its own message in it, naming its own ids.
  const std::uint32_t word = enable ? kBatchEnablePattr : kBatchDisablePattr;
  const bool klass = ri->entry->is_class;
  cmd_trkng_blk* b = block && *block ? ctb_lookup((*block)->ctb_index, (*block)->ctb_seq) : nullptr;
  if (b && (b->ctb_kind != 5 || b->ctb_slots[0].slot_word != word || b->ctb_class != cls->def.class_id ||
            ((b->ctb_flags & CTB_CLASS) != 0) != klass || !(b->ctb_flags & CTB_ON_ROUTING_QUEUE)))
    b = nullptr;
  if (!b) {
    b = make_batch(cls, false, klass, -1);
    b->ctb_slots[0].slot_word = word;
  }
  ctb_exec* x = exec_of(b);
  std::size_t i = batch_message(b, ri, klass, 0);
  for (std::int32_t id : ids) x->batch[i].push_back({id, 0});
  for (std::int32_t id : ids) {
    if (id < 0 || static_cast<std::size_t>(id) >= ri->cached.size() || !ri->cached[static_cast<std::size_t>(id)]) continue;
    ri->cached[static_cast<std::size_t>(id)]->flags |= enable ? CPA_ENABLE_OUT : CPA_DISABLE_OUT;
  }
  if (block) *block = b;
}

void cmdu_start_monitor_match_set(rsrc_class_ctrl* cls, sami_record* rec) {
  rmp::MatchCmd m{rec->index, rec->seq, (rec->flags & SAMI_MODE3) ? 3u : 2u, rec->select};
  cmd_trkng_blk* b = class_command(cls, rmp::make_start_monitor_match(m), 9);
  ctb_exec* x = exec_of(b);
  x->parent_index = rec->index;
  x->parent_seq = rec->seq;
  if (rec->flags & SAMI_REENABLE) b->ctb_flags |= CTB_REENABLE;
  queue_local(b);
}

void cmdu_stop_monitor_match_set(rsrc_class_ctrl* cls, sami_record* rec) {
  cmd_trkng_blk* b = class_command(cls, rmp::make_stop_monitor_match(rec->index, rec->seq), 9);
  ctb_exec* x = exec_of(b);
  x->parent_index = rec->index;
  x->parent_seq = rec->seq;
  queue_local(b);
}

void (*cmdu_punreg_to_peers)(cmd_trkng_blk* reg_ctb, const std::vector<punreg_rsrc>& resources,
                             std::uint32_t reason) = nullptr;

namespace {

// The node that keeps a leaving resource's predicate, 0 for this node or none
// known: a globalized class's handles name no node, its resource is served
// where its element was last sent; any other's handle names its node.
std::uint16_t punreg_node(const cmd_trkng_blk* reg_ctb, const punreg_rsrc& r) {
  int domain = (reg_ctb->ctb_flags & CTB_SCOPE_DM) ? DOMAIN_MGMT : DOMAIN_PEER;
  std::uint16_t node = 0;
  if (reg_ctb->ctb_flags & CTB_GLOBALIZED)
    node = r.node;
  else if (handle_has_node_id(r.rh->handle) && handle_node_id(r.rh->handle) != node_ID)
    node = get_node_num_from_ID(&cluster_domain_info[domain], handle_node_id(r.rh->handle));
  auto self = domain == DOMAIN_MGMT ? node_number_DD : static_cast<std::uint16_t>(node_number_SR);
  if (node == 0 || node == kNoNode || node == self || !get_entry_from_number(&cluster_domain_info[domain], node))
    return 0;
  return node;
}

}  // namespace

void cmdu_make_punreg_cmd(cmd_trkng_blk* reg_ctb, const std::vector<punreg_rsrc>& all, std::uint32_t reason) {
  // A local client's registration covers other nodes' resources through those
  // nodes: the ones that left it are unregistered there.
  bool local_client = reg_ctb->ctb_session && reg_ctb->ctb_session->lccb_fd >= 0 &&
                      (reg_ctb->ctb_flags & (CTB_SCOPE_SR | CTB_SCOPE_DM));
  std::vector<rsrc_handle_cb*> resources;
  std::vector<punreg_rsrc> elsewhere;
  for (const punreg_rsrc& r : all) {
    std::uint16_t node = local_client ? punreg_node(reg_ctb, r) : 0;
    if (node) elsewhere.push_back({r.rh, node});
    else resources.push_back(r.rh);
  }
  if (!elsewhere.empty() && cmdu_punreg_to_peers) cmdu_punreg_to_peers(reg_ctb, elsewhere, reason);
  if (resources.empty()) return;
  cmd_trkng_blk* c = alloc_ctb(1, daemon_locale_info, daemon_locale_info_len, nullptr, 0, reg_ctb->ctb_flags & CTB_SCOPE_MASK);
  c->ctb_flags |= CTB_INTERNAL;
  c->ctb_kind = 10;
  c->ctb_class = reg_ctb->ctb_class;
  c->ctb_version = 0x14;
  c->ctb_origin = -1;
  c->ctb_rsp_pending = 1;
  c->ctb_slots[0].slot_pending = 1;
  c->ctb_slots[0].slot_word = reason;
  ctb_exec* x = exec_of(c);
  x->counts_set = true;
  x->parent_index = reg_ctb->ctb_index;
  x->parent_seq = reg_ctb->ctb_seq;
  rhcl* l = local_list(c, true);
  for (rsrc_handle_cb* rh : resources) rhcl_add(l, rh, 0);
  queue_local(c);
}

void (*cmdu_runreg_to_peers)(cmd_trkng_blk* reg_ctb) = nullptr;

void cmdu_make_runreg_cmd(cmd_trkng_blk* reg_ctb) {
  // Registrations reach other nodes only through the peer layer, which sends their
  // unregistration; a registration of this node alone has nothing to send.
  if (cmdu_runreg_to_peers) cmdu_runreg_to_peers(reg_ctb);
}

cmd_trkng_blk* cmdu_build_sami_block(cmd_trkng_blk* reg_ctb, bool has_select, bool replace) {
  reg_record rec;
  if (!read_reg_record(reg_ctb, &rec)) return nullptr;
  std::string select = has_select ? last_buffer_text(reg_ctb, 2) : "";
  cmd_trkng_blk* c = alloc_ctb(1, reg_ctb->ctb_locale_info, reg_ctb->ctb_locale_info_len, reg_ctb->ctb_identity,
                               reg_ctb->ctb_identity_len, reg_ctb->ctb_flags & CTB_SCOPE_MASK);
  c->ctb_flags |= CTB_INTERNAL | (reg_ctb->ctb_flags & (CTB_SUBDIVIDED | CTB_GLOBALIZED));
  c->ctb_kind = has_select ? 6 : 7;
  c->ctb_class = reg_ctb->ctb_class;
  c->ctb_version = 0x14;
  c->ctb_origin = -1;
  c->ctb_rsp_pending = 1;
  c->ctb_slots[0].slot_pending = 1;
  ctb_exec* x = exec_of(c);
  x->counts_set = true;
  x->parent_index = reg_ctb->ctb_index;
  x->parent_seq = reg_ctb->ctb_seq;
  std::uint32_t len = has_select ? static_cast<std::uint32_t>((18 + select.size() + 1 + 7) & ~std::size_t{7}) : 24;
  std::uint8_t* b = mcp_get_next_cmd_buf(c, len, 1);
  auto put = [&](std::size_t off, std::uint32_t v) { std::memcpy(b + off, &v, 4); };
  put(0, len);
  put(4, reg_ctb->ctb_index);
  put(8, reg_ctb->ctb_seq);
  put(12, ((rec.opts & kRegOptClassEval) ? 0u : 1u) | (replace ? 0x2u : 0u));
  std::uint16_t sl = static_cast<std::uint16_t>(select.size());
  std::memcpy(b + 16, &sl, 2);
  if (has_select) std::memcpy(b + 18, select.c_str(), select.size() + 1);
  return c;
}

void cmdu_make_sami_cmd(cmd_trkng_blk* reg_ctb, bool has_select) {
  cmd_trkng_blk* c = cmdu_build_sami_block(reg_ctb, has_select, false);
  if (!c) return;
  reg_ctb->ctb_flags |= has_select ? CTB_SAMI_SENT : 0u;
  reg_ctb->ctb_flags &= has_select ? ~0u : ~std::uint32_t{CTB_SAMI_SENT};
  exec_of(reg_ctb)->sami_node = 0;
  // A peer-domain registration of a class its nodes each serve: the other nodes of
  // its target keep their match sets too; a management-domain one: its managed nodes.
  bool spread = (reg_ctb->ctb_flags & CTB_SCOPE_SR) ? (reg_ctb->ctb_flags & CTB_SUBDIVIDED) != 0
                                                     : (reg_ctb->ctb_flags & CTB_SCOPE_DM) != 0;
  if (spread && events_hooks.sami_to_peers)
    events_hooks.sami_to_peers(c, reg_ctb);
  queue_local(c);
}

void cmdu_undefine_not(rsrc_class_ctrl* cls, const std::vector<kz_resource_handle_t>& handles) {
  if (handles.empty()) return;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> regs;
  const idxctrl* t = idxctrl_cmd_trkng_blk;
  for (std::uint32_t i = 0; t && i <= t->highest; ++i) {
    auto* c = static_cast<cmd_trkng_blk*>(get_ptr_for_index(t, static_cast<std::uint16_t>(i)));
    if (!c || c->eye != kEyeCtb || !(c->ctb_flags & CTB_REGISTERED) || c->ctb_class != cls->def.class_id) continue;
    event_reg* reg = reg_of(c);
    if (!reg || !reg->count || (reg->rec.code_word & 0xFFFFFF) != tavp::MC_PMSG_CMD_REG_HANDLE) continue;
    regs.push_back({c->ctb_index, c->ctb_seq});
  }
  for (auto [index, seq] : regs)
    if (cmd_trkng_blk* c = ctb_lookup(index, seq)) reg_unlink_gone(c, handles, 1);
}

void enqueue_ng_rh(rsrc_class_ctrl* cls, rsrc_handle_cb* rh) {
  class_state* cs = cstate(cls);
  rh_hold(rh);
  ng_rh_push(&cs->no_good, rh);
  if (!cs->on_ng_list) {
    cs->on_ng_list = true;
    cct_ng_rh_list.push_back(cls);
  }
  if (!g_gc_scheduled) {
    g_gc_scheduled = true;
    sched_action(cmdu_garbage_collect_rh, 0, 2.0);
  }
}

void cmdu_garbage_collect_rh(std::uintptr_t, std::uintptr_t) {
  g_gc_scheduled = false;
  std::vector<rsrc_class_ctrl*> classes;
  classes.swap(cct_ng_rh_list);
  for (rsrc_class_ctrl* cls : classes) {
    class_state* cs = cstate(cls);
    cs->on_ng_list = false;
    std::vector<rsrc_handle_cb*> keep, unbind;
    while (rsrc_handle_cb* rh = ng_rh_take(&cs->no_good)) {
      if (rh->flags & RH_BIND_REQUESTED) {
        keep.push_back(rh);
        continue;
      }
      bool bound = rh->flags & RH_BOUND;
      // Held only by this list, its instance and the bound table: nobody needs it.
      std::uint16_t own = static_cast<std::uint16_t>(1 + (rh->inst ? 1 : 0) + (bound ? 1 : 0));
      if (rh->refs > own || (rh->flags & RH_UNBIND_REQUESTED)) {
        keep.push_back(rh);
        continue;
      }
      if (rh->inst && !inst_free_rsrc_inst(rh->inst)) {
        keep.push_back(rh);
        continue;
      }
      if (bound) {
        rh->flags |= RH_UNBIND_REQUESTED;
        unbind.push_back(rh);
      }
      rh_release(rh);
    }
    for (rsrc_handle_cb* rh : keep) ng_rh_push(&cs->no_good, rh);
    if (!unbind.empty()) {
      std::vector<std::uint32_t> indexes;
      for (rsrc_handle_cb* rh : unbind) indexes.push_back(static_cast<std::uint32_t>(rh->tag & 0xFFFFFF));
      ++cs->unbinds_outstanding;
      queue_local(class_command(cls, rmp::make_unbind_rcp(indexes), 0));
      tavd_trace(TRC_CMDPROC, 1, 20, "cmdproc: %zu resources of %s to unbind\n", unbind.size(), cls->def.name.c_str());
    }
    if (!cs->no_good.empty()) {
      cs->on_ng_list = true;
      cct_ng_rh_list.push_back(cls);
    }
  }
  if (!cct_ng_rh_list.empty() && !g_gc_scheduled) {
    g_gc_scheduled = true;
    sched_action(cmdu_garbage_collect_rh, 0, 2.0);
  }
}

void cmd_gc_reset_for_testing() { g_gc_scheduled = false; }
