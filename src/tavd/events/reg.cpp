// Event registrations: the record, the session's registration ids, the predicates
// on variables, and full and partial unregistration.
#include <cstring>
#include <unordered_map>

#include "proto/cdef/cdef_format.h"
#include "proto/tav_client/command_records.h"
#include "tavd/alloc/pools.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/commands/dispatch.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/counters.h"
#include "tavd/core/trace_points.h"
#include "tavd/core/work_queues.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/inst/inst.h"
#include "tavd/limits/client_limits.h"
#include "tavd/limits/peer_limits.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/rst/rst.h"
#include "tavd/response/response.h"

// Keeps event registrations from the arrival of a command block until the block's release.
// reg_register reads the record, claims the id in g_ids when the block has a session, and compiles
// the expressions; reg_assgn_insts then hangs a predicate on each variable it is given and
// evaluates those that already have a value. A predicate sits both in its registration's preds and
// in a ring on its variable, so removal must undo both. Unregistering collects chains of variables
// to stop monitoring and instances to stop caching, on which the caller acts, or the hooks in
// reg_unreg_event_all.
events_hooks_t events_hooks;

namespace {

constexpr daemon_counter kRegistered = static_cast<daemon_counter>(32);
constexpr daemon_counter kUnregistered = static_cast<daemon_counter>(33);
constexpr daemon_counter kAssigned = static_cast<daemon_counter>(34);
constexpr daemon_counter kUnassigned = static_cast<daemon_counter>(35);
constexpr std::uint32_t kErrDuplicateId = 0x30053;
constexpr int kMsgDuplicateId = 126;
// The most registrations one session holds at once.
constexpr std::size_t kMaxRegistrationsPerSession = 16384;

// The sequence number is part of the key, so a session that has the same index as an earlier one
// does not find that one's ids.
struct session_key {
  std::uint16_t index;
  std::uint32_t seq;
  bool operator==(const session_key&) const = default;
};
struct session_key_hash {
  // The shift leaves the low 16 bits to the index, so distinct keys give distinct 64-bit values:
  // seq 2 and index 3 give 131075.
  std::size_t operator()(const session_key& k) const { return std::hash<std::uint64_t>()(std::uint64_t{k.seq} << 16 | k.index); }
};
// Each session's registration ids: id -> the registration's block index.
std::unordered_map<session_key, std::unordered_map<std::uint32_t, std::uint32_t>, session_key_hash> g_ids;

session_key key_of(const log_conn_cb* s) { return {s->lccb_index, s->lccb_seq}; }

// Gives 0 when the word would run past the slot, which a caller cannot tell from a stored 0;
// read_reg_record therefore checks the length first. The copy avoids an unaligned read.
std::uint32_t word(const xcb_slot& s, std::size_t off) {
  std::uint32_t v = 0;
  if (off + 4 <= s.length) std::memcpy(&v, s.addr + off, 4);
  return v;
}

// ---- compiling the expressions of a registration

struct name_ctx {
  std::uint16_t class_id;
  bool class_level;
};

// Adds 1 for P and 2 for R, so "PR" gives 3. No suffix at all (null) is accepted, while an empty
// one returns 2 and any other letter 1.
int suffix_bits(const char* s, int* bits) {
  if (!s) return 0;
  for (const char* c = s; *c; ++c) {
    if (*c == 'P') *bits |= 1;
    else if (*c == 'R') *bits |= 2;
    else return 1;
  }
  return *s ? 0 : 2;
}

// Called by the expression compiler for the names in an expression; fills in the attribute's id
// and type from the class, and any nonzero return rejects the name.
int name_cb(void* data, cu_expr_name_info_t* info) {
  auto* x = static_cast<name_ctx*>(data);
  if (info->name[0] == '$') return 5;
  int bits = 0;
  if (int r = suffix_bits(info->suffix, &bits)) return r;
  char pk = x->class_level ? 'P' : 'p', dk = x->class_level ? 'D' : 'd';
  // The persistent table is searched first, so a name in both tables means the persistent
  // attribute. Past the check below exactly one of p and d is set.
  const kz::cdef::Pattr* p = cdbi_get_pattr_p(x->class_id, info->name, pk);
  const kz::cdef::Dattr* d = p ? nullptr : cdbi_get_dattr_p(x->class_id, info->name, dk);
  if (!p && !d) return 5;
  std::uint32_t type = p ? p->data_type : d->data_type;
  if (info->field) {
    const auto& sd = p ? p->sd : d->sd;
    // An attribute without a structured definition gives -1 and so fails like an unknown field,
    // with 9.
    int f = sd ? cdbi_get_sd_field_id(*sd, info->field) : -1;
    if (f < 0) return 9;
    info->field_index = static_cast<std::uint32_t>(f);
    info->field_type = static_cast<kz_data_type_t>(sd->fields[static_cast<std::size_t>(f)].type);
  }
  bool quantum = d && d->var_type == kz::cdef::kQuantum;
  info->id = p ? p->attr_id : d->attr_id;
  info->type = quantum ? KZ_INT32 : static_cast<kz_data_type_t>(type);
  info->suffix_bits = bits;
  return 0;
}

// The caller owns the returned handle; for a registration, free_event_reg releases it.
cu_expr_handle_t compile(const std::string& text, std::uint16_t class_id, bool class_level) {
  name_ctx x{class_id, class_level};
  cu_expr_handle_t e = 0;
  int rc = cu_comp_expr_1(text.c_str(), 3, name_cb, &x, &e);
  TAVD_ASSERT(rc == 0, rc, class_id, "an expression validated before does not compile");
  return e;
}

// Appends to the circular list whose head is v->preds. The head's prev is the tail, so no walk is
// needed: with A and B linked, C goes after B and A stays the head.
void pred_link(var_inst* v, pred_list* p) {
  if (!v->preds) {
    p->next = p->prev = p;
    v->preds = p;
    return;
  }
  pred_list* last = v->preds->prev;
  p->next = v->preds;
  p->prev = last;
  last->next = p;
  v->preds->prev = p;
}

}  // namespace

