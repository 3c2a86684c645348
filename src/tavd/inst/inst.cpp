/*
 * Tracks, in flag bits, what is monitored and cached for each resource and what a manager still
 * has to answer. A request records which user wants a variable and tells the caller whether to
 * send a command, wait for one already out or do nothing; the matching completion takes the answer
 * and returns 1 when an opposite request came in meanwhile and is now due. The bits for commands
 * under way are tested and cleared here but not set, so whoever sends a command must set them.
 * Attribute caching follows the same pattern with use counts, but passes its commands to a hook
 * itself. The loss of a manager marks everything unusable and wakes waiters, and its return asks
 * again for what is still in use.
 */
#include "tavd/inst/inst.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "proto/cdef/cdef_format.h"
#include "proto/rm_stream/rm_stream.h"
#include "tavd/cdef/cdb.h"
#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"
#include "tavd/obsv/obsv.h"
#include "tavd/qdef/value_area.h"
#include "tavd/rst/rst.h"
#include "tavd/sched/sched.h"

// Each hook is tested before its call, so with none set the states still change but no command
// goes out and nothing is evaluated.
inst_hooks_t inst_hooks;

namespace {

// Any of these bits means that at least one of the two users, 'r' or 'q', still wants the variable
// or has it running.
constexpr std::uint16_t kStartedOrPending = VAR_STARTED_R | VAR_STARTED_Q | VAR_PENDING_R | VAR_PENDING_Q;
// Cleared as one when a start or stop fails or the manager is lost. While any of them is set,
// inst_free_rsrc_inst keeps the variable.
constexpr std::uint16_t kMonitoringBits = 0x07F0;  // 0x10 to 0x400

bool gone(const rsrc_handle_cb* e) { return e->flags & RH_GONE; }
bool counter_or_quantity(const var_inst* v) { return v->var_type == kz::cdef::kCounter || v->var_type == kz::cdef::kQuantity; }

// The persistent and dynamic kinds of one resource share one instance: 'D' and 'P' give 'D',
// everything else gives 'd'.
char inst_kind(char kind) { return kind == 'D' || kind == 'P' ? 'D' : 'd'; }

// Only ever grows. The anchor holds a raw pointer into ready_map, which a resize may move, so
// pointer and size are set anew each time. For n = 33 the map needs (33 + 31) / 32 = 2 words,
// which is 8 bytes.
void grow_vars(rsrc_inst* ri, std::size_t n) {
  if (n > ri->vars.size()) ri->vars.resize(n, nullptr);
  std::size_t words = (ri->vars.size() + 31) / 32;
  if (words > ri->ready_map.size()) ri->ready_map.resize(words, 0);
  ri->anchor.ready_map = ri->ready_map.data();
  ri->anchor.ready_map_bytes = static_cast<std::uint32_t>(ri->ready_map.size() * 4);
}

// A lost manager takes precedence over a missing resource, and an undefined attribute adds its own
// bit to either. "No value yet" is used only when nothing else applies, so it is never mixed with
// an error at creation.
std::uint16_t initial_state(const rsrc_inst* ri, bool dummy) {
  std::uint16_t s = 0;
  if (ri->entry->flags & RH_RM_UNAVAILABLE) s = VAR_RM_GONE;
  else if (gone(ri->entry)) s = VAR_RSRC_ERROR;
  if (dummy) s |= VAR_NOT_SUPPORTED;
  return s ? s : static_cast<std::uint16_t>(VAR_NO_VALUE);
}

// An attribute's name in the traces; one the class does not define by its id.
std::string attr_label(const std::string* name, std::int32_t id) {
  if (name) return *name;
  char b[48];
  std::snprintf(b, sizeof b, "locally_undefined_attribute(%d)", id);
  return b;
}

std::string handle_text(const kz_resource_handle_t& h) {
  char b[64];
  std::snprintf(b, sizeof b, "%04x.%04x.%08x.%08x.%08x.%08x", h.header, h.location, h.id1, h.id2, h.id3, h.id4);
  return b;
}

void trace(const var_inst* v, char user, const char* what) {
  if (!traced(TRC_INSTS)) return;
  // A variable with a placeholder definition has no name of its own here, so the trace shows its
  // id instead.
  const std::string* name = v->dattr && v->dattr != dummy_dattr()   ? &v->dattr->name
                            : v->pattr && v->pattr != dummy_pattr() ? &v->pattr->name
                                                                    : nullptr;
  tavd_trace(TRC_INSTS, 0, 1, "insts: %s %s.%s(%c%d) user %c handle %s var %p state 0x%04x\n", what,
             v->inst->cls->def.name.c_str(), attr_label(name, v->attr_id).c_str(), v->kind, v->attr_id,
             user ? user : '-', handle_text(v->inst->entry->handle).c_str(), static_cast<const void*>(v), v->state);
}

void trace_cached(const rsrc_inst* ri, const cached_pattr* c, const char* what) {
  if (!traced(TRC_INSTS)) return;
  tavd_trace(TRC_INSTS, 0, 4, "insts: %s %s.%s(p%d) handle %s cached %p flags 0x%02x uses %u\n", what,
             ri->cls->def.name.c_str(), attr_label(c->def ? &c->def->name : nullptr, c->id).c_str(), c->id,
             handle_text(ri->entry->handle).c_str(), static_cast<const void*>(c), c->flags, c->uses);
}

// Chains a variable for evaluation once.
void chain_for_eval(var_inst* v, var_inst** chain) {
  // The list runs through the variable's own chain field, so linking one a second time would close
  // the list into a loop.
  for (var_inst* c = *chain; c; c = c->chain)
    if (c == v) return;
  v->chain = *chain;
  *chain = v;
}

}  // namespace

