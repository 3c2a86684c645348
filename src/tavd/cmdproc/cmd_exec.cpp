// Dispatch of the locally processed blocks, the class and resource paths to a
// manager with their binds and queues, and the counting down of answers.
#include <algorithm>
#include <cstring>

#include "proto/rm_stream/command_group.h"
#include "proto/rm_stream/frame.h"
#include "tavd/acl/acl.h"
#include "tavd/alloc/pools.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/commands/cmd_parts.h"
#include "tavd/commands/dispatch.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/core/work_queues.h"
#include "tavd/log/log.h"
#include "tavd/response/response.h"
#include "tavd/rmconn/rm_conn.h"

namespace {

constexpr std::uint32_t kErrNotDefined = 0x40001;
constexpr int kMsgNotDefined = 117;

bool class_ready(const class_state* cs) { return cs->bind_flags & (CB_BOUND | CB_RM_UNAVAILABLE); }

// A manager that ended may be started again by a new command, or may be coming
// back on its own (its start window is open): the class then waits for it
// instead of failing at once. Taking "manager unavailable" as ready would
// answer the command as for a gone manager without a start; but an ended
// manager is started again on demand (rmconn/rm_start.cpp, tav_start_rm, says
// why a start command runs more than once for a record), and a command that
// only failed would leave its classes failing until something else came for
// them. So the command is the demand, and waits for that start's window.
bool revive(rsrc_class_ctrl* cls) {
  class_state* cs = cstate(cls);
  rsrc_mgr_ctrl* rm = cls->rm;
  if (!(cs->bind_flags & CB_RM_UNAVAILABLE) || !rm || !rm->has_definition || !rm->rm_classkey) return false;
  rm_conn* c = rm_state(rm);
  bool coming = (c->flags & (RMC_CONNECTING | RMC_WINDOW_OPEN)) || c->child_pid != 0;
  if (!coming && !rm_startable(rm)) return false;
  cs->bind_flags &= ~CB_RM_UNAVAILABLE;
  cs->entry.flags &= ~RH_RM_UNAVAILABLE;
  tavd_trace(TRC_CMDPROC, 0, 1, "cmdproc: a command for %s waits for %s\n", cls->def.name.c_str(), rm->rm_name.c_str());
  return true;
}

// The commands waiting for a class whose manager cannot come: they get the answers
// of a manager that is gone.
void fail_class(rsrc_class_ctrl* cls) {
  class_state* cs = cstate(cls);
  cs->bind_flags = CB_RM_UNAVAILABLE;
  cs->entry.flags |= RH_RM_UNAVAILABLE;
  cmd_send_pending_to_RCCP(cls);
  cmd_send_pending_to_RCP(cls);
}

void cmd_bind_to_RCCP(rsrc_class_ctrl* cls) {
  class_state* cs = cstate(cls);
  if (cs->bind_flags & CB_BIND_REQUESTED) return;
  rsrc_mgr_ctrl* rm = cls->rm;
  if (!rm || !rm->has_definition || !rm->rm_classkey) {
    // Nothing would ever bind the class: what waits for it is answered as for
    // a manager that is gone rather than left waiting for good.
    tavd_trace(TRC_CMDPROC, 0, 2, "cmdproc: class %s has no manager this node can start\n", cls->def.name.c_str());
    fail_class(cls);
    return;
  }
  cs->bind_flags |= CB_BIND_REQUESTED;
  rm_conn* c = rm_state(rm);
  if (c->flags & RMC_DROPPING) return;
  rm_add_pending_bind(rm, cls->def.class_id);
  if (!(c->flags & RMC_CONNECTED)) {
    tav_start_rm(rm);
    return;
  }
  if (c->flags & RMC_READY) rm_queue_for_send(rm);
}

void rccp_step(routing_elem* e, bool fresh) {
  cmd_trkng_blk* ctb = e->ctb;
  // A client's command names a class validation found, a peer's one this
  // node has (refused otherwise on receipt), and class records are replaced,
  // never removed: a block without its class is the daemon's inconsistency.
  rsrc_class_ctrl* cls = cdbi_class_checked(ctb->ctb_class);
  class_state* cs = cstate(cls);
  if (fresh) revive(cls);
  if (class_ready(cs)) {
    drop_element(e);
    if (acl_check(ctb, 0) == 0) {
      cmdu_complete_direct_cmd(ctb, cls);
    } else if (ctb->ctb_flags & (CTB_INTERNAL | CTB_VALIDATE)) {
      cmdu_no_access_irsp(ctb);
    } else {
      cmdu_no_access_rsp(ctb);
    }
    free_block(ctb);
    return;
  }
  elem_queue_append(&cs->pending_rccp, e);
  cmd_bind_to_RCCP(cls);
}

void cmd_bind_to_RCP(cmd_trkng_blk* ctb, rsrc_class_ctrl* cls) {
  rhcl* list = local_list(ctb, false);
  std::vector<rmp::BindRcpEntry> entries;
  rhcl* keep = alloc_rhcl(nullptr);
  for (std::uint32_t i = list->sent; i < list->e.size(); ++i) {
    rsrc_handle_cb* rh = list->e[i].rh;
    if (rh->flags & (RH_GONE | RH_BIND_REQUESTED | RH_BOUND)) continue;
    if (list->e[i].flags & (RE_DENIED | RE_EXCLUDED)) continue;
    rh->flags |= RH_BIND_REQUESTED;
    entries.push_back({rh->handle, static_cast<std::uint32_t>(keep->e.size())});
    rhcl_add(keep, rh, 0);
  }
  if (entries.empty()) {
    rhcl_free(keep);
    return;
  }
  rmp::Bytes cmd = rmp::make_bind_rcp(entries);
  std::uint8_t* buf = nullptr;
  cmd_trkng_blk* b = cmdu_make_common_cmd(cls, nullptr, static_cast<std::uint32_t>(cmd.size()), &buf, 9);
  std::memcpy(buf, cmd.data(), cmd.size());
  mcp_make_cmd_grp_pkt_hdr(b);
  b->ctb_flags |= CTB_CLASS;
  keep->owner = b;
  exec_of(b)->local = keep;
  tavd_trace(TRC_CMDPROC, 1, 3, "cmdproc: block %u binds %zu resources of %s (for block %u)\n", b->ctb_index,
             entries.size(), cls->def.name.c_str(), ctb->ctb_index);
  queue_local(b);
}

void rcp_step(routing_elem* e, bool fresh) {
  cmd_trkng_blk* ctb = e->ctb;
  rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  rhcl* list = local_list(ctb, false);
  // A peer's resource command may name no resource of this node: it is
  // answered as for a resource not defined, not taken for an inconsistency.
  if (!cls || !list) {
    drop_element(e);
    cmd_answer_all(ctb, 0x40001, 117, "");
    free_block(ctb);
    return;
  }
  class_state* cs = cstate(cls);
  if (fresh) revive(cls);
  set_resource_counts(ctb, list);
  bool internal = ctb->ctb_flags & CTB_INTERNAL;
  int errors = 0, ready = 0, need = 0, pending = 0, waiting_access = 0;
  for (std::uint32_t i = list->sent; i < list->e.size(); ++i) {
    rhcl_entry& en = list->e[i];
    rsrc_handle_cb* rh = en.rh;
    // A mark of a manager the class no longer waits for.
    if ((rh->flags & RH_RM_UNAVAILABLE) && !(cs->bind_flags & CB_RM_UNAVAILABLE)) rh->flags &= ~RH_RM_UNAVAILABLE;
    if ((cs->bind_flags & CB_RM_UNAVAILABLE) && !(rh->flags & RH_GONE)) rh->flags |= RH_RM_UNAVAILABLE;
    if (!(en.flags & (RE_GRANTED | RE_DENIED))) {
      if (internal) en.flags |= RE_GRANTED;
      else if (rh->flags & (RH_BOUND | RH_RM_UNAVAILABLE)) en.flags |= acl_check(ctb, 0) == 0 ? RE_GRANTED : RE_DENIED;
    }
    if (en.flags & RE_DENIED) {
      ++errors;
    } else if ((rh->flags & RH_GONE) && !(en.flags & RE_SENT_GONE)) {
      en.flags |= RE_EXCLUDED;
      ++errors;
    } else if (rh->flags & RH_RM_UNAVAILABLE) {
      ++ready;
    } else if (!(rh->flags & (RH_GONE | RH_BIND_REQUESTED | RH_BOUND))) {
      ++need;
    } else if (rh->flags & RH_BIND_REQUESTED) {
      ++pending;
    } else if (!(en.flags & RE_GRANTED)) {
      ++waiting_access;
    }
  }
  (void)waiting_access;
  // Every entry took the class's manager-unavailable mark above, so entries
  // ready for the manager-gone answers never meet entries that need a bind.
  TAVD_ASSERT(!(ready && (need || pending)), ready, need + pending, "resource entries both ready and waiting for binds");
  if (errors) {
    if (internal) cmdu_proc_rh_errors(ctb);
    else cmdu_return_rh_errors(ctb);
  }
  std::uint32_t live = 0;
  for (std::uint32_t i = list->sent; i < list->e.size(); ++i)
    if (!(list->e[i].flags & (RE_DENIED | RE_EXCLUDED))) ++live;
  if (live == 0) {
    list->sent = static_cast<std::uint32_t>(list->e.size());
    drop_element(e);
    free_block(ctb);
    return;
  }
  if (need) cmd_bind_to_RCP(ctb, cls);
  if (ctb->ctb_flags & (CTB_WAIT_BIND | CTB_STALLED)) {
    drop_element(e);
    return;
  }
  if (need || pending) {
    elem_queue_append(&cs->pending_rcp, e);
    ctb->ctb_flags |= CTB_WAIT_BIND;
    return;
  }
  if (ctb->ctb_flags & CTB_SENT_RM) {
    if (rsrc_mgr_ctrl* rm = class_manager(cls)) {
      rm_stall(rm, e);
      ctb->ctb_flags |= CTB_STALLED;
      return;
    }
  }
  drop_element(e);
  cmdu_complete_direct_cmd(ctb, cls);
  free_block(ctb);
}

void dispatch(routing_elem* e) {
  cmd_trkng_blk* ctb = e->ctb;
  bool prestep = ctb->ctb_flags & CTB_PRESTEP;
  switch (ctb->ctb_kind) {
    case 1: prestep ? cmd_pre_register(e) : cmd_register_local(e); break;
    case 2: prestep ? cmd_fetch_handles(e) : cmd_query_d_local(e); break;
    case 3: cmd_qdef(e); break;
    case 5:
      if (ctb_exec* x = exec_if(ctb); x && x->batch_class && x->batch_slot >= 0) {
        batch_slot& b = cstate(x->batch_class)->batches[x->batch_slot];
        if (b.block == ctb) b = batch_slot{};
        x->batch_slot = -1;
      }
      [[fallthrough]];
    case 4:
      if (prestep) cmd_fetch_handles(e);
      else if (ctb->ctb_flags & CTB_CLASS) rccp_step(e, true);
      else rcp_step(e, true);
      break;
    case 6: cmd_sami(e); break;
    case 7: cmd_unsami(e); break;
    case 8: cmd_unreg(e); break;
    case 9: cmd_valrh(e); break;
    case 10: cmd_punreg(e); break;
    case 11: prestep ? cmd_pre_qevent(e) : cmd_qevent(e); break;
    default:
      drop_element(e);
      log_assert(TAVD_HERE, ctb->ctb_kind, ctb->ctb_index, "a block of an unknown kind");
  }
}

}  // namespace