// Takes the predicate out of its variable's ring only. It stays allocated and in its
// registration's preds, which the caller has to settle, and its links are null afterwards, so it
// must be linked when this is called.
void reg_unlink_pred(pred_list* p) {
  var_inst* v = p->var;
  if (p->next == p) {
    v->preds = nullptr;
  } else {
    p->prev->next = p->next;
    p->next->prev = p->prev;
    if (v->preds == p) v->preds = p->next;
  }
  p->next = p->prev = nullptr;
  count(kUnassigned);
}

namespace {

void pred_unlink(pred_list* p) { reg_unlink_pred(p); }

// Unlinks one predicate and collects what its variable then needs: its
// monitoring stopped (a dynamic one nobody else evaluates), and its instance's
// caching ended when the caller collects that (a registration that cached
// persistent attributes with its events, whatever its own attribute's kind).
void drop_pred(pred_list* p, bool persistent, var_inst** stop_chain, int* stops, rsrc_inst** uncache) {
  var_inst* v = p->var;
  pred_unlink(p);
  // Tested after the unlinking, so monitoring is not given up while another predicate still hangs
  // on the variable.
  if (!v->preds && !persistent && inst_request_stop_monitor_var(v, 'r') == 2) {
    v->chain = *stop_chain;
    *stop_chain = v;
    ++*stops;
  }
  // The flag lets an instance into the chain once, even when several of its variables lose
  // predicates; a second insertion would overwrite next_in_chain. It stays set until whoever takes
  // the chain clears it.
  if (uncache && !(v->inst->flags & RI_STOP_CACHE_LISTED)) {
    v->inst->flags |= RI_STOP_CACHE_LISTED;
    v->inst->next_in_chain = *uncache;
    *uncache = v->inst;
  }
  delete p;
}

}  // namespace

bool handle_less::operator()(const kz_resource_handle_t& a, const kz_resource_handle_t& b) const {
  return rst_cmp_handles(&a, &b) < 0;
}

// Null both for a block without a registration and for one whose eye does not match. The block
// itself must not be null.
event_reg* reg_of(const cmd_trkng_blk* ctb) {
  auto* r = static_cast<event_reg*>(ctb->ctb_event_reg);
  return r && r->eye == kEyeEventReg ? r : nullptr;
}