void trace_var_inst(const var_inst* v, char user, int) { trace(v, user, "var"); }
void trace_cached_pattr(const rsrc_inst* ri, const cached_pattr* c, int) { trace_cached(ri, c, "cached attribute"); }

// Scalars end up in bits and pointer types in buf; the other output is left zero or empty.
void initial_value(const kz::cdef::Value& v, std::uint32_t type, std::vector<std::uint8_t>* buf, std::uint64_t* bits) {
  buf->clear();
  *bits = 0;
  if (!type_is_pointer_value(type)) {
    *bits = v.bits;
    // Only the low half counts for a 32-bit type: 0xFFFFFFFFFFFFFFFF becomes 0xFFFFFFFF, so stray
    // upper bits cannot make equal values differ.
    if (type == KZ_INT32 || type == KZ_UINT32 || type == KZ_FLOAT32) *bits &= 0xFFFFFFFFu;
    return;
  }
  // A pointer type without an initial value leaves the buffer empty, with no placeholder put in.
  if (!v.present) return;
  value_area a;
  std::uint8_t slot[8];
  a.put(v, type, slot);
  *buf = a.bytes();
  // A value that is present but packs to no bytes gets the empty form of its type.
  if (buf->empty()) *buf = empty_value_buffer(type);
}

// The well-formed "nothing" of each pointer type, at least one byte long: a lone terminator for a
// string, four zero bytes for binary data, all ones for a resource handle.
std::vector<std::uint8_t> empty_value_buffer(std::uint32_t type) {
  switch (type) {
    case KZ_CHAR_PTR: return {0};
    case KZ_BINARY_PTR:
    case KZ_SBS_PTR: return std::vector<std::uint8_t>(4, 0);
    case KZ_RSRC_HANDLE_PTR: return std::vector<std::uint8_t>(20, 0xFF);
    default: return std::vector<std::uint8_t>(8, 0);  // arrays and structured data: no elements
  }
}

// The kind matters only when the instance is created; an existing one is returned whatever kind is
// asked for.
rsrc_inst* inst_get_rsrc_inst(rsrc_class_ctrl* cls, char kind, rsrc_handle_cb* entry) {
  if (entry->inst) return entry->inst;
  return new_rsrc_inst(cls, entry, inst_kind(kind));
}

// Finds or creates the variable, so the result is never null. Persistent kinds are passed on and
// need their cache record to exist already; a dynamic index beyond the class's table gets a
// placeholder definition instead of failing.
var_inst* inst_find_var_inst(rsrc_class_ctrl* cls, std::int32_t index, char kind, rsrc_handle_cb* entry) {
  if (kind == 'p' || kind == 'P') return inst_find_cpa_var_inst(cls, index, kind, entry);
  TAVD_ASSERT(index >= 0, index, 0, "a negative dynamic attribute index");
  rsrc_inst* ri = inst_get_rsrc_inst(cls, kind, entry);
  // Growing must come before the slot reference below is taken, because a resize would leave that
  // reference dangling.
  if (static_cast<std::size_t>(index) >= ri->vars.size()) grow_vars(ri, static_cast<std::size_t>(index) + 1);
  var_inst*& v = ri->vars[static_cast<std::size_t>(index)];
  if (v) return v;
  const auto& table = dattrs_of(cls, ri->kind);
  bool dummy = static_cast<std::size_t>(index) >= table.size();
  v = new_var_inst(ri, ri->kind);
  v->dattr = dummy ? dummy_dattr() : &table[static_cast<std::size_t>(index)];
  v->attr_id = index;
  v->data_type = v->dattr->data_type;
  v->var_type = dummy ? kz::cdef::kQuantum : v->dattr->var_type;
  v->state = initial_state(ri, dummy);
  // No value will ever arrive for an undefined attribute, so it counts as ready at once and a
  // query does not wait for it.
  if (dummy) ri->set_ready(index);
  if (!dummy) initial_value(v->dattr->init, v->data_type, &v->cur_buf, &v->cur);
  // The previous value starts out equal to the current one, so the first comparison of the two
  // shows no change.
  v->prev = v->cur;
  v->prev_buf = v->cur_buf;
  trace(v, 0, "created");
  return v;
}

