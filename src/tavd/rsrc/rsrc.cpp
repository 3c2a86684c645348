/*
 * Resource entries live in their class's handle tree and stay there while they are referenced,
 * bound, being bound or unbound, or carry an instance. Handle lists and instances take references
 * through rh_hold, and rh_release removes and frees an entry once nothing keeps it. The state of a
 * class is made on first use by cstate and, like the tree, is torn down by rsrc_free_class_state
 * without regard to counts. rsrc_register links this code into the freeing of tracking blocks and
 * into the class table's busy checks.
 */
#include "tavd/rsrc/rsrc.h"

#include <algorithm>

#include "tavd/alloc/index_table.h"
#include "tavd/alloc/pools.h"
#include "tavd/cdef/cdb.h"
#include "tavd/core/work_queues.h"
#include "tavd/log/log.h"
#include "tavd/rst/rst.h"

std::vector<rsrc_class_ctrl*> cct_ng_rh_list;
redirect_hooks_t redirect_hooks;
void (*free_event_reg_hook)(cmd_trkng_blk* ctb) = nullptr;

namespace {

constexpr daemon_counter kRsrcInstMade = static_cast<daemon_counter>(28);
constexpr daemon_counter kRhclMade = static_cast<daemon_counter>(80);
constexpr daemon_counter kRhclFreed = static_cast<daemon_counter>(81);
constexpr daemon_counter kRsrcInstFreed = static_cast<daemon_counter>(29);
constexpr daemon_counter kVarInstMade = static_cast<daemon_counter>(30);
constexpr daemon_counter kVarInstFreed = static_cast<daemon_counter>(31);

void (*g_prev_free_parts)(cmd_trkng_blk* ctb) = nullptr;

// Runs when a tracking block is freed. The event registration goes first, while the block's
// execution fields and handle lists still exist, then the previously installed release function,
// then the lists with their references.
void free_parts(cmd_trkng_blk* ctb) {
  if (free_event_reg_hook && ctb->ctb_event_reg) free_event_reg_hook(ctb);
  if (g_prev_free_parts) g_prev_free_parts(ctb);
  if (auto* x = static_cast<ctb_exec*>(ctb->ctb_exec)) {
    rhcl_free(x->local);
    rhcl_free(x->remote);
    if (x->batch_class && x->batch_slot >= 0) {
      batch_slot& b = cstate(x->batch_class)->batches[x->batch_slot];
      // The slot may already have been given to another batch block, so it is cleared only while
      // it still names this one.
      if (b.block == ctb) b = batch_slot{};
    }
    delete x;
    ctb->ctb_exec = nullptr;
  }
}

kz::cdef::Dattr make_dummy_dattr() {
  kz::cdef::Dattr d;
  d.cb_id = 0x43444261;
  d.name = "locally_undefined_attribute";
  d.attr_id = kDummyAttrId;
  d.data_type = 0;
  d.var_type = 3;
  return d;
}
kz::cdef::Pattr make_dummy_pattr() {
  kz::cdef::Pattr p;
  p.cb_id = 0x43444239;
  p.name = "locally_undefined_attribute";
  p.attr_id = kDummyAttrId;
  p.data_type = 0;
  return p;
}

}  // namespace

void elem_queue_append(elem_queue* q, routing_elem* e) {
  e->next = nullptr;
  if (q->tail) q->tail->next = e;
  else q->head = e;
  q->tail = e;
}

routing_elem* elem_queue_take(elem_queue* q) {
  routing_elem* l = q->head;
  q->head = q->tail = nullptr;
  return l;
}

// The entry's search key points at the handle inside the same object, so a class_state must stay
// at its address and not be copied.
class_state* cstate(rsrc_class_ctrl* cls) {
  if (!cls->parts[0]) {
    auto* s = new class_state;
    s->entry.handle = cls->class_handle;
    s->entry.key_handle = &s->entry.handle;
    s->entry.class_id = cls->def.class_id;
    s->entry.is_class = true;
    s->entry.flags = (cls->class_entry_flags & kClassEntryRmUnavailable) ? RH_RM_UNAVAILABLE : 0;
    cls->parts[0] = s;
  }
  return static_cast<class_state*>(cls->parts[0]);
}

