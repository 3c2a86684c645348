// The managers' notifications and the value updates they share with the
// responses.
#include <cstring>

#include "platform/catalog/catalog.h"
#include "platform/kz_cu/cu_error.h"
#include "proto/cdef/cdef_format.h"
#include "proto/cdef/mdef_reader.h"
#include "proto/rm_stream/rm_stream.h"
#include "proto/tav_client/error_detail.h"
#include "tavd/catalog/cat.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/core/counters.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/inst/inst.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/obsv/obsv.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/rmrsp/rmrsp.h"
#include "tavd/sched/sched.h"
#include "tavd/shm/shm.h"

namespace {

// A value a manager notifies is a variable observed outside shared memory:
// "State vars obsrv", beside the shared-memory samples' "Smem vars obsrv"
// (40, "PRM msgs to all", counts messages to the other daemons).
constexpr daemon_counter kValuesNotified = static_cast<daemon_counter>(37);

// Picks the types that do_dattr_obsv hands over to shared memory instead of storing from the first
// notification.
bool counter_or_quantity(const var_inst* v) {
  return v->var_type == kz::cdef::kCounter || v->var_type == kz::cdef::kQuantity;
}

// The class a manager's message names; it must be one this manager serves: a
// manager (which may run as another user) must not change the values or the
// resources of a class another manager serves.
rsrc_class_ctrl* managed_class(rsrc_mgr_ctrl* rm, std::uint16_t id) {
  // A class that doesn't exist and a class of another manager both give null, so callers answer
  // kRejUnknownClass for either.
  rsrc_class_ctrl* cls = cdbi_class(id);
  if (!cls || class_manager(cls) != rm) return nullptr;
  return cls;
}

// An empty list passes, so callers that need at least one handle must check for that themselves.
bool handles_of_class(const std::vector<kz_resource_handle_t>& hs, std::uint16_t class_id) {
  for (const kz_resource_handle_t& h : hs)
    if (handle_class_id(h) != class_id) return false;
  return true;
}

}  // namespace

// Returns 1, with the list untouched, if a handle belongs to another class. Otherwise returns 0
// after removing stale handles in place, so the caller must look at the list again: it may have
// become empty.
int check_filter_rh(std::vector<kz_resource_handle_t>* hs, const rsrc_class_ctrl* cls) {
  if (!handles_of_class(*hs, cls->def.class_id)) return 1;
  const cluster_domain& pd = cluster_domain_info[DOMAIN_PEER];
  bool global = (cls->def.props & (MC_RSRC_CLASS_MTYPE_GLOBALIZED | 0x80000000u)) != 0;
  // Without a global class, a node ID attribute and a peer domain table there is nothing to judge
  // staleness by, and the list stays whole.
  if (!global || cls->nodeids_attr_id < 0 || !(tavd_flags & TAVD_F_PEER_DOMAIN) || !pd.table) return 0;
  std::size_t before = hs->size();
  // Stale means that the handle carries a node ID which the peer domain's table doesn't know.
  // Handles without a node ID are kept.
  std::erase_if(*hs, [&](const kz_resource_handle_t& h) {
    return handle_has_node_id(h) && get_node_num_from_ID(&pd, handle_node_id(h)) == kNoNode;
  });
  if (std::size_t gone = before - hs->size())
    log_err(LOG_DEST_STDERR, TAVD_HERE, 137, static_cast<int>(cls->def.class_id), static_cast<int>(gone),
            "stale global/fixed RH");
  return 0;
}