void drop_element(routing_elem* e) {
  cmd_trkng_blk* ctb = e->ctb;
  TAVD_ASSERT(ctb->ctb_routing_pending > 0, ctb->ctb_index, 0, "a routing element not counted in its block");
  --ctb->ctb_routing_pending;
  free_element(POOL_GQE, e);
}

int free_block(cmd_trkng_blk* ctb) { return free_ctb_check(ctb, ctb->ctb_session ? ctb_session_list(ctb) : nullptr); }

void queue_local(cmd_trkng_blk* ctb) {
  ctb->ctb_flags |= CTB_LOCAL_AGAIN;
  if (ctb->ctb_flags & CTB_ON_ROUTING_QUEUE) return;
  auto* e = static_cast<routing_elem*>(alloc_element(POOL_GQE));
  e->ctb = ctb;
  ++ctb->ctb_routing_pending;
  ctb->ctb_flags |= CTB_ON_ROUTING_QUEUE;
  routing_queue_append(e);
}

const char* block_locale(const cmd_trkng_blk* ctb) {
  const char* l = kz_pmsg_locale_name_1(ctb->ctb_locale);
  return l && *l ? l : "C";
}

rsrc_mgr_ctrl* class_manager(const rsrc_class_ctrl* cls) {
  if (!cls) return nullptr;
  if (cls->rm) return cls->rm;
  for (const class_map_entry& m : cls->maps)
    if (m.rm_id < rsrc_mgr_ctrl_ptrs.size() && rsrc_mgr_ctrl_ptrs[m.rm_id]) return rsrc_mgr_ctrl_ptrs[m.rm_id];
  return nullptr;
}