rsrc_handle_cb* class_entry(rsrc_class_ctrl* cls) { return &cstate(cls)->entry; }

rsrc_class_ctrl* rh_class(const rsrc_handle_cb* rh) {
  return rh->class_id < rsrc_class_ctrl_ptrs.size() ? rsrc_class_ctrl_ptrs[rh->class_id] : nullptr;
}

rsrc_handle_cb* rh_find(rsrc_class_ctrl* cls, const kz_resource_handle_t& h) {
  // The search key is shaped like the start of an entry, with the handle as third pointer; on
  // success the tree replaces o with the entry found.
  rst_key1 key{nullptr, nullptr, &h};
  void* o = &key;
  if (!rst_find(&cls->rh_tree, &o)) return nullptr;
  return static_cast<rsrc_handle_cb*>(o);
}

// A new entry starts with no references, so a caller that keeps it must call rh_hold. The key
// pointer is set before the insertion because the tree orders entries by it.
rsrc_handle_cb* rh_find_or_make(rsrc_class_ctrl* cls, const kz_resource_handle_t& h) {
  if (rsrc_handle_cb* rh = rh_find(cls, h)) return rh;
  auto* rh = pool_new<rsrc_handle_cb>(POOL_RHCB);
  rh->handle = h;
  rh->key_handle = &rh->handle;
  rh->class_id = cls->def.class_id;
  rh->flags = (class_entry(cls)->flags & RH_RM_UNAVAILABLE) ? RH_RM_UNAVAILABLE : 0;
  void* o = rh;
  TAVD_ASSERT(rst_insert(&cls->rh_tree, &o), cls->def.class_id, 0, "resource entry inserted twice");
  return rh;
}

void rh_hold(rsrc_handle_cb* rh) {
  TAVD_ASSERT(rh->refs < 0xFFFF, rh->class_id, rh->refs, "resource entry reference count");
  ++rh->refs;
}

void rh_release(rsrc_handle_cb* rh) {
  TAVD_ASSERT(rh->refs > 0, rh->class_id, 0, "resource entry released once too often");
  --rh->refs;
  // A count of zero is not enough to free: an entry with RH_BOUND set, or with an instance, stays
  // in the tree at zero references. The class's own entry is part of class_state and is not a pool
  // element.
  if (rh->refs || rh->is_class || rh->inst || (rh->flags & (RH_BOUND | RH_BIND_REQUESTED | RH_UNBIND_REQUESTED))) return;
  rsrc_class_ctrl* cls = rh_class(rh);
  if (cls) {
    void* o = rh;
    rst_delete(&cls->rh_tree, &o);
  }
  pool_delete(POOL_RHCB, rh);
}

namespace {

// Deletes the variables and cached attributes along with the instance. The reference on the entry
// is not released, because the teardown that calls this frees the entry itself and a release could
// free it first.
void free_inst_whole(rsrc_inst* ri) {
  for (var_inst* v : ri->vars)
    if (v) delete_var_inst(v);
  for (cached_pattr* c : ri->cached) {
    if (!c) continue;
    if (c->var) delete_var_inst(c->var);
    free_cached_pattr(c);
  }
  ri->entry->inst = nullptr;
  ri->eye = 0;
  delete ri;
  count(kRsrcInstFreed);
}

}  // namespace