// The record is slot 1: 48 fixed bytes, then n attribute ids, then the texts. With n = 3 the ids
// are at 48, 52 and 56 and a text may start at 60 at the earliest. When false is returned, out may
// already be partly filled.
bool read_reg_record(const cmd_trkng_blk* ctb, reg_record* out) {
  if (!ctb->ctb_xcb || ctb->ctb_xcb->used < 2) return false;
  const xcb_slot& s = ctb->ctb_xcb->slots[1];
  if (s.length < 48) return false;
  out->code_word = word(s, 4);
  out->cmd_id = word(s, 8);
  out->reg_id = word(s, 12);
  out->seq = word(s, 20);
  out->opts = word(s, 24);
  out->kind = static_cast<char>(s.addr[28]);  // the kind letter is a byte
  out->attr_id = static_cast<std::int32_t>(word(s, 32));
  std::uint32_t eoff = word(s, 36), roff = word(s, 40), n = word(s, 44);
  // The 64-bit product keeps a huge count from wrapping: n = 0x40000000 gives 4294967344 here,
  // where 32 bits would give 48 and pass.
  if (48 + 4ull * n > s.length) return false;
  // The texts follow the attribute ids: words the daemon writes into the fixed
  // part (the block's index at 16) must never be part of them.
  if (eoff < 48 + 4ull * n || (roff != tavp::kAbsent && roff < 48 + 4ull * n)) return false;
  out->pattr_ids.clear();
  for (std::uint32_t i = 0; i < n; ++i) out->pattr_ids.push_back(static_cast<std::int32_t>(word(s, 48 + 4ull * i)));
  auto text = [&](std::uint32_t off, std::string* t) {
    if (off >= s.length) return false;
    // The search ends at the slot's end, so a text without its terminator is refused, not read
    // past.
    const void* nul = std::memchr(s.addr + off, 0, s.length - off);
    if (!nul) return false;
    t->assign(reinterpret_cast<const char*>(s.addr + off), static_cast<const char*>(nul));
    return true;
  };
  if (!text(eoff, &out->expr)) return false;
  // A missing or unterminated rearm text only leaves has_rearm false; the same in the main
  // expression refuses the record.
  out->has_rearm = roff != tavp::kAbsent && text(roff, &out->rearm);
  return true;
}