// The record must have been made by inst_request_pattr_caching before. The variable starts with
// the record's current value, and the two point at each other so that later caching answers can
// update its state.
var_inst* inst_find_cpa_var_inst(rsrc_class_ctrl* cls, std::int32_t id, char kind, rsrc_handle_cb* entry) {
  rsrc_inst* ri = entry->inst;
  TAVD_ASSERT(ri && id >= 0 && static_cast<std::size_t>(id) < ri->cached.size() && ri->cached[static_cast<std::size_t>(id)],
              id, 0, "a cached attribute's variable without its record");
  cached_pattr* c = ri->cached[static_cast<std::size_t>(id)];
  if (c->var) return c->var;
  var_inst* v = new_var_inst(ri, kind);
  v->pattr = c->def ? c->def : dummy_pattr();
  v->attr_id = id;
  v->data_type = c->type;
  v->var_type = kz::cdef::kState;
  v->cpa = c;
  v->cur = c->bits;
  v->cur_buf = c->buf;
  v->prev_buf = type_is_pointer_value(c->type) ? empty_value_buffer(c->type) : std::vector<std::uint8_t>{};
  std::uint16_t s = initial_state(ri, !c->def || (c->flags & CPA_NOT_SUPPORTED));
  // A cached attribute already has its value, so the variable can be used straight away; an error
  // or "not supported" state stays.
  if (s == VAR_NO_VALUE && (c->flags & CPA_CACHED)) s = 0;
  v->state = s;
  c->var = v;
  (void)cls;
  return v;
}

// Returns 2 when the caller must send a start, 1 when an answer is awaited and 0 when there is
// nothing to wait for. A first 'r' request on an idle variable gives 2; a 'q' request before the
// answer gives 1, and one after a successful answer gives 0.
int inst_request_monitor_var(var_inst* v, char user) {
  TAVD_ASSERT(!(v->inst->flags & RI_REDIRECTED), v->attr_id, 0, "monitoring of a redirected instance");
  std::uint16_t started = user == 'r' ? VAR_STARTED_R : VAR_STARTED_Q;
  std::uint16_t pending = user == 'r' ? VAR_PENDING_R : VAR_PENDING_Q;
  int rc;
  // An unusable variable takes no user bit; the caller goes by its error state.
  if (v->state & (VAR_NOT_SUPPORTED | VAR_RSRC_ERROR | VAR_RM_GONE)) {
    rc = 0;
  } else if (v->state & (VAR_STARTED_R | VAR_STARTED_Q)) {
    v->state |= started;
    rc = 0;
  } else if (v->state & (VAR_PENDING_R | VAR_PENDING_Q)) {
    v->state |= pending;
    rc = 1;
  } else {
    v->state |= pending;
    // A new start overrides a stop that has not been sent. If the first start is still out, its
    // answer then serves this request as well.
    v->state &= ~VAR_STOP_PENDING;
    // With a command still out nothing may be sent yet. If it is a stop,
    // inst_complete_stop_monitor_var sees the pending bit and reports the start as due.
    rc = (v->state & (VAR_START_OUT | VAR_STOP_OUT)) ? 1 : 2;
  }
  trace(v, user, rc == 2 ? "start" : "start-request");
  return rc;
}

// Returns 1 when the caller must now send a stop, else 0. A nonzero delivery takes the start as
// successful whatever the error says, and delivery 2 also notes that no data comes with it.
int inst_complete_monitor_var(var_inst* v, std::uint32_t shm_offset, std::uint32_t error, int delivery) {
  if (error == 0 || delivery) {
    // Started here: an earlier failed start (another node named) is over.
    v->state &= ~(VAR_START_OUT | VAR_MON_FAILED | VAR_ELSEWHERE);
    // All users withdrew while the start was out. Nothing is registered for shared memory, and the
    // stop bit stays for the stop that follows.
    if (v->state & VAR_STOP_PENDING) {
      trace(v, 0, "started, stop due");
      return 1;
    }
    if (delivery == 2) v->state |= VAR_NO_DATA;
    // Counters and quantities are read from shared memory at the given offset. A variable without
    // data, or already on an observation list, is not added again.
    if (counter_or_quantity(v)) {
      v->shm_offset = shm_offset;
      v->shm_tagged = true;
      if (!(v->state & VAR_NO_DATA) && !v->obsv_list) rvo_add_shm_var(v);
    }
    if (v->state & VAR_PENDING_R) v->state = static_cast<std::uint16_t>((v->state & ~VAR_PENDING_R) | VAR_STARTED_R);
    if (v->state & VAR_PENDING_Q) v->state = static_cast<std::uint16_t>((v->state & ~VAR_PENDING_Q) | VAR_STARTED_Q);
    TAVD_ASSERT(v->state & (VAR_STARTED_R | VAR_STARTED_Q), v->attr_id, v->state, "a started variable without a user");
    trace(v, 0, "started");
    return 0;
  }
  // Whoever answers sets it anew (elsewhere only for the other node's answer).
  v->state &= ~(kMonitoringBits | VAR_ELSEWHERE);
  switch (error) {
    case rmp::kErrNotSupported: v->state |= VAR_NOT_SUPPORTED; break;
    // The manager does not know the resource, so the whole entry is marked stale and not just this
    // variable.
    case rmp::kErrNotMonitored:
      v->state |= VAR_RSRC_ERROR;
      v->inst->entry->flags |= RH_STALE;
      break;
    case rmp::kErrOnOtherNode: v->state |= VAR_MON_FAILED; break;
    default:
      // Outside input: an error the protocol does not allow counts as a failed start.
      tavd_trace(TRC_INSTS, 0, 2, "insts: start of %s(%d) answered with error 0x%x\n",
                 v->inst->cls->def.name.c_str(), v->attr_id, error);
      v->state |= VAR_MON_FAILED;
      break;
  }
  // No value will come: a query waiting for it must not wait on.
  v->inst->set_ready(v->attr_id);
  trace(v, 0, "start-failed");
  return 0;
}