void rsrc_free_class_state(rsrc_class_ctrl* cls) {
  // Entries are collected first so that the tree is not changed while it is being visited.
  std::vector<rsrc_handle_cb*> entries;
  rst_visit(
      &cls->rh_tree,
      [](void* e, void* arg) {
        static_cast<std::vector<rsrc_handle_cb*>*>(arg)->push_back(static_cast<rsrc_handle_cb*>(e));
        return 0;
      },
      &entries);
  for (rsrc_handle_cb* e : entries) {
    void* o = e;
    rst_delete(&cls->rh_tree, &o);
    if (e->inst) free_inst_whole(e->inst);
    pool_delete(POOL_RHCB, e);
  }
  if (auto* cs = static_cast<class_state*>(cls->parts[0])) {
    if (cs->entry.inst) free_inst_whole(cs->entry.inst);
    while (ng_rh_take(&cs->no_good) != nullptr) continue;  // its entries went with the tree
    std::erase(cct_ng_rh_list, cls);
    delete cs;
    cls->parts[0] = nullptr;
  }
}

// Ids outside the map are ignored. Id 37 sets bit 5 of word 1.
void rsrc_inst::set_ready(std::int32_t id) {
  if (id < 0) return;
  std::size_t w = static_cast<std::size_t>(id) / 32;
  if (w >= ready_map.size()) return;
  ready_map[w] |= 1u << (id % 32);
}

void rsrc_inst::clear_ready(std::int32_t id) {
  if (id < 0) return;
  std::size_t w = static_cast<std::size_t>(id) / 32;
  if (w >= ready_map.size()) return;
  ready_map[w] &= ~(1u << (id % 32));
}

const kz::cdef::Dattr* dummy_dattr() {
  static const kz::cdef::Dattr d = make_dummy_dattr();
  return &d;
}
const kz::cdef::Pattr* dummy_pattr() {
  static const kz::cdef::Pattr p = make_dummy_pattr();
  return &p;
}

const std::vector<kz::cdef::Dattr>& dattrs_of(const rsrc_class_ctrl* cls, char kind) {
  return kind == 'D' ? cls->def.dattrs_c : cls->def.dattrs;
}
const std::vector<kz::cdef::Pattr>& pattrs_of(const rsrc_class_ctrl* cls, char kind) {
  return kind == 'P' ? cls->def.pattrs_c : cls->def.pattrs;
}

// The range check comes first because the type indexes a table of KZ_TYPE_COUNT entries.
bool type_is_pointer_value(std::uint32_t t) { return t < KZ_TYPE_COUNT && (cu_dtc_table_1[t] & CU_DTC_POINTER); }

rsrc_inst* new_rsrc_inst(rsrc_class_ctrl* cls, rsrc_handle_cb* entry, char kind) {
  auto* ri = new rsrc_inst;
  ri->entry = entry;
  ri->cls = cls;
  ri->kind = kind;
  std::size_t n = dattrs_of(cls, kind).size();
  ri->vars.assign(n, nullptr);
  // One bit per dynamic attribute, rounded up to whole words: 33 attributes take 2 words, or 8
  // bytes. The anchor keeps a raw pointer to these words, so the map must not be resized
  // afterwards.
  ri->ready_map.assign((n + 31) / 32, 0);
  ri->anchor.ready_map = ri->ready_map.data();
  ri->anchor.ready_map_bytes = static_cast<std::uint32_t>(ri->ready_map.size() * 4);
  entry->inst = ri;
  rh_hold(entry);
  count(kRsrcInstMade);
  return ri;
}

void ng_rh_push(ng_rh_list* l, rsrc_handle_cb* rh) {
  auto* e = pool_new<ng_rh_ref>(POOL_NRR);
  e->rh = rh;
  if (l->tail) l->tail->next = e;
  else l->head = e;
  l->tail = e;
  ++l->count;
}

rsrc_handle_cb* ng_rh_take(ng_rh_list* l) {
  ng_rh_ref* e = l->head;
  if (!e) return nullptr;
  l->head = e->next;
  if (!l->head) l->tail = nullptr;
  --l->count;
  rsrc_handle_cb* rh = e->rh;
  pool_delete(POOL_NRR, e);
  return rh;
}

cached_pattr* new_cached_pattr() { return pool_new<cached_pattr>(POOL_CPA); }
void free_cached_pattr(cached_pattr* c) { pool_delete(POOL_CPA, c); }