void cmd_process_cmds(routing_elem* list) {
  while (list) {
    routing_elem* e = list;
    list = e->next;
    e->next = nullptr;
    e->ctb->ctb_flags &= ~CTB_LOCAL_AGAIN;
    dispatch(e);
  }
  mcp_complete_response_queue();
}

void cmd_send_to_RCCP(routing_elem* e) { rccp_step(e, true); }
void cmd_send_to_RCP(routing_elem* e) { rcp_step(e, true); }

// Both run when the class became bound or its manager was lost: what waits
// for the class goes on now.
void cmd_send_pending_to_RCCP(rsrc_class_ctrl* cls) {
  class_state* cs = cstate(cls);
  TAVD_ASSERT(class_ready(cs), cls->def.class_id, cs->bind_flags,
              "class commands sent on for a class neither bound nor without its manager");
  routing_elem* l = elem_queue_take(&cs->pending_rccp);
  while (l) {
    routing_elem* e = l;
    l = e->next;
    e->next = nullptr;
    rccp_step(e, false);
  }
}

void cmd_send_pending_to_RCP(rsrc_class_ctrl* cls) {
  class_state* cs = cstate(cls);
  TAVD_ASSERT(class_ready(cs), cls->def.class_id, cs->bind_flags,
              "resource commands sent on for a class neither bound nor without its manager");
  routing_elem* l = elem_queue_take(&cs->pending_rcp);
  while (l) {
    routing_elem* e = l;
    l = e->next;
    e->next = nullptr;
    e->ctb->ctb_flags &= ~CTB_WAIT_BIND;
    rcp_step(e, false);
  }
}