// Takes the success path with the offset already held, turning pending users into started ones
// without an answer from a manager. A stop found due is not reported to the caller.
void inst_change_pend_to_started(var_inst* v) { inst_complete_monitor_var(v, v->shm_offset, 0, 0); }

// Withdraws one user and returns 2 when the caller must send a stop, 1 when the stop has to wait
// for a command still out, else 0.
int inst_request_stop_monitor_var(var_inst* v, char user) {
  if (v->state & (VAR_MON_FAILED | VAR_NOT_SUPPORTED | VAR_RM_GONE)) {
    trace(v, user, "stop-request, not monitored");
    return 0;
  }
  std::uint16_t mine = user == 'r' ? (VAR_STARTED_R | VAR_PENDING_R) : (VAR_STARTED_Q | VAR_PENDING_Q);
  std::uint16_t had = v->state & mine;
  v->state &= ~mine;
  // The other user still needs the variable. With both started, a stop by 'q' removes only its own
  // bit and leaves value and monitoring alone.
  if (v->state & kStartedOrPending) return 0;
  if ((had & (VAR_STARTED_R | VAR_STARTED_Q)) && counter_or_quantity(v)) {
    v->shm_tagged = false;
    if (!(v->state & VAR_NO_DATA)) rvo_del_shm_var(v);
  }
  // The old value is no longer kept up, so it is dropped and the ready bit cleared; a later query
  // then waits for a new one. After a resource error the bit stays set, since no value would come.
  if (!(v->state & VAR_RSRC_ERROR)) {
    v->state &= ~VAR_NO_DATA;
    v->state |= VAR_NO_VALUE;
    v->inst->clear_ready(v->attr_id);
  }
  // After a resource error a stop is worth sending only if this user had started or requested the
  // variable.
  if (!(v->state & VAR_RSRC_ERROR) || had) {
    v->state |= VAR_STOP_PENDING;
    int rc = (v->state & (VAR_START_OUT | VAR_STOP_OUT)) ? 1 : 2;
    trace(v, user, rc == 2 ? "stop" : "stop-request");
    return rc;
  }
  trace(v, user, "stop-request, nothing to stop");
  return 0;
}

int inst_complete_stop_monitor_var(var_inst* v, std::uint32_t error) {
  // 0x1000a, "not monitored for this resource", is what a stop wants. The
  // instance rules take every error of a stop for a resource error (the entry
  // marked gone); the managers' protocol gives 0x1000a as accepted for
  // resource targets, and the managers answer by it: one that had nothing left
  // to stop answers 0x1000a, and taking that for an error would mark a
  // resource gone whose only fault is that nothing was monitored any more.
  if (error == 0 || error == rmp::kErrNotMonitored) {
    v->state &= ~VAR_STOP_OUT;
    // A start was requested while the stop was out. Returning 1 makes the caller send it now; the
    // pending bits stay for its answer.
    if (v->state & (VAR_PENDING_R | VAR_PENDING_Q)) {
      trace(v, 0, "stopped, start due");
      return 1;
    }
    v->state &= ~VAR_STOP_PENDING;
    trace(v, 0, "stopped");
    return 0;
  }
  v->state &= ~kMonitoringBits;
  v->state |= VAR_RSRC_ERROR;
  v->inst->entry->flags |= RH_STALE;
  trace(v, 0, "stop-failed");
  return 0;
}

