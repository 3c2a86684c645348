// The daemon state a manager's stream is read against, made the same way for
// every fuzz input and for the seed writer: the test classes loaded, the
// command layers registered, the class's manager connected (it writes nothing),
// one bound resource with monitored variables and cached attributes, the class
// bound with one pending bind of resources, and internal commands waiting for
// their answers (a bind, an enumeration, a caching request, a monitor start).
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "proto/rm_stream/rm_stream.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "proto/rm_stream/frame.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/core/work_queues.h"
#include "tavd/alloc/pools.h"
#include "tavd/inst/inst.h"
#include "tavd/obsv/obsv.h"
#include "tavd/rst/rst.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/rmrsp/rmrsp.h"
#include "tavd/rsrc/rsrc.h"
#include "tavd/sched/sched.h"
#include "tests/tavd/support/class_tree.h"

namespace rmfuzz {

inline constexpr std::uint16_t kClassId = 200;
inline constexpr std::uint32_t kBoundIndex = 3;

struct State {
  rsrc_class_ctrl* cls = nullptr;
  rsrc_mgr_ctrl* rm = nullptr;
  cmd_trkng_blk* bind = nullptr;     // a resource bind (0x400b) with one resource
  cmd_trkng_blk* enumerate = nullptr;
  cmd_trkng_blk* monitor = nullptr;  // a monitor start batch of the bound resource
};

inline kz_resource_handle_t handle(std::uint32_t id) { return kz_resource_handle_t{kClassId, 0, 0, 0, id, 0}; }

inline std::unique_ptr<kz::test::ClassTree>& tree() {
  static std::unique_ptr<kz::test::ClassTree> t;
  return t;
}

inline void drain_routing() {
  // Blocks made here sit on the routing queue; nothing routes them in the harness.
  while (routing_elem* e = routing_queue_detach()) {
    while (e) {
      routing_elem* n = e->next;
      e->ctb->ctb_flags &= ~CTB_ON_ROUTING_QUEUE;
      --e->ctb->ctb_routing_pending;
      free_element(POOL_GQE, e);
      e = n;
    }
  }
}

inline State make_state() {
  static bool once = false;
  if (!once) {
    once = true;
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGALRM);
    ::sigprocmask(SIG_BLOCK, &s, nullptr);
    tree() = std::make_unique<kz::test::ClassTree>();
    tavd_cmdproc_register();
    tavd_rmrsp_register();
  }
  State st;
  load_cdefs(0);
  st.cls = cdbi_class_checked(kClassId);
  st.rm = st.cls->rm;
  rm_state(st.rm)->flags |= RMC_CONNECTED | RMC_READY;
  rm_state(st.rm)->flags &= ~RMC_COUNTERS;  // no System V segment per input
  class_state* cs = cstate(st.cls);
  cs->bind_flags = CB_BOUND;
  // One bound resource with a started state variable and a cached attribute.
  rsrc_handle_cb* rh = rh_find_or_make(st.cls, handle(7));
  rh->flags |= RH_BOUND;
  rh->tag = rmp::make_tag(kClassId, kBoundIndex);
  cs->bound.assign(kBoundIndex + 16, nullptr);
  cs->bound[kBoundIndex] = rh;
  rh_hold(rh);
  for (std::int32_t id = 0; id < 5; ++id) {
    var_inst* v = inst_find_var_inst(st.cls, id, 'd', rh);
    v->state = VAR_STARTED_R | VAR_NO_VALUE;
  }
  rsrc_inst* cri = inst_get_rsrc_inst(st.cls, 'D', class_entry(st.cls));
  cri->cached.resize(2, nullptr);
  for (std::int32_t id = 0; id < 2; ++id) {
    auto* c = new_cached_pattr();
    c->id = id;
    c->type = id == 0 ? KZ_UINT32 : KZ_CHAR_PTR;
    c->flags = CPA_CACHED;
    c->uses = 1;
    cri->cached[static_cast<std::size_t>(id)] = c;
  }
  // Internal commands waiting for their answers.
  rsrc_handle_cb* fresh = rh_find_or_make(st.cls, handle(8));
  fresh->flags |= RH_BIND_REQUESTED;
  std::uint8_t* buf = nullptr;
  st.bind = cmdu_make_common_cmd(st.cls, nullptr, 8, &buf, 9);
  st.bind->ctb_flags |= std::uint32_t{CTB_CLASS} | std::uint32_t{CTB_RM_CMD};
  rhcl* keep = new rhcl;
  keep->owner = st.bind;
  rhcl_add(keep, fresh, 0);
  exec_of(st.bind)->local = keep;
  st.enumerate = cmdu_make_common_cmd(st.cls, nullptr, 8, &buf, 9);
  st.enumerate->ctb_flags |= std::uint32_t{CTB_CLASS} | std::uint32_t{CTB_RM_CMD};
  var_inst* start = inst_find_var_inst(st.cls, 1, 'd', rh);
  start->state = VAR_PENDING_R | VAR_START_OUT | VAR_NO_VALUE;
  start->chain = nullptr;
  cmdu_start_stop_monitor(true, st.cls, start, 1, nullptr);
  st.monitor = cs->batches[BATCH_RSRC_START].block;
  st.monitor->ctb_flags |= CTB_RM_CMD;
  st.monitor->ctb_rsp_pending = 1;
  st.monitor->ctb_slots[0].slot_pending = 1;
  local_list(st.monitor, false)->sent = 1;
  drain_routing();
  return st;
}