void cmd_send_stalled_to_RCP(rsrc_mgr_ctrl* rm) {
  routing_elem* l = rm_take_stalled(rm);
  while (l) {
    routing_elem* e = l;
    l = e->next;
    e->next = nullptr;
    e->ctb->ctb_flags &= ~CTB_STALLED;
    rcp_step(e, false);
  }
}

cmd_trkng_blk* cmdu_make_common_cmd(rsrc_class_ctrl* cls, cmd_trkng_blk* parent, std::uint32_t size, std::uint8_t** buf,
                                    std::uint16_t slot_code) {
  const std::uint8_t* locale = parent && parent->ctb_locale_info ? parent->ctb_locale_info : daemon_locale_info;
  std::uint32_t locale_len = parent && parent->ctb_locale_info ? parent->ctb_locale_info_len : daemon_locale_info_len;
  cmd_trkng_blk* c = alloc_ctb(1, locale, locale_len, parent ? parent->ctb_identity : nullptr,
                               parent ? parent->ctb_identity_len : 0, parent ? parent->ctb_flags & CTB_SCOPE_MASK : CTB_SCOPE_LOCAL);
  c->ctb_flags |= CTB_INTERNAL;
  if (parent) c->ctb_flags |= parent->ctb_flags & (CTB_SUBDIVIDED | CTB_GLOBALIZED);
  c->ctb_kind = 4;
  c->ctb_class = cls->def.class_id;
  c->ctb_version = 0x14;
  c->ctb_origin = -1;
  c->ctb_node = 0;
  c->ctb_rsp_pending = 1;
  c->ctb_slots[0].slot_pending = 1;
  c->ctb_slots[0].slot_cmd_code = slot_code;
  ctb_exec* x = exec_of(c);
  x->counts_set = true;
  if (parent) {
    x->parent_index = parent->ctb_index;
    x->parent_seq = parent->ctb_seq;
  }
  if (buf) *buf = mcp_get_next_cmd_buf(c, size, 1);
  class_state* cs = cstate(cls);
  if (cs->recovery & CR_IN_RECOVERY) {
    ++cs->recovery_cmds;
    c->ctb_flags |= CTB_RECOVERY;
  }
  return c;
}