namespace {

// The instance a value notification names (target check).
int target_instance(rsrc_mgr_ctrl* rm, const rmp::NotifyHeader& h, rsrc_inst** ri) {
  // Returns 0 with *ri set and non-null, or a reject code. Only class and resource targets have an
  // instance to update.
  if (h.target_kind != rmp::kTargetClass && h.target_kind != rmp::kTargetResource) return rmp::kRejTargetKind;
  rsrc_class_ctrl* cls = managed_class(rm, h.class_id());
  if (!cls) return rmp::kRejUnknownClass;
  if (h.target_kind == rmp::kTargetClass) {
    *ri = class_entry(cls)->inst;
    return *ri ? 0 : rmp::kRejNoInstance;
  }
  class_state* cs = cstate(cls);
  // A resource target is a tag made of a class and an index into the class's bound handles. An
  // index past the end is treated like an empty slot.
  std::uint32_t index = rmp::tag_index(h.target);
  rsrc_handle_cb* rh = index < cs->bound.size() ? cs->bound[index] : nullptr;
  if (!rh) return rmp::kRejNoInstance;
  // The slot being filled isn't enough: the handle's own tag must agree in both parts, or the
  // value would go to a different resource than the one named.
  if (rmp::tag_class(rh->tag) != h.class_id() || rmp::tag_index(rh->tag) != index) return rmp::kRejTagMismatch;
  *ri = rh->inst;
  return *ri ? 0 : rmp::kRejNoInstance;
}

// Pushes v at the head of a list linked through v->chain. The scan matters when one message names
// a variable twice: with B -> A queued, pushing A again would link A -> B -> A and the walk would
// never end. The link lives in the variable, so it can be on one such list at a time.
void chain_once(var_inst* v, var_inst** chain) {
  for (var_inst* c = *chain; c; c = c->chain)
    if (c == v) return;
  v->chain = *chain;
  *chain = v;
}

// Common body of the two attribute notifications: finds the instance, stores each entry, and
// gathers the variables that have predicates on one chain, which is evaluated once after the loop.
int attrs_modified(rsrc_mgr_ctrl* rm, const rmp::View& m, bool dynamic) {
  rmp::NotifyHeader h = rmp::read_notify_header(m);
  rsrc_inst* ri = nullptr;
  if (int rc = target_instance(rm, h, &ri)) return rc;
  std::vector<rmp::AttrEntry> entries;
  rmp::View area;
  if (!rmp::read_attrs_modified(m, &entries, &area)) return rmp::kRejEntryList;
  var_inst* chain = nullptr;
  int rc = 0;
  for (const rmp::AttrEntry& e : entries) {
    if (dynamic) {
      rc = do_dattr_obsv(ri, e.id, e.type, e.slot(), area, &chain);
    } else {
      // An attribute ID outside the cached table, or one with no entry there, is skipped without
      // an error.
      cached_pattr* c = e.id >= 0 && static_cast<std::size_t>(e.id) < ri->cached.size() ? ri->cached[static_cast<std::size_t>(e.id)] : nullptr;
      if (c) rc = do_pattr_update(c, e.type, e.slot(), area, &chain);
    }
    // With three entries of which the second is bad, the first stays stored, the third is never
    // looked at, and the second's code is returned.
    if (rc) break;
  }
  // What was stored before a bad entry stays, and is evaluated.
  if (chain) evgen_eval(chain, -1, 0);
  return rc;
}

int tavnot_pattr_mod(rsrc_mgr_ctrl* rm, const rmp::View& m) { return attrs_modified(rm, m, false); }
int tavnot_dattr_mod(rsrc_mgr_ctrl* rm, const rmp::View& m) { return attrs_modified(rm, m, true); }

// The manager reports itself ready, with or without a shared memory segment of its own.
int tavnot_shmseg_id(rsrc_mgr_ctrl* rm, const rmp::View& m) {
  rmp::NotifyHeader h = rmp::read_notify_header(m);
  if (h.target_kind != rmp::kTargetNone) return rmp::kRejTargetKind;
  std::uint32_t id = m.u32(20);
  rm_conn* c = rm_state(rm);
  // Readiness is recorded and sending is queued before the segment is examined, so they hold even
  // when the result is kDropSegment.
  c->flags |= RMC_READY;
  rm_queue_for_send(rm);
  tavd_trace(TRC_RMCTRL, 0, 30, "rmctrl: %s ready (segment %d)\n", rm->rm_name.c_str(), static_cast<int>(id));
  if (id != rmp::kNone) {
    // The ID is passed on as an int. Anything above 0x7FFFFFFF would turn negative, and -1 is the
    // argument used below when no segment was named.
    if (id > 0x7FFFFFFF) return rmp::kDropSegment;
    return shm_get_shm_seg(rm, static_cast<int>(id)) == 0 ? 0 : rmp::kDropSegment;
  }
  // No segment was named: one is obtained only for a manager with RMC_COUNTERS, and its ID is then
  // sent to that manager.
  if (!(c->flags & RMC_COUNTERS)) return 0;
  if (shm_get_shm_seg(rm, -1) != 0) return rmp::kDropSegment;
  if (seg_ctrl* s = shm_seg_of(rm)) tav_queue_shmseg_ID_to_rm(rm, s->id);
  return 0;
}

int tavnot_rsrcs_undef(rsrc_mgr_ctrl* rm, const rmp::View& m) {
  rmp::NotifyHeader h = rmp::read_notify_header(m);
  if (h.target_kind != rmp::kTargetClass) return rmp::kRejTargetKind;
  rsrc_class_ctrl* cls = managed_class(rm, h.class_id());
  if (!cls) return rmp::kRejUnknownClass;
  std::vector<kz_resource_handle_t> hs;
  if (!rmp::read_rsrcs_undefined(m, &hs)) return rmp::kRejEntryList;
  // The whole list is checked before anything is changed, so one foreign handle rejects the
  // message with no side effects.
  if (!handles_of_class(hs, cls->def.class_id)) return rmp::kRejForeignHandle;
  // Both are given the full list, including handles that rh_find doesn't know and those the loop
  // below may not reach.
  cmdu_undefine_not(cls, hs);
  sami_undefine_not(cls, hs);
  int marked = 0;
  int rc = 0;
  for (const kz_resource_handle_t& hd : hs) {
    rsrc_handle_cb* rh = rh_find(cls, hd);
    if (!rh) continue;
    // A handle listed twice in the same message also ends here, since the first pass has set the
    // flag. Handles before it stay marked, and the wakeup after the loop still happens for them.
    if (rh->flags & RH_UNDEFINED) {
      rc = rmp::kRejUndefinedTwice;
      break;
    }
    rh->flags |= RH_UNDEFINED;
    // A refused handle only gets RH_UNDEFINED; it isn't made stale or queued again.
    if (!(rh->flags & RH_REFUSED)) {
      rh->flags |= RH_STALE;
      if (rh->inst) marked += inst_mark_var_insts(rh->inst, 0, false);
      enqueue_ng_rh(cls, rh);
    }
  }
  // One wakeup serves the whole class however many variables were marked, and none is needed when
  // one is already pending.
  if (marked && !cstate(cls)->wakeup_pending)
    sched_wakeup(reinterpret_cast<std::uintptr_t>(cls), static_cast<std::uintptr_t>(-1), 0);
  return rc;
}

int tavnot_match_set_change(rsrc_mgr_ctrl* rm, const rmp::View& m) {
  rmp::NotifyHeader h = rmp::read_notify_header(m);
  if (h.target_kind != rmp::kTargetClass) return rmp::kRejTargetKind;
  rsrc_class_ctrl* cls = managed_class(rm, h.class_id());
  if (!cls) return rmp::kRejUnknownClass;
  kz_resource_handle_t hd{};
  std::vector<rmp::MatchSetEntry> entries;
  if (!rmp::read_match_set_change(m, &hd, &entries)) return rmp::kRejEntryList;
  // The single handle is put in a list to reuse check_filter_rh; an empty list afterwards means
  // the handle is stale.
  std::vector<kz_resource_handle_t> one{hd};
  if (check_filter_rh(&one, cls)) return rmp::kRejForeignHandle;
  // A stale handle is delivered only with the changes that remove resources;
  // another node of the domain's handle is a resource of the match set.
  bool deliver = !one.empty();
  for (const rmp::MatchSetEntry& e : entries) {
    std::uint32_t kind;
    // Translates the manager's change code into the kind sami_match_rsp takes, for example 3 into
    // 10. An unknown code rejects the message, but entries before it have already been delivered.
    switch (e.change) {
      case 0: kind = 5; break;
      case 1: kind = 2; break;
      case 2: kind = 3; break;
      case 3: kind = 10; break;
      default: return rmp::kRejChangeKind;
    }
    if (e.change == 0 || e.change == 3) deliver = true;
    // The handle is taken from hd, because the filter may have emptied the list.
    if (deliver) sami_match_rsp(e.id, e.seq, {hd}, kind, 0, 0);
  }
  return 0;
}

// Past the target check the result is kDropSegmentFull and never 0, even though the size update
// has been made.
int tavnot_shmseg_exhausted(rsrc_mgr_ctrl* rm, const rmp::View& m) {
  if (rmp::read_notify_header(m).target_kind != rmp::kTargetNone) return rmp::kRejTargetKind;
  shm_update_seg_size(rm);
  return rmp::kDropSegmentFull;
}

int tavnot_rsrc_moved(rsrc_mgr_ctrl* rm, const rmp::View& m) {
  rmp::NotifyHeader h = rmp::read_notify_header(m);
  if (h.target_kind != rmp::kTargetClass) return rmp::kRejTargetKind;
  rsrc_class_ctrl* cls = managed_class(rm, h.class_id());
  if (!cls) return rmp::kRejUnknownClass;
  kz_resource_handle_t hd{};
  std::uint64_t node_id = 0;
  if (!rmp::read_rsrc_moved(m, &hd, &node_id)) return rmp::kRejEntryList;
  if (handle_class_id(hd) != cls->def.class_id) return rmp::kRejForeignHandle;
  // Resources of a subdivided class can't be redirected, so the move is refused before any lookup.
  if (cls->def.props & MC_RSRC_CLASS_MTYPE_SUBDIVIDED) return rmp::kRejMovedSubdivided;
  // This node's own ID is mapped to kNoNode, so a move to the local node is rejected just like a
  // move to a node the peer domain doesn't know.
  std::uint16_t node = node_id == node_ID ? kNoNode : get_node_num_from_ID(&cluster_domain_info[DOMAIN_PEER], node_id);
  if (node == kNoNode) return rmp::kRejBadNode;
  rsrc_handle_cb* rh = rh_find(cls, hd);
  // A move of a resource without a usable handle or instance is no error: it is traced and
  // accepted.
  if (!rh || rh->flags >= 0x4000 || !rh->inst) {
    tavd_trace(TRC_RMCTRL, 0, 31, "rmctrl: %s moved a resource the daemon does not watch\n", rm->rm_name.c_str());
    return 0;
  }
  rsrc_inst* ri = rh->inst;
  // The new node and the flag are set on the instance before reg_redirect is called for its
  // variables.
  ri->redirect_node = node;
  ri->flags |= RI_REDIRECTED;
  var_inst* chain = nullptr;
  // Both tables are walked, cached attributes and then variables, and only variables with
  // predicates are taken. chain_once keeps a variable found through both from being linked twice.
  for (cached_pattr* c : ri->cached)
    if (c && c->var && c->var->preds) chain_once(c->var, &chain);
  for (var_inst* v : ri->vars)
    if (v && v->preds) chain_once(v, &chain);
  if (chain) reg_redirect(chain, nullptr, 0);
  return 0;
}

int tavnot_tav_message(rsrc_mgr_ctrl* rm, const rmp::View& m) {
  if (rmp::read_notify_header(m).target_kind != rmp::kTargetManager) return rmp::kRejTargetKind;
  rmp::TavMessage t;
  if (!rmp::read_tav_message(m, &t)) return rmp::kRejEntryList;
  // A domain counts as configured when it has a node table. Questions about one without a table
  // get no answer, yet the message is still accepted, as are unknown message types.
  auto configured = [](int d) { return cluster_domain_info[d].table != nullptr; };
  switch (t.type) {
    case rmp::kMsgAskIpStatus:
      if (configured(DOMAIN_MGMT)) tav_send_ip_status(kNoNode, nullptr, rm);
      break;
    case rmp::kMsgAskPeerNodeStatus:
      if (configured(DOMAIN_PEER)) tav_send_node_status(DOMAIN_PEER, kNoNode, rm);
      break;
    // The message names don't match the domain names one to one: this question is answered from
    // DOMAIN_MGMT, and the next one from DOMAIN_MANAGED.
    case rmp::kMsgAskManagedNodeStatus:
      if (configured(DOMAIN_MGMT)) tav_send_node_status(DOMAIN_MGMT, kNoNode, rm);
      break;
    case rmp::kMsgAskMcpNodeStatus:
      if (configured(DOMAIN_MANAGED)) tav_send_node_status(DOMAIN_MANAGED, kNoNode, rm);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

// Decodes into locals first and touches v only when that succeeds, so on false both the current
// and the previous value are intact. State flags and chaining are left to the caller.
bool update_attr_value(var_inst* v, std::uint32_t type, rmp::Slot slot, const rmp::View& area) {
  std::vector<std::uint8_t> buf;
  std::uint64_t bits = 0;
  // With no type there is no value to read; 1 is stored and the slot is ignored.
  if (type == KZ_NONE) {
    bits = 1;
  } else if (type_is_pointer_value(type)) {
    if (!rmp::value_buffer(area, type, slot, &buf, &bits)) return false;
  } else if (rmp::type_is_32bit(type)) {
    // Only the low half of the slot counts for 32-bit types: 0xFFFFFFFF00000005 is stored as 5.
    bits = slot.bits & 0xFFFFFFFFu;
  } else {
    bits = slot.bits;
  }
  // The current value must move to previous before it is overwritten: with previous 5 and current
  // 7, a new 9 leaves 7 and 9. The swaps move the buffers along without copying, and the oldest
  // one ends up in buf and is freed on return.
  v->prev = v->cur;
  v->prev_buf.swap(v->cur_buf);
  v->cur = bits;
  v->cur_buf.swap(buf);
  return true;
}

// Stores a persistent attribute in the cache and in its variable, if it has one. The type must
// match even when the attribute isn't cached; after that, an uncached one is accepted and ignored.
int do_pattr_update(cached_pattr* c, std::uint32_t type, rmp::Slot slot, const rmp::View& area, var_inst** chain) {
  if (type != c->type) return rmp::kRejValue;
  if (!(c->flags & CPA_CACHED)) return 0;
  std::vector<std::uint8_t> buf;
  std::uint64_t bits = 0;
  if (type_is_pointer_value(type)) {
    if (!rmp::value_buffer(area, type, slot, &buf, &bits)) return rmp::kRejValue;
  } else {
    bits = rmp::type_is_32bit(type) ? slot.bits & 0xFFFFFFFFu : slot.bits;
  }
  // Same shift as in update_attr_value, except that the buffer is copied, because the cache entry
  // below takes over buf itself.
  if (var_inst* v = c->var) {
    v->prev = v->cur;
    v->prev_buf.swap(v->cur_buf);
    v->cur = bits;
    v->cur_buf = buf;
    v->state &= ~VAR_NO_VALUE;
    if (v->preds) chain_once(v, chain);
  }
  c->bits = bits;
  c->buf.swap(buf);
  return 0;
}

// Stores one notified dynamic attribute. Zero means accepted, not necessarily stored: unknown IDs
// and variables that aren't started are passed over silently.
int do_dattr_obsv(rsrc_inst* ri, std::int32_t id, std::uint32_t type, rmp::Slot slot, const rmp::View& area,
                  var_inst** chain) {
  var_inst* v = id >= 0 && static_cast<std::size_t>(id) < ri->vars.size() ? ri->vars[static_cast<std::size_t>(id)] : nullptr;
  if (!v) return 0;
  std::uint32_t want = v->data_type;
  // A quantum carries no value: the managers' class tables give it type none
  // (the class compiler writes it so), whatever type the class definition
  // names, and their notifications of it come with that type.
  if (type != want && !(type == KZ_NONE && v->var_type == kz::cdef::kQuantum)) return rmp::kRejValue;
  if (!(v->state & (VAR_STARTED_R | VAR_STARTED_Q))) return 0;
  // The first notification of a counter or quantity only ends the no-data state: its value isn't
  // stored, and a tagged variable not yet on an observation list is added for shared memory
  // sampling. Later notifications, and the first one of other types, go on to be stored.
  if (v->state & VAR_NO_DATA) {
    v->state &= ~VAR_NO_DATA;
    if (counter_or_quantity(v)) {
      if (v->shm_tagged && !v->obsv_list) rvo_add_shm_var(v);
      return 0;
    }
  }
  if (!update_attr_value(v, type, slot, area)) return rmp::kRejValue;
  count(kValuesNotified);
  // The first stored value marks the variable ready in its instance and wakes whoever waits on the
  // instance; later values skip this.
  if (v->state & VAR_NO_VALUE) {
    v->state &= ~VAR_NO_VALUE;
    ri->set_ready(id);
    if (ri->anchor.waiters) sched_wakeup_ri(&ri->anchor, 0);
  }
  if (v->preds) chain_once(v, chain);
  return 0;
}

// Turns a manager's error into an encoded detail: message text from the catalog or the default,
// filled in with the arguments, followed by the arguments themselves.
std::vector<std::uint8_t> manager_ced(const cmd_trkng_blk* ctb, const rmp::ErrorArea& e) {
  std::vector<cu_error_arg_t> args;
  std::vector<std::string> texts;
  // The reserve is required, not a speedup: args keeps pointers into these strings, and growing
  // the vector could move them and leave the pointers dangling.
  texts.reserve(e.args.size());
  for (const rmp::ErrorArgOut& a : e.args) {
    cu_error_arg_t x{};
    if (a.kind == 5) {
      texts.push_back(a.text);
      x.cu_arg_type = CU_ERROR_ARG_CHAR_STR;
      x.cu_arg_value.cu_arg_char_str = texts.back().data();
    } else if (a.kind == 0) {
      x.cu_arg_type = CU_ERROR_ARG_INT;
      x.cu_arg_value.cu_arg_int = static_cast<std::int32_t>(a.value);
    } else {
      x.cu_arg_type = CU_ERROR_ARG_LONG_LONG;
      x.cu_arg_value.cu_arg_long_long = static_cast<long long>(a.value);
    }
    args.push_back(x);
  }
  std::string format = e.dflt;
  // The catalog is named by the manager: only a plain file name is looked up.
  if (!e.catalog.empty() && kz::cdef::safe_name(e.catalog)) {
    kz_catd_t cd = cat_open_loc_cat(block_locale(ctb), e.catalog.c_str());
    if (cd != KZ_CATD_NONE) {
      const char* t = kz_catgets(cd, static_cast<int>(e.set), static_cast<int>(e.number), e.dflt.c_str());
      // Copied before the catalog is closed, since the returned text may belong to it.
      if (t) format = t;
      kz_catclose(cd);
    }
  }
  tavp::ErrorDetail d;
  char* text = nullptr;
  // On success the text is allocated by the formatter and must be released after copying. If
  // formatting fails, the message is the unformatted template.
  if (cu_fmt_errmsg_1(format.c_str(), args.data(), static_cast<unsigned>(args.size()), &text) == 0 && text) {
    d.message = text;
    cu_rel_errmsg_1(text);
  } else {
    d.message = format;
  }
  // The encoded list is cut at kCedMaxArgs, while the text above was formatted with all arguments.
  for (std::size_t i = 0; i < e.args.size() && i < tavp::kCedMaxArgs; ++i) {
    tavp::ErrorArg a;
    a.kind = e.args[i].kind;
    a.value = e.args[i].value;
    a.text = e.args[i].text;
    d.args.push_back(std::move(a));
  }
  return tavp::encode_ced(d, kHostOrder);
}

// The handlers are local to this file, so this registration is the only way they are reached. They
// share one signature and return 0 or one of the rmp reject or drop codes.
void register_notification_handlers() {
  rm_set_notification_handler(rmp::kNotShmSegReady, tavnot_shmseg_id);
  rm_set_notification_handler(rmp::kNotRsrcsUndefined, tavnot_rsrcs_undef);
  rm_set_notification_handler(rmp::kNotPattrModified, tavnot_pattr_mod);
  rm_set_notification_handler(rmp::kNotDattrModified, tavnot_dattr_mod);
  rm_set_notification_handler(rmp::kNotMatchSetChange, tavnot_match_set_change);
  rm_set_notification_handler(rmp::kNotShmSegExhausted, tavnot_shmseg_exhausted);
  rm_set_notification_handler(rmp::kNotRsrcMoved, tavnot_rsrc_moved);
  rm_set_notification_handler(rmp::kNotMessageToTav, tavnot_tav_message);
}