// Returns 0 once the block owns its event_reg. On a refusal the new record is deleted, the id is
// not entered and ctb_event_reg is left untouched; detail is filled for a full peer share and a
// duplicate id, but not for kRegSessionCut.
int reg_register(cmd_trkng_blk* ctb, std::vector<std::uint8_t>* detail) {
  auto* reg = new event_reg;
  TAVD_ASSERT(read_reg_record(ctb, &reg->rec), ctb->ctb_index, 0, "a registration without its record");
  if (log_conn_cb* s = ctb->ctb_session) {
    auto& ids = g_ids[key_of(s)];
    // An id already present skips the share tests, so a duplicate is reported as a duplicate even
    // when the session is at its bound.
    if (s->lccb_fd < 0 && !ids.count(reg->rec.reg_id) && ids.size() >= peer_limits().registrations) {
      // A peer node's share is full: refused, naming this node, so that the
      // registering node tells its client which node did not take it.
      tavd_trace(TRC_REG, 0, 9, "reg: registration %u of node %u refused: it holds %zu registrations here\n",
                 reg->rec.reg_id, static_cast<unsigned>(ctb->ctb_origin), ids.size());
      const char* l = kz_pmsg_locale_name_1(ctb->ctb_locale);
      const char* me = get_node_name_from_number(DOMAIN_PEER, static_cast<std::uint16_t>(node_number_SR));
      *detail = mcp_make_ced(l && *l ? l : "C", kMsgPeerShareFull, "s", me ? me : "");
      delete reg;
      return static_cast<int>(kErrPeerShareFull);
    }
    // One session of a user other than root (the kernel's credentials of a
    // local connection) must not hold them all; root's own sessions are not
    // bounded. Past the bound the connection is closed, as one past its share
    // of buffers is (no message of the catalog says a share was reached): the
    // registration is refused, and its answer goes with the connection.
    bool root = s->lccb_fd >= 0 && s->lccb_have_peer_cred && s->lccb_peer_uid == 0;
    // (A peer node's session has its own share, above.)
    if (s->lccb_fd >= 0 && !root && !ids.count(reg->rec.reg_id) && ids.size() >= kMaxRegistrationsPerSession) {
      tavd_trace(TRC_REG, 0, 21, "reg: registration %u of session %u refused: it holds %zu registrations\n",
                 reg->rec.reg_id, s->lccb_index, ids.size());
      client_usage_cut(s->lccb_usage, "16384 event registrations, the most one session of a user other than root may");
      delete reg;
      return kRegSessionCut;
    }
    // A client's id already in use is refused as the client's error: the slot
    // check that validation leaves to this point must not stop the daemon.
    if (ids.count(reg->rec.reg_id)) {
      const char* l = kz_pmsg_locale_name_1(ctb->ctb_locale);
      *detail = mcp_make_ced(l && *l ? l : "C", kMsgDuplicateId, "i", static_cast<int>(reg->rec.reg_id));
      delete reg;
      return static_cast<int>(kErrDuplicateId);
    }
    // Entered only after every refusal above, so an id in the map leads to a block that gets its
    // registration just below.
    ids[reg->rec.reg_id] = ctb->ctb_index;
  }
  ctb->ctb_event_reg = reg;
  bool klass = reg->rec.kind == 'P' || reg->rec.kind == 'D';
  const rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  bool dynamic = reg->rec.kind == 'd' || reg->rec.kind == 'D';
  bool known = false, quantum = false;
  if (cls && dynamic) {
    const auto& t = dattrs_of(cls, reg->rec.kind == 'D' ? 'D' : 'd');
    // The id indexes the class's table, so it is checked first: in a table of 5, ids 0 to 4 are
    // known and 5 or -1 are not.
    known = reg->rec.attr_id >= 0 && static_cast<std::size_t>(reg->rec.attr_id) < t.size();
    quantum = known && t[static_cast<std::size_t>(reg->rec.attr_id)].var_type == kz::cdef::kQuantum;
  } else if (cls) {
    const auto& t = pattrs_of(cls, reg->rec.kind);
    known = reg->rec.attr_id >= 0 && static_cast<std::size_t>(reg->rec.attr_id) < t.size();
  }
  // For a quantum variable, or an id outside the table, nothing is compiled; the registration is
  // still counted and 0 returned.
  if (known && !quantum) {
    reg->expr = compile(reg->rec.expr, ctb->ctb_class, klass);
    if (reg->rec.has_rearm && !reg->rec.rearm.empty()) reg->rearm = compile(reg->rec.rearm, ctb->ctb_class, klass);
  }
  count(kRegistered);
  tavd_trace(TRC_REG, 0, 1, "reg: registration %u of block %u (%c%d)\n", reg->rec.reg_id, ctb->ctb_index, reg->rec.kind,
             reg->rec.attr_id);
  return 0;
}

namespace {

// The first-evaluation mode of a variable marks the predicate it gets.
void apply_first_eval(pred_list* p, int mode) {
  switch (mode) {
    case 1: p->flags |= PRED_COND_800; break;
    case 2: p->flags |= PRED_COND_1000; break;
    case 3:
      p->flags |= PRED_STALE;
      p->flags &= ~PRED_IMMEDIATE;
      break;
    default: break;
  }
}

}  // namespace

// Returns 1 when the variable was evaluated now, otherwise 0. The mode is put on the predicate
// before the value is looked at, so it also holds for a variable still waiting for its first
// value.
int reg_eval_again(cmd_trkng_blk* ctb, var_inst* v, int mode) {
  event_reg* reg = reg_of(ctb);
  if (!reg || !v) return 0;
  bool found = false;
  for (pred_list* p : reg->preds)
    if (p->var == v) {
      apply_first_eval(p, mode);
      found = true;
    }
  if (!found) return 0;
  tavd_trace(TRC_REG, 1, 21, "reg: block %u evaluated again (mode %d)\n", ctb->ctb_index, mode);
  if ((v->state & 0x80F) == VAR_NO_VALUE) return 0;  // its first value evaluates it
  // evgen_eval takes a chain; a link left from an earlier list would bring other variables into
  // this evaluation.
  v->chain = nullptr;
  evgen_eval(v, ctb->ctb_index, 0);
  return 1;
}