// Takes one use of each attribute on each instance of the chain, to be given back by
// inst_request_stop_pattr_caching with the same list. Returns how many values are still awaited:
// three uncached attributes on two available instances give 6.
int inst_request_pattr_caching(rsrc_inst* chain, cmd_trkng_blk** block, char kind, const std::vector<std::int32_t>& in) {
  std::vector<std::int32_t> ids = in;
  // The generated id is not cached at a manager. It is recognised only at the end of the list.
  if (!ids.empty() && ids.back() == kGeneratedPeerDomainId) ids.pop_back();
  if (ids.empty()) {
    for (rsrc_inst* ri = chain; ri; ri = ri->next_in_chain) ri->flags &= ~RI_CACHING;
    return 0;
  }
  int wait = 0;
  // One command for the request: each instance's enable joins it.
  cmd_trkng_blk* own = nullptr;
  if (!block) block = &own;
  for (rsrc_inst* ri = chain; ri; ri = ri->next_in_chain) {
    TAVD_ASSERT(!(ri->flags & RI_REDIRECTED), 0, 0, "caching for a redirected instance");
    ri->flags &= ~RI_CACHING;
    // The last id sizes the array, so the list must be in ascending order: ids 2 and 5 need six
    // slots.
    std::size_t need = static_cast<std::size_t>(ids.back()) + 1;
    if (ri->cached.size() < need) ri->cached.resize(need, nullptr);
    const auto& table = pattrs_of(ri->cls, kind);
    std::vector<std::int32_t> enable;
    for (std::int32_t id : ids) {
      cached_pattr*& c = ri->cached[static_cast<std::size_t>(id)];
      if (!c) {
        c = new_cached_pattr();
        c->id = id;
        if (static_cast<std::size_t>(id) < table.size()) {
          c->def = &table[static_cast<std::size_t>(id)];
          c->type = c->def->data_type;
          if (type_is_pointer_value(c->type)) c->buf = empty_value_buffer(c->type);
        } else {
          c->flags = CPA_NOT_SUPPORTED | CPA_UNDEFINED;
        }
      }
      ++c->uses;
      // Attributes already cached, unsupported, or on an unavailable resource are not waited for.
      // One whose caching failed earlier is tried again.
      if (!(ri->entry->flags & RH_RM_UNAVAILABLE) && !gone(ri->entry) && !(c->flags & (CPA_NOT_SUPPORTED | CPA_CACHED))) {
        ++wait;
        if (!(c->flags & CPA_ENABLE_REQ)) {
          c->flags |= CPA_ENABLE_REQ;
          c->flags &= ~CPA_DISABLE_REQ;
          // While a command is out only the wish is recorded. An outstanding enable will serve it,
          // and the answer to an outstanding disable reports the enable as due.
          if (!(c->flags & (CPA_ENABLE_OUT | CPA_DISABLE_OUT))) enable.push_back(id);
        }
      }
      trace_cached(ri, c, "cache-request");
    }
    if (!enable.empty() && inst_hooks.pattr_notify) {
      inst_hooks.pattr_notify(true, block, ri->cls, ri, enable);
      // Counts enables not yet answered for the class; each answer takes one off.
      ri->cls->pattr_caching += static_cast<std::uint32_t>(enable.size());
    }
  }
  return wait;
}

// Returns 1 when the last user left while the enable was out and the caller must send the disable,
// else 0.
int inst_complete_pattr_caching(rsrc_inst* ri, cached_pattr* c, std::uint32_t error) {
  // The count may already have been reset by the loss of the manager, so it must not go below
  // zero.
  if (ri->cls->pattr_caching) --ri->cls->pattr_caching;
  if (error == 0) {
    c->flags &= ~CPA_ENABLE_OUT;
    if (c->flags & CPA_DISABLE_REQ) {
      trace_cached(ri, c, "cached, disable due");
      return 1;
    }
    c->flags = CPA_CACHED;
    if (c->var) c->var->state &= ~VAR_NO_VALUE;
    trace_cached(ri, c, "cached");
    return 0;
  }
  // Every request and command bit goes first, so after a failure only its cause remains and a
  // later request can start afresh.
  c->flags = 0;
  switch (error) {
    case rmp::kErrNotSupported:
      c->flags = CPA_NOT_SUPPORTED;
      if (c->var) c->var->state |= VAR_NOT_SUPPORTED;
      break;
    case rmp::kErrNotMonitored:
      if (c->var) c->var->state |= VAR_RSRC_ERROR;
      ri->entry->flags |= RH_STALE;
      break;
    default:
      // Outside input: an error the protocol does not allow counts as failed caching.
      if (error != rmp::kErrOnOtherNode)
        tavd_trace(TRC_INSTS, 0, 3, "insts: caching of %s(%d) answered with error 0x%x\n", ri->cls->def.name.c_str(), c->id, error);
      c->flags = CPA_FAILED;
      break;
  }
  trace_cached(ri, c, "cache-failed");
  return 0;
}

void inst_request_stop_pattr_caching(rsrc_inst* chain, cmd_trkng_blk** block, char kind,
                                     const std::vector<std::int32_t>& in) {
  std::vector<std::int32_t> ids = in;
  if (!ids.empty() && ids.back() == kGeneratedPeerDomainId) ids.pop_back();
  (void)kind;
  cmd_trkng_blk* own = nullptr;
  if (!block) block = &own;
  for (rsrc_inst* ri = chain; ri; ri = ri->next_in_chain) {
    ri->flags &= ~RI_CACHING;
    std::vector<std::int32_t> disable;
    for (std::int32_t id : ids) {
      TAVD_ASSERT(id >= 0 && static_cast<std::size_t>(id) < ri->cached.size(), id, 0, "stop caching beyond the array");
      cached_pattr* c = ri->cached[static_cast<std::size_t>(id)];
      TAVD_ASSERT(c && c->uses, id, 0, "stop caching of an attribute never cached");
      // Only the last use leads on to a disable or to freeing the record.
      --c->uses;
      trace_cached(ri, c, "uncache-request");
      if (c->uses) continue;
      // A disable makes sense only if the manager is there and could have the attribute cached.
      // For a resource that is gone, it is sent only if caching was in place or requested.
      if (!(ri->entry->flags & RH_RM_UNAVAILABLE) && !(c->flags & (CPA_NOT_SUPPORTED | CPA_FAILED)) &&
          (!gone(ri->entry) || (c->flags & (CPA_CACHED | CPA_ENABLE_REQ)))) {
        c->flags &= ~(CPA_CACHED | CPA_ENABLE_REQ);
        c->flags |= CPA_DISABLE_REQ;
        // With an enable still out the disable waits; inst_complete_pattr_caching reports it as
        // due.
        if (!(c->flags & (CPA_ENABLE_OUT | CPA_DISABLE_OUT))) disable.push_back(id);
      } else if ((c->flags & CPA_UNDEFINED) || !(c->flags & (CPA_ENABLE_OUT | CPA_DISABLE_OUT))) {
        if (!c->var || !c->var->preds) {
          ri->cached[static_cast<std::size_t>(id)] = nullptr;
          // inst_free_cached_pattr asserts that no other bits are left, so leftover request bits
          // are removed first.
          c->flags &= static_cast<std::uint16_t>(CPA_NOT_SUPPORTED | CPA_FAILED | CPA_UNDEFINED);
          inst_free_cached_pattr(ri, c);
        }
      }
    }
    if (!disable.empty() && inst_hooks.pattr_notify) inst_hooks.pattr_notify(false, block, ri->cls, ri, disable);
  }
}