namespace {

// A manager command with no target left: every answer it still owes is "not
// available" here (to the parent for a validation), and its counts end.
void answer_unsendable(cmd_trkng_blk* ctb) {
  std::string here = block_node_name(ctb);
  if (ctb->ctb_flags & CTB_VALIDATE) {
    if (cmd_trkng_blk* parent = parent_of(ctb)) {
      std::vector<std::uint8_t> ced = mcp_make_ced(block_locale(parent), 156, "s", block_node_name(parent).c_str());
      for (const kz_resource_handle_t& h : validate_cmd_handles(ctb)) {
        if (parent->ctb_rsp_pending <= 0) break;
        answer_slot(parent, 0, &h, 0x40014, ced, parent->ctb_rsp_pending == 1);
        --parent->ctb_rsp_pending;
        if (parent->ctb_slots[0].slot_pending > 0) --parent->ctb_slots[0].slot_pending;
      }
      free_block(parent);
    }
  } else {
    std::vector<std::uint8_t> ced = mcp_make_ced(block_locale(ctb), 156, "s", here.c_str());
    for (int s = 0; s < ctb->ctb_nslots; ++s)
      if (ctb->ctb_slots[s].slot_pending > 0) answer_slot(ctb, s, nullptr, 0x40014, ced, true);
  }
  for (int s = 0; s < ctb->ctb_nslots; ++s) ctb->ctb_slots[s].slot_pending = 0;
  ctb->ctb_rsp_pending = 0;
}

}  // namespace