// Returns the chain of variables whose monitoring the caller has to start, with their number in
// starts. The others that have a value are evaluated before the return.
var_inst* reg_assgn_insts(cmd_trkng_blk* ctb, var_inst* chain, int* starts) {
  event_reg* reg = reg_of(ctb);
  TAVD_ASSERT(reg, ctb->ctb_index, 0, "instances for a block without a registration");
  // The chain is copied first because the loop below reuses v->chain to build the start and
  // evaluation lists.
  std::vector<var_inst*> vars;
  for (var_inst* v = chain; v; v = v->chain) vars.push_back(v);
  var_inst* start = nullptr;
  var_inst* eval = nullptr;
  *starts = 0;
  bool dynamic = reg->rec.kind == 'd' || reg->rec.kind == 'D';
  std::uint16_t base = 0;
  if (reg->rec.opts & 0x4) base |= PRED_REARM_EVENTS;
  if (reg->rec.opts & 0x2) base |= PRED_IMMEDIATE;
  if ((reg->rec.code_word & 0xFFFFFF) == tavp::MC_PMSG_CMD_REG_SELECT) base |= PRED_SUPPRESS_UNDEF;
  for (var_inst* v : vars) {
    auto* p = new pred_list;
    p->var = v;
    p->reg = reg;
    p->expr = reg->expr;
    p->rearm = reg->rearm;
    p->flags = base;
    // Has to follow the assignment of base: mode 3 clears PRED_IMMEDIATE, which base may have set.
    apply_first_eval(p, v->eval_mode);
    // The mode serves one assignment; left in place, it would also mark the next predicate put on
    // this variable.
    v->eval_mode = 0;
    p->ctb_index = ctb->ctb_index;
    p->ctb_seq = ctb->ctb_seq;
    pred_link(v, p);
    reg->preds.push_back(p);
    // A variable goes into at most one list. One that needs no start and has no value yet goes
    // into neither. Both lists are built at the front, so A, B comes out as B, A.
    if (dynamic && inst_request_monitor_var(v, 'r') == 2) {
      v->chain = start;
      start = v;
      ++*starts;
    } else if ((v->state & 0x80F) != VAR_NO_VALUE) {
      v->chain = eval;
      eval = v;
    }
  }
  count(kAssigned, static_cast<std::int32_t>(vars.size()));
  if (eval) evgen_eval(eval, ctb->ctb_index, 0);
  return start;
}

// With a session, id is the client's registration id; without one it is the block index itself. A
// positive mode also removes the id, 0 only looks it up, and a negative one also keeps a missing
// id out of the trace.
cmd_trkng_blk* reg_get_reg_ctb(log_conn_cb* s, std::uint32_t id, int mode) {
  if (!s) return ctb_lookup(id, 0);
  auto t = g_ids.find(key_of(s));
  if (t == g_ids.end()) return nullptr;
  auto it = t->second.find(id);
  if (it == t->second.end()) {
    if (mode >= 0) tavd_trace(TRC_REG, 1, 2, "reg: session %u has no registration %u\n", s->lccb_index, id);
    return nullptr;
  }
  cmd_trkng_blk* ctb = ctb_lookup(it->second, 0);
  TAVD_ASSERT(ctb && reg_of(ctb), it->second, id, "a registration id without its block");
  if (mode > 0) t->second.erase(it);
  return ctb;
}

// Deletes the predicates, so the list is cleared at once to keep free_event_reg from visiting them
// again. A null uncache means no instance is collected.
void unlink_preds(event_reg* reg, var_inst** stop_chain, int* stops, rsrc_inst** uncache) {
  bool persistent = reg->rec.kind == 'p' || reg->rec.kind == 'P';
  for (pred_list* p : reg->preds) drop_pred(p, persistent, stop_chain, stops, uncache);
  reg->preds.clear();
}