// Returns 1, with the record kept, when a new request came while the disable was out. On 0 the
// record may have been freed, so the caller must not touch it afterwards.
int inst_complete_stop_pattr_caching(rsrc_inst* ri, cached_pattr* c, std::uint32_t error) {
  // Not cached (any more) at the manager is what a disable wants: 0x1000a as
  // the managers' protocol reads it (see the stop of monitoring above).
  const bool stopped = error == 0 || error == rmp::kErrNotMonitored;
  if (stopped) {
    c->flags &= ~CPA_DISABLE_OUT;
    if (c->flags & CPA_ENABLE_REQ) {
      trace_cached(ri, c, "uncached, enable due");
      return 1;
    }
    c->flags &= ~(CPA_DISABLE_REQ | CPA_DISABLE_OUT);
  } else {
    c->flags = 0;
    ri->entry->flags |= RH_STALE;
  }
  trace_cached(ri, c, stopped ? "uncached" : "uncache-failed");
  // The request to stop kept the record alive for this answer; with no use and no predicate left
  // it is freed here.
  if (c->uses == 0 && (!c->var || !c->var->preds)) {
    for (cached_pattr*& slot : ri->cached)
      if (slot == c) slot = nullptr;
    c->flags &= static_cast<std::uint16_t>(CPA_NOT_SUPPORTED | CPA_FAILED | CPA_UNDEFINED);
    inst_free_cached_pattr(ri, c);
  }
  return 0;
}

// Also deletes the record's variable. The caller clears the array slot, since this function does
// not touch it.
void inst_free_cached_pattr(rsrc_inst* ri, cached_pattr* c) {
  TAVD_ASSERT(c->uses == 0 && !(c->flags & ~(CPA_NOT_SUPPORTED | CPA_FAILED | CPA_UNDEFINED)), c->id, c->flags,
              "freeing a cached attribute in use");
  (void)ri;
  if (c->var) {
    TAVD_ASSERT(!c->var->preds, c->id, 0, "freeing a cached attribute with predicates");
    delete_var_inst(c->var);
  }
  free_cached_pattr(c);
}

// Frees whatever is idle and deletes the instance only if nothing is left. On 1 the instance is
// gone and the pointer invalid; on 0 it lives on, perhaps with some slots emptied.
int inst_free_rsrc_inst(rsrc_inst* ri) {
  bool left = false;
  for (cached_pattr*& c : ri->cached) {
    if (!c) continue;
    if (c->uses == 0 && !(c->flags & ~(CPA_NOT_SUPPORTED | CPA_FAILED | CPA_UNDEFINED)) && (!c->var || !c->var->preds)) {
      inst_free_cached_pattr(ri, c);
      c = nullptr;
    } else {
      left = true;
    }
  }
  for (var_inst*& v : ri->vars) {
    if (!v) continue;
    if (!(v->state & kMonitoringBits) && !v->preds && !v->query_uses && !v->obsv_list) {
      delete_var_inst(v);
      v = nullptr;
    } else {
      left = true;
    }
  }
  // Waiters sleep on the anchor inside the instance, so it must outlive them.
  if (left || ri->anchor.waiters) return 0;
  delete_rsrc_inst(ri);
  return 1;
}

void inst_reset_redir_state(rsrc_inst* ri) {
  ri->redirect_node = 0;
  if (!(ri->flags & RI_REDIRECTED)) return;
  ri->flags &= ~RI_REDIRECTED;
  for (cached_pattr* c : ri->cached)
    if (c) c->flags &= ~CPA_FAILED;
  // Only attributes the class defines are reset. With ten variables and a table of seven, indexes
  // 0 to 6 wait for values again, while the placeholders stay ready.
  std::size_t n = std::min(ri->vars.size(), dattrs_of(ri->cls, ri->kind).size());
  for (std::size_t i = 0; i < n; ++i)
    if (var_inst* v = ri->vars[i]) {
      v->state &= ~(VAR_MON_FAILED | VAR_ELSEWHERE);
      v->state |= VAR_NO_VALUE;
      ri->clear_ready(static_cast<std::int32_t>(i));
    }
}