void cmdu_complete_direct_cmd(cmd_trkng_blk* ctb, rsrc_class_ctrl* cls) {
  // The manager of the class's definition only names itself in the answers of
  // a class it does not serve here: it never bound the class on this node.
  rsrc_mgr_ctrl* rm = class_manager(cls);
  rm_conn* c = rm ? rm_state(rm) : nullptr;
  if (!cls->rm || !c || !(c->flags & RMC_CONNECTED) || (c->flags & RMC_DROPPING)) {
    if (ctb->ctb_flags & (CTB_INTERNAL | CTB_VALIDATE)) cmdu_rm_gone_irsp(ctb, rm, false);
    else cmdu_rm_gone_rsp(ctb, rm, false);
    return;
  }
  class_state* cs = cstate(cls);
  auto send_completion = [&] {
    if (!(cs->recovery & CR_COMPLETION_SENT) && cs->recovery_cmds == 0) {
      tav_queue_recov_cmplt_to_rm(rm, cls->def.class_id);
      cs->recovery = static_cast<std::uint16_t>((cs->recovery & ~CR_IN_RECOVERY) | CR_COMPLETION_SENT);
    }
  };
  send_completion();
  if (ctb->ctb_kind == 4) {
    xmit_cb* x = ctb->ctb_xcb;
    TAVD_ASSERT(x && x->used >= 2, ctb->ctb_index, 0, "a manager command without its buffers");
    std::vector<rmp::Target> targets;
    if (ctb->ctb_flags & CTB_CLASS) {
      targets.push_back({rmp::kTargetClass, 0, cls->def.class_id});
    } else {
      rhcl* list = local_list(ctb, false);
      std::vector<std::uint32_t> unbound;
      for (std::uint32_t i = list ? list->sent : 0; list && i < list->e.size(); ++i) {
        const rhcl_entry& en = list->e[i];
        if (en.flags & (RE_EXCLUDED | RE_DENIED)) continue;
        if (!(en.rh->flags & RH_BOUND)) {
          unbound.push_back(i);
          continue;
        }
        targets.push_back({rmp::kTargetResource, en.slot, rmp::tag_with_position(en.rh->tag, i)});
      }
      if (list) list->sent = static_cast<std::uint32_t>(list->e.size());
      // A resource its manager has not bound is no resource of the manager's:
      // its answers are given here.
      for (std::uint32_t i : unbound) {
        rhcl_entry& en = list->e[i];
        for (int s = en.slot; s < ctb->ctb_nslots; ++s) {
          bool final = count_answer(ctb, s);
          answer_slot(ctb, s, &en.rh->handle, kErrNotDefined, mcp_make_ced(block_locale(ctb), kMsgNotDefined, ""), final);
        }
        en.slot = ctb->ctb_nslots;
      }
    }
    if (targets.empty()) {
      // Nothing goes to the manager: what the block still owes would never
      // come, so it is answered here (not available on this node) and the
      // caller frees the block.
      tavd_trace(TRC_CMDPROC, 0, 4, "cmdproc: block %u has nothing to send\n", ctb->ctb_index);
      if (ctb->ctb_rsp_pending > 0) answer_unsendable(ctb);
      return;
    }
    std::uint32_t commands_end = 1 + ctb->ctb_nslots;
    if (x->used > commands_end) {
      xcb_slot& old = x->slots[commands_end];
      std::free(old.addr);
      old = xcb_slot{};
      x->used = commands_end;
    }
    if (x->used >= x->capacity) realloc_xcb(x, 1);
    std::uint32_t tlen = static_cast<std::uint32_t>(targets.size() * rmp::kTargetSize);
    xcb_slot& ts = x->slots[x->used++];
    ts.addr = static_cast<std::uint8_t*>(std::malloc(tlen));
    TAVD_ASSERT(ts.addr, tlen, 0, "target list");
    ts.size = ts.length = tlen;
    for (std::size_t i = 0; i < targets.size(); ++i) rmp::put_target(ts.addr + rmp::kTargetSize * i, targets[i], kHostOrder);
    std::uint32_t before = 0;
    for (std::uint32_t s = 0; s < commands_end; ++s) before += x->slots[s].length;
    std::uint8_t* h = x->slots[0].addr;
    store_u32(h, rmp::message_word(rmp::kCommandGroup, before + tlen), kHostOrder);
    store_u32(h + rmp::kGhBlockIndex, ctb->ctb_index, kHostOrder);
    store_u32(h + rmp::kGhBlockSeq, ctb->ctb_seq, kHostOrder);
    store_u32(h + rmp::kGhTargetCount, static_cast<std::uint32_t>(targets.size()), kHostOrder);
    store_u32(h + rmp::kGhTargetsOff, before, kHostOrder);
    x->total = before + tlen;
    x->sent = 0;
    x->first = 0;
    x->kind = XCB_RM_COMMAND;
    tav_queue_command_xcb(rm, x);
  } else {
    // A batch: one message per resource (or one for the class).
    ctb_exec* ex = exec_of(ctb);
    rhcl* list = local_list(ctb, false);
    std::vector<rmp::Bytes> messages;
    rmp::Bytes locale(daemon_locale_info, daemon_locale_info + daemon_locale_info_len);
    const std::uint32_t word = ctb->ctb_slots[0].slot_word;
    bool start = word == 1;
    auto command = [&](std::size_t i) {
      std::vector<rmp::MonitorItem> items;
      if (i < ex->batch.size()) items = ex->batch[i];
      if (word == kBatchEnablePattr || word == kBatchDisablePattr) {
        std::vector<std::int32_t> ids;
        for (const rmp::MonitorItem& m : items) ids.push_back(m.id);
        return rmp::make_pattr_notify(word == kBatchEnablePattr, ids);
      }
      if (start) return rmp::make_start_monitor(items);
      // A stop names attribute ids, as the start did: managers keep their
      // monitoring per attribute id and there is no token to name otherwise.
      std::vector<std::int32_t> ids;
      for (const rmp::MonitorItem& m : items) ids.push_back(m.id);
      return rmp::make_stop_monitor(ids);
    };
    if (ctb->ctb_flags & CTB_CLASS) {
      messages.push_back(rmp::make_single_command_group(ctb->ctb_index, ctb->ctb_seq, locale,
                                                        {rmp::kTargetClass, 0, cls->def.class_id}, command(0)));
    } else if (list) {
      for (std::uint32_t i = list->sent; i < list->e.size(); ++i) {
        const rhcl_entry& en = list->e[i];
        if (en.flags & (RE_EXCLUDED | RE_DENIED) || !(en.rh->flags & RH_BOUND)) {
          batch_entry_unsent(ctb, i);
          continue;
        }
        messages.push_back(rmp::make_single_command_group(
            ctb->ctb_index, ctb->ctb_seq, locale, {rmp::kTargetResource, 0, rmp::tag_with_position(en.rh->tag, i)},
            command(i)));
      }
      list->sent = static_cast<std::uint32_t>(list->e.size());
    }
    if (messages.empty()) return;
    if (ctb->ctb_xcb) free_xcb(ctb->ctb_xcb);
    ctb->ctb_xcb = nullptr;
    for (const rmp::Bytes& m : messages)
      std::memcpy(mcp_get_next_mcmd_buf(ctb, static_cast<std::uint32_t>(m.size()), static_cast<std::uint32_t>(messages.size())),
                  m.data(), m.size());
    xmit_cb* x = ctb->ctb_xcb;
    ctb->ctb_rsp_pending += static_cast<std::int32_t>(messages.size());
    ctb->ctb_slots[0].slot_pending += static_cast<std::int32_t>(messages.size());
    tav_queue_command_xcb(rm, x);
  }
  ctb->ctb_flags |= CTB_SENT_RM | CTB_RM_CMD;
  if (ctb->ctb_flags & CTB_RECOVERY) {
    ctb->ctb_flags &= ~CTB_RECOVERY;
    if (cs->recovery_cmds) --cs->recovery_cmds;
    send_completion();
  }
}

bool slot_final(const cmd_trkng_blk* ctb, int slot, int answers) {
  return ctb->ctb_slots[slot].slot_pending - answers <= 0 && !(ctb->ctb_flags & CTB_ENUMERATING);
}

void tavu_compl_rccp_rcp_rsp(int reason, cmd_trkng_blk* ctb, int slot, rhcl_entry* entry) {
  ctb_slot& s = ctb->ctb_slots[slot];
  --s.slot_pending;
  if (reason == 2) {
    s.slot_flags = static_cast<std::uint16_t>((s.slot_flags | SLOT_ERROR) & ~SLOT_PART);
  } else if (entry) {
    ++entry->received;
    entry->flags &= ~RE_PART;
  } else {
    s.slot_flags &= ~SLOT_PART;
  }
  if (--ctb->ctb_rsp_pending > 0) return;
  bool enumeration = ctb->ctb_flags & CTB_ENUM_CMD;
  ctb_exec* x = exec_if(ctb);
  std::uint32_t pi = x ? x->parent_index : 0xFFFFFFFF, ps = x ? x->parent_seq : 0;
  if (free_block(ctb) && enumeration) cmd_fetch_handles_complete(pi, ps);
}