// The id is erased by the lookup, so a second call with it finds nothing and returns null. The
// returned block still holds its event_reg with the compiled expressions. Entries are put in front
// of the chains passed in, so the caller must initialize them.
cmd_trkng_blk* reg_unreg_event(log_conn_cb* s, std::uint32_t id, var_inst** stop_chain, int* stops,
                               rsrc_inst** uncache) {
  cmd_trkng_blk* ctb = reg_get_reg_ctb(s, id, 1);
  if (!ctb) return nullptr;
  event_reg* reg = reg_of(ctb);
  bool caches = !reg->rec.pattr_ids.empty();
  unlink_preds(reg, stop_chain, stops, caches ? uncache : nullptr);
  count(kUnregistered);
  return ctb;
}

// Removes the predicates of the given resources and leaves the registration in place. Except for
// reason 4, a predicate is evaluated one last time with bits telling why its resource leaves,
// provided the variable has no resource error and access was not denied.
void reg_punreg_event(cmd_trkng_blk* ctb, const std::vector<rsrc_handle_cb*>& resources, std::uint32_t reason,
                      var_inst** stop_chain, int* stops, rsrc_inst** uncache) {
  event_reg* reg = reg_of(ctb);
  if (!reg) return;
  // Reason 2, for example, sets 0x21 and reason 5 sets 0x09; a reason not listed sets 0x01 alone.
  std::uint16_t bits = reason == 1 || reason == 3 ? 0x11 : reason == 2 ? 0x21 : reason == 5 ? 0x09 : reason == 4 ? 0 : 0x01;
  bool persistent = reg->rec.kind == 'p' || reg->rec.kind == 'P';
  if (reg->rec.pattr_ids.empty()) uncache = nullptr;  // it cached nothing
  std::vector<kz_resource_handle_t> unevaluated;
  for (rsrc_handle_cb* rh : resources) {
    rsrc_inst* ri = (rh->flags & RH_OTHER_NODE) ? nullptr : rh->inst;
    pred_list* found = nullptr;
    if (ri)
      for (pred_list* p : reg->preds)
        if (p->var->inst == ri) found = p;
    if (!found) {
      // Nothing here evaluates it a last time: the client hears of it all the same.
      if (reason != 0 && reason != 4) unevaluated.push_back(rh->handle);
      continue;
    }
    var_inst* v = found->var;
    if (reason != 4 && !(v->state & VAR_RSRC_ERROR) && !(found->flags & PRED_ACCESS_DENIED)) {
      found->flags |= bits;
      v->chain = nullptr;
      // Evaluated while the predicate is still linked to the variable, since drop_pred below
      // deletes it.
      evgen_eval(v, static_cast<int>(ctb->ctb_index), 0);
    }
    // Leaves the registration's list before drop_pred frees it; otherwise preds would keep a
    // dangling pointer.
    std::erase(reg->preds, found);
    drop_pred(found, persistent, stop_chain, stops, uncache);
  }
  if (!unevaluated.empty()) reg_proxy_punreg(ctb, unevaluated, reason, nullptr);
}

// Copies the handles in ring order from the head; a block without a registration or without
// resources gives an empty vector.
std::vector<kz_resource_handle_t> reg_handles(const cmd_trkng_blk* ctb) {
  std::vector<kz_resource_handle_t> out;
  event_reg* reg = reg_of(ctb);
  if (!reg || !reg->head) return out;
  event_rsrc_cb* e = reg->head;
  do {
    out.push_back(e->rh->handle);
    e = e->next;
  } while (e != reg->head);
  TAVD_ASSERT(out.size() == reg->count, out.size(), reg->count, "event resource list count");
  return out;
}