// Marks all variables of an instance as unusable and returns how many outstanding enables were
// written off. Mode 0 is a lost manager, 1 a resource error on an unbound entry, 2 one on a bound
// entry, where commands may still be answered and their bits are therefore kept.
int inst_mark_var_insts(rsrc_inst* ri, int error, bool manager_gone) {
  std::uint16_t mark = manager_gone ? VAR_RM_GONE : VAR_RSRC_ERROR;
  int mode = manager_gone ? 0 : (ri->entry->flags & RH_BOUND) ? 2 : 1;
  int cancelled = 0;
  var_inst* chain = nullptr;
  // Must run before the mark is set: only a variable that was still usable is chained, so its
  // predicates are evaluated once for the change and not again for a second error.
  auto chain_it = [&](var_inst* v) {
    if (v->preds && !(v->state & (VAR_NOT_SUPPORTED | VAR_RSRC_ERROR | VAR_RM_GONE))) chain_for_eval(v, &chain);
  };
  for (cached_pattr* c : ri->cached) {
    if (!c) continue;
    if (mode == 2) {
      // A re-enable waiting behind the disable is cancelled, so that its answer does not report
      // one as due.
      if (c->flags & CPA_DISABLE_OUT) c->flags &= ~CPA_ENABLE_REQ;
    } else {
      // The enable will not be waited for any more and leaves the class count. On a lost manager
      // inst_change_state resets the whole count instead.
      if (mode == 1 && (c->flags & CPA_ENABLE_OUT)) {
        if (ri->cls->pattr_caching) --ri->cls->pattr_caching;
        ++cancelled;
      }
      c->flags &= static_cast<std::uint16_t>(CPA_NOT_SUPPORTED | CPA_UNDEFINED);
    }
    var_inst* v = c->var;
    if (!v || (v->state & VAR_RM_GONE)) continue;
    chain_it(v);
    v->state |= mark;
  }
  for (std::size_t i = 0; i < ri->vars.size(); ++i) {
    var_inst* v = ri->vars[i];
    if (!v) continue;
    if (v->state & VAR_RM_GONE) {
      // A variable marked for its manager's loss keeps that mark. A resource
      // error for it comes with a message of the manager connected now (an
      // undefine or a refused bind), which is outside input: it is traced and
      // left, not taken for this daemon's inconsistency.
      if (!manager_gone)
        tavd_trace(TRC_INSTS, 0, 5, "insts: %s: variable %zu marked for a lost manager gets a resource error: left\n",
                   ri->cls->def.name.c_str(), i);
      continue;
    }
    v->state &= ~VAR_NO_VALUE;
    if (mode == 2) {
      // The start waiting behind this stop is dropped, so the stop's answer ends the matter.
      if (v->state & VAR_STOP_OUT) v->state &= ~(VAR_NO_VALUE | VAR_PENDING_R | VAR_PENDING_Q);
    } else {
      // Must come before the monitoring bits are cleared below, because the test reads them.
      if ((v->state & (VAR_STARTED_R | VAR_STARTED_Q)) && counter_or_quantity(v) && v->obsv_list) rvo_del_shm_var(v);
      if (error && counter_or_quantity(v) && v->shm_tagged) v->state |= VAR_SHM_DAMAGED;
      v->shm_tagged = false;
      v->state &= static_cast<std::uint16_t>(~(kMonitoringBits | VAR_NO_DATA));
    }
    // An error is an answer too: waiting queries must go on and see it.
    ri->set_ready(static_cast<std::int32_t>(i));
    chain_it(v);
    v->state |= mark;
  }
  if (ri->anchor.waiters) sched_wakeup_ri(&ri->anchor, 0);
  // Evaluated after the whole instance is marked, so an expression over several variables sees all
  // of them in their new state.
  if (chain && inst_hooks.evaluate) inst_hooks.evaluate(chain);
  return cancelled;
}

// Prepares an instance for a manager that is back: caching is requested again for records in use,
// and variables with predicates are put on start_chain and counted in starts. The caller sends the
// starts.
void mark_var_insts_fresh(rsrc_inst* ri, char kind, cmd_trkng_blk** pattr_block, var_inst** start_chain, int* starts) {
  std::vector<std::int32_t> enable;
  for (std::size_t i = 0; i < ri->cached.size(); ++i) {
    cached_pattr*& c = ri->cached[i];
    if (!c) continue;
    // Nobody needs this record any more, so it is freed instead of being enabled again.
    if (c->uses == 0 && (!c->var || !c->var->preds) && !(c->flags & (CPA_ENABLE_OUT | CPA_DISABLE_OUT))) {
      c->flags &= static_cast<std::uint16_t>(CPA_NOT_SUPPORTED | CPA_FAILED | CPA_UNDEFINED);
      inst_free_cached_pattr(ri, c);
      c = nullptr;
      continue;
    }
    if (c->flags & CPA_UNDEFINED) continue;
    // Everything learned from the old connection is forgotten, including "not supported", since
    // the manager may answer differently now.
    c->flags = CPA_ENABLE_REQ;
    if (c->var) c->var->state &= ~(VAR_NOT_SUPPORTED | VAR_RM_GONE);
    enable.push_back(c->id);
  }
  if (!enable.empty() && inst_hooks.pattr_notify) {
    inst_hooks.pattr_notify(true, pattr_block, ri->cls, ri, enable);
    ri->cls->pattr_caching += static_cast<std::uint32_t>(enable.size());
  }
  (void)kind;
  for (std::size_t i = 0; i < ri->vars.size(); ++i) {
    var_inst* v = ri->vars[i];
    if (!v) continue;
    // A placeholder stays unsupported and ready, as no manager can supply its value.
    if (v->dattr == dummy_dattr()) {
      v->state &= ~(VAR_RM_GONE | VAR_SHM_DAMAGED);
      continue;
    }
    v->state &= ~(VAR_RM_GONE | VAR_SHM_DAMAGED | VAR_NOT_SUPPORTED);
    v->state |= VAR_NO_VALUE;
    ri->clear_ready(static_cast<std::int32_t>(i));
    // Without predicates nothing asks for a restart here; the variable just waits for its next
    // request.
    if (!v->preds) continue;
    // Holds because inst_mark_var_insts cleared these bits when the manager was lost.
    TAVD_ASSERT(!(v->state & kStartedOrPending), v->attr_id, v->state, "a variable started across a reconnect");
    v->state |= VAR_PENDING_R;
    // The start list uses the same link as the evaluation list, so a variable can be on only one
    // of them at a time.
    v->chain = *start_chain;
    *start_chain = v;
    ++*starts;
  }
}