// Variables and cached attributes are not deleted here; the caller must have dealt with them. The
// entry's instance pointer is cleared before rh_release, which would otherwise keep the entry.
void delete_rsrc_inst(rsrc_inst* ri) {
  rsrc_handle_cb* e = ri->entry;
  e->inst = nullptr;
  ri->eye = 0;
  delete ri;
  count(kRsrcInstFreed);
  rh_release(e);
}

var_inst* new_var_inst(rsrc_inst* ri, char kind) {
  auto* v = new var_inst;
  v->inst = ri;
  v->kind = kind;
  count(kVarInstMade);
  return v;
}

void delete_var_inst(var_inst* v) {
  v->eye = 0;
  delete v;
  count(kVarInstFreed);
}

// The returned pointer is good only until the next addition, which may move the vector's elements.
rhcl_entry* rhcl_add(rhcl* l, rsrc_handle_cb* rh, std::uint16_t slot) {
  rh_hold(rh);
  rhcl_entry e;
  e.rh = rh;
  e.slot = slot;
  l->e.push_back(e);
  return &l->e.back();
}

rhcl* alloc_rhcl(cmd_trkng_blk* owner) {
  auto* l = new rhcl;
  l->owner = owner;
  count(kRhclMade);
  return l;
}

void rhcl_free(rhcl* l) {
  if (!l) return;
  count(kRhclFreed);
  for (rhcl_entry& e : l->e)
    if (e.rh) rh_release(e.rh);
  l->eye = 0;
  delete l;
}

ctb_exec* exec_of(cmd_trkng_blk* ctb) {
  if (!ctb->ctb_exec) ctb->ctb_exec = new ctb_exec;
  return static_cast<ctb_exec*>(ctb->ctb_exec);
}
ctb_exec* exec_if(const cmd_trkng_blk* ctb) { return static_cast<ctb_exec*>(ctb->ctb_exec); }

rhcl* local_list(cmd_trkng_blk* ctb, bool make) {
  ctb_exec* x = make ? exec_of(ctb) : exec_if(ctb);
  if (!x) return nullptr;
  if (!x->local && make) {
    x->local = alloc_rhcl(ctb);
  }
  return x->local;
}

rhcl* remote_list(cmd_trkng_blk* ctb) {
  ctb_exec* x = exec_of(ctb);
  if (!x->remote) {
    x->remote = alloc_rhcl(ctb);
  }
  return x->remote;
}

cmd_trkng_blk* ctb_lookup(std::uint32_t index, std::uint32_t seq) {
  // A wider index would be cut to 16 bits and find the wrong block: 0x10005 would look up 5. The
  // default parent index 0xFFFFFFFF also ends here as none.
  if (index > 0xFFFF) return nullptr;
  auto* c = static_cast<cmd_trkng_blk*>(get_ptr_for_index(idxctrl_cmd_trkng_blk, static_cast<std::uint16_t>(index)));
  if (!c || c->eye != kEyeCtb) return nullptr;
  // Indexes can be reused, so the sequence number tells a block from a later one in the same
  // place.
  if (seq && c->ctb_seq != seq) return nullptr;
  return c;
}

void rsrc_register() {
  cdb_hooks.entry_busy = [](void* entry) { return static_cast<rsrc_handle_cb*>(entry)->inst ? 1 : 0; };
  cdb_hooks.class_busy = [](rsrc_class_ctrl* cls) {
    const auto* cs = static_cast<const class_state*>(cls->parts[0]);
    if (!cs) return 0;
    if (cs->entry.inst || cs->sami || cs->on_ng_list || !cs->no_good.empty()) return 1;
    for (const batch_slot& b : cs->batches)
      if (b.block && ctb_lookup(b.block->ctb_index, b.block_seq) == b.block) return 1;
    return 0;
  };
  // A second registration must not save free_parts as its own predecessor, since it would then
  // call itself without end.
  if (ctb_free_parts == free_parts) return;
  g_prev_free_parts = ctb_free_parts;
  ctb_free_parts = free_parts;
}