// Symbolic block references of fuzz inputs: a response naming block index
// 0xB10C000k (any sequence) answers the harness's k-th waiting command.
inline constexpr std::uint32_t kSymbolicBlock = 0xB10C0000u;
inline void resolve_blocks(std::uint8_t* p, std::size_t size, const State& st) {
  rmp::StreamInfo info;
  if (rmp::read_stream_header(p, size, &info) != 0) return;
  const cmd_trkng_blk* blocks[] = {st.bind, st.enumerate, st.monitor};
  for (std::uint32_t i = 0; i < info.count; ++i) {
    std::uint32_t off = load_u32(p + 16 + 8ull * i, info.order);
    if (off > size || size - off < 16 || (load_u32(p + off, info.order) >> 24) != rmp::kResponse) continue;
    std::uint32_t index = load_u32(p + off + 8, info.order);
    if ((index & 0xFFFF0000u) != kSymbolicBlock || (index & 0xFFFF) >= 3) continue;
    const cmd_trkng_blk* b = blocks[index & 0xFFFF];
    store_u32(p + off + 8, b->ctb_index, info.order);
    store_u32(p + off + 12, b->ctb_seq, info.order);
  }
}

// What the execution layers keep of a class (its entries, instances and state),
// freed whatever it is waiting for: the daemon never frees it all at once.
inline void free_execution_state(rsrc_class_ctrl* cls) {
  auto free_inst = [](rsrc_inst* ri) {
    for (var_inst* v : ri->vars)
      if (v) delete_var_inst(v);
    for (cached_pattr* c : ri->cached) {
      if (!c) continue;
      if (c->var) delete_var_inst(c->var);
      free_cached_pattr(c);
    }
    ri->entry->inst = nullptr;
    delete ri;
  };
  std::vector<rsrc_handle_cb*> entries;
  rst_visit(&cls->rh_tree, [](void* e, void* arg) {
    static_cast<std::vector<rsrc_handle_cb*>*>(arg)->push_back(static_cast<rsrc_handle_cb*>(e));
    return 0;
  }, &entries);
  for (rsrc_handle_cb* e : entries) {
    void* o = e;
    rst_delete(&cls->rh_tree, &o);
    if (e->inst) free_inst(e->inst);
    pool_delete(POOL_RHCB, e);
  }
  if (auto* cs = static_cast<class_state*>(cls->parts[0])) {
    if (cs->entry.inst) free_inst(cs->entry.inst);
    while (ng_rh_take(&cs->no_good) != nullptr) continue;
    delete cs;
    cls->parts[0] = nullptr;
  }
}

inline void reset_state() {
  drain_routing();
  // Every block left over is freed, whatever it still waits for.
  for (std::uint32_t i = 0; idxctrl_cmd_trkng_blk && i <= idxctrl_cmd_trkng_blk->highest; ++i) {
    auto* c = static_cast<cmd_trkng_blk*>(get_ptr_for_index(idxctrl_cmd_trkng_blk, static_cast<std::uint16_t>(i)));
    if (!c) continue;
    c->ctb_routing_pending = 0;
    c->ctb_rsp_pending = 0;
    c->ctb_flags &= ~std::uint32_t{CTB_WORK_8 | CTB_WORK_12 | CTB_WORK_17};
    free_ctb_check(c, nullptr);
  }
  // What the classes kept goes too: a long run would otherwise grow by each
  // input's entries, instances and bound tables until it is out of memory.
  for (rsrc_class_ctrl* c : rsrc_class_ctrl_ptrs)
    if (c) free_execution_state(c);
  rm_reset_for_testing();
  sched_reset_for_testing();
  cdb_reset_for_testing();
}

}  // namespace rmfuzz