void reg_unreg_event_all(log_conn_cb* s) {
  // The blocks are gathered first because the loop below takes each off the session's list and may
  // free it.
  std::vector<cmd_trkng_blk*> regs;
  if (cmd_trkng_blk* c = s->lccb_reg_ctbs.head) {
    do {
      regs.push_back(c);
      c = c->next;
    } while (c != s->lccb_reg_ctbs.head);
  }
  for (cmd_trkng_blk* ctb : regs) {
    event_reg* reg = reg_of(ctb);
    if (reg) {
      var_inst* stops = nullptr;
      int n = 0;
      rsrc_inst* uncache = nullptr;
      bool caches = !reg->rec.pattr_ids.empty();
      unlink_preds(reg, &stops, &n, caches ? &uncache : nullptr);
      rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
      if (stops && cls && events_hooks.start_stop_monitor) events_hooks.start_stop_monitor(false, cls, stops, n, ctb);
      if (uncache && events_hooks.pattr_caching_stop) {
        // Cleared before the hook gets the chain, so that a later removal can list these instances
        // again.
        for (rsrc_inst* ri = uncache; ri; ri = ri->next_in_chain) ri->flags &= ~RI_STOP_CACHE_LISTED;
        events_hooks.pattr_caching_stop(uncache, (ctb->ctb_flags & CTB_CLASS) ? 'P' : 'p', reg->rec.pattr_ids);
      }
      // Called while the block still has its session; the links between the two are cut further
      // down.
      if (events_hooks.make_runreg_cmd) events_hooks.make_runreg_cmd(ctb);
      if ((ctb->ctb_flags & CTB_SAMI_SENT) && events_hooks.make_sami_cmd) events_hooks.make_sami_cmd(ctb, false);
      count(kUnregistered);
    }
    ctb->ctb_flags &= ~CTB_REGISTERED;
    ctb_list_remove(&s->lccb_reg_ctbs, ctb);
    // Cut before free_ctb_check, which may release the block, so nothing touches ctb after that
    // call.
    ctb->ctb_session = nullptr;
    free_ctb_check(ctb, nullptr);
  }
  // The ids go all at once here, as unlink_preds does not touch them.
  g_ids.erase(key_of(s));
}

// Releases what the registration owns and does nothing when there is none. Predicates that
// unregistering did not remove are unlinked here first, so that no variable keeps a pointer to
// freed memory.
void free_event_reg(cmd_trkng_blk* ctb) {
  event_reg* reg = reg_of(ctb);
  if (!reg) return;
  for (pred_list* p : reg->preds) {
    pred_unlink(p);
    delete p;
  }
  // Freed after the predicates, which hold the same handles as copies and do not own them.
  if (reg->expr) cu_free_expr_1(reg->expr, 0);
  if (reg->rearm) cu_free_expr_1(reg->rearm, 0);
  while (event_rsrc_cb* e = reg->head) {
    if (e->next == e) reg->head = nullptr;
    else {
      e->prev->next = e->next;
      e->next->prev = e->prev;
      reg->head = e->next;
    }
    // Each list element holds its resource handle block, which is released before the element
    // returns to its pool.
    rh_release(e->rh);
    pool_delete(POOL_ERB, e);
  }
  // With the eye cleared and the pointer reset below, reg_of no longer finds a registration on
  // this block.
  reg->eye = 0;
  delete reg;
  ctb->ctb_event_reg = nullptr;
}

// Queues the block for routing with CTB_LOCAL_AGAIN set. A block already on the queue is left as
// it is, without that flag being added, so it is not queued twice.
void reg_requeue(cmd_trkng_blk* ctb) {
  if (ctb->ctb_flags & CTB_ON_ROUTING_QUEUE) return;
  auto* e = static_cast<routing_elem*>(alloc_element(POOL_GQE));
  e->ctb = ctb;
  ++ctb->ctb_routing_pending;
  ctb->ctb_flags |= CTB_ON_ROUTING_QUEUE | CTB_LOCAL_AGAIN;
  routing_queue_append(e);
}

void reg_route_again(cmd_trkng_blk* ctb) {
  // Cleared before the queue test, so a block that reg_requeue has already queued loses the flag
  // too, while keeping its one place.
  ctb->ctb_flags &= ~CTB_LOCAL_AGAIN;
  if (ctb->ctb_flags & CTB_ON_ROUTING_QUEUE) return;
  auto* e = static_cast<routing_elem*>(alloc_element(POOL_GQE));
  e->ctb = ctb;
  ++ctb->ctb_routing_pending;
  ctb->ctb_flags |= CTB_ON_ROUTING_QUEUE;
  routing_queue_append(e);
}

// Has to run before a block with a registration is released, as the block's release reaches
// free_event_reg through this hook.
void events_register() { free_event_reg_hook = free_event_reg; }