// Applies the loss (down nonzero) or return (down zero) of a manager to all of its classes; error
// also marks shared-memory variables as damaged.
void inst_change_state(rsrc_mgr_ctrl* rm, int down, int error) {
  for (rsrc_class_ctrl* cls : sorted_rsrc_class_ctrl_ptrs) {
    if (cls->rm != rm) continue;
    class_state* cs = cstate(cls);
    // The entries are collected first, so that the hooks and releases below do not run in the
    // middle of a tree walk.
    std::vector<rsrc_handle_cb*> entries;
    rst_visit(&cls->rh_tree, [](void* e, void* arg) {
      static_cast<std::vector<rsrc_handle_cb*>*>(arg)->push_back(static_cast<rsrc_handle_cb*>(e));
      return 0;
    }, &entries);
    TAVD_ASSERT(entries.size() == cls->rh_tree.count, entries.size(), cls->rh_tree.count, "resource tree count");
    if (!down) {
      cs->entry.flags &= ~RH_RM_UNAVAILABLE;
      cs->bind_flags &= ~CB_RM_UNAVAILABLE;
      cs->recovery = CR_IN_RECOVERY;
      cmd_trkng_blk* pattr = nullptr;
      var_inst* starts = nullptr;
      int n = 0;
      // The class's own instance goes first with its own commands; the resources then share a
      // second set, hence the reset of block, list and count in between.
      if (cs->entry.inst) mark_var_insts_fresh(cs->entry.inst, 'D', &pattr, &starts, &n);
      if (starts && inst_hooks.start_stop_monitor) inst_hooks.start_stop_monitor(true, cls, starts, n, nullptr);
      pattr = nullptr;
      starts = nullptr;
      n = 0;
      for (rsrc_handle_cb* e : entries) {
        e->flags &= ~RH_RM_UNAVAILABLE;
        // A resource that is gone loses the unavailable mark but is not started again.
        if (e->inst && !gone(e)) mark_var_insts_fresh(e->inst, 'd', &pattr, &starts, &n);
      }
      if (starts && inst_hooks.start_stop_monitor) inst_hooks.start_stop_monitor(true, cls, starts, n, nullptr);
      if (inst_hooks.sami_re_enable) inst_hooks.sami_re_enable(cls);
      // The re-enabling is over: what the commands made above owe is counted,
      // and a later command is no part of the class's recovery.
      cs->recovery &= static_cast<std::uint16_t>(~CR_IN_RECOVERY);
      continue;
    }
    cs->entry.flags = static_cast<std::uint16_t>((cs->entry.flags & ~(RH_BIND_REQUESTED | RH_BOUND)) | RH_RM_UNAVAILABLE);
    cs->bind_flags = CB_RM_UNAVAILABLE;
    cs->recovery = 0;
    cs->recovery_cmds = 0;
    cls->pending_class_cmds = 0;
    cs->unbinds_outstanding = 0;
    if (cs->entry.inst) inst_mark_var_insts(cs->entry.inst, error, true);
    for (rsrc_handle_cb* e : entries) {
      if (e->inst) inst_mark_var_insts(e->inst, error, true);
      std::uint16_t keep = static_cast<std::uint16_t>(e->flags & ~(RH_BIND_REQUESTED | RH_BOUND | RH_UNBIND_REQUESTED));
      // An entry already known to be gone keeps that state and is not also marked unavailable.
      e->flags = gone(e) ? keep : static_cast<std::uint16_t>(keep | RH_RM_UNAVAILABLE);
    }
    // The tags of the lost connection mean nothing any more.
    std::vector<rsrc_handle_cb*> bound;
    // Swapped out before the releases, so the class no longer refers to entries that are being
    // released.
    bound.swap(cs->bound);
    for (rsrc_handle_cb* b : bound)
      if (b) rh_release(b);
    // The outstanding enables will get no answer, so the count is reset and whoever sleeps on the
    // class is woken instead of waiting on.
    if (cls->pattr_caching) {
      cls->pattr_caching = 0;
      sched_wakeup(reinterpret_cast<std::uintptr_t>(cls), static_cast<std::uintptr_t>(-1), 0);
    }
  }
}
