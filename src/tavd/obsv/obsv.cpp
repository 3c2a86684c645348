#include "tavd/obsv/obsv.h"
#include "tavd/rsrc/inst_dump.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "proto/cdef/cdef_format.h"
#include "tavd/cdef/cdb.h"
#include "tavd/core/counters.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_data.h"
#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"
#include "tavd/rsrc/rsrc.h"
#include "tavd/sched/sched.h"
#include "tavd/shm/shm.h"
#include "tavd/trace/tracing.h"

obsv_hooks_t obsv_hooks;

namespace {

constexpr daemon_counter kSmemObserved = static_cast<daemon_counter>(36);
constexpr std::uint32_t kEyeCtrl = 0x4F425343, kEyeList = 0x4F42534C, kEyeDelayed = 0x4F425344;

// A list of variables through their observation links; each variable names the
// list it is on.
struct var_list {
  var_inst* head = nullptr;
  bool empty() const { return !head; }
};

void vl_append(var_list* l, var_inst* v) {
  v->obsv_list = l;
  if (!l->head) {
    v->obsv_next = v->obsv_prev = v;
    l->head = v;
    return;
  }
  var_inst* last = l->head->obsv_prev;
  v->obsv_next = l->head;
  v->obsv_prev = last;
  last->obsv_next = v;
  l->head->obsv_prev = v;
}

void vl_remove(var_inst* v) {
  auto* l = static_cast<var_list*>(v->obsv_list);
  if (!l) return;
  if (v->obsv_next == v) {
    l->head = nullptr;
  } else {
    v->obsv_prev->obsv_next = v->obsv_next;
    v->obsv_next->obsv_prev = v->obsv_prev;
    if (l->head == v) l->head = v->obsv_next;
  }
  v->obsv_next = v->obsv_prev = nullptr;
  v->obsv_list = nullptr;
}

// Moves every variable of `from` to the end of `to`.
void vl_move(var_list* from, var_list* to) {
  while (var_inst* v = from->head) {
    vl_remove(v);
    vl_append(to, v);
  }
}

std::vector<var_inst*> vl_items(const var_list& l) {
  std::vector<var_inst*> out;
  if (!l.head) return out;
  var_inst* v = l.head;
  do {
    out.push_back(v);
    v = v->obsv_next;
  } while (v != l.head);
  return out;
}

struct obsv_ctrl;

struct obsv_delayed {
  std::uint32_t eye = kEyeDelayed;
  obsv_delayed* next = nullptr;
  var_list vars;
  timeval t{};
  bool sampled = false;
};

}  // namespace

struct obsv_list {
  std::uint32_t eye = kEyeList;
  obsv_ctrl* ctrl = nullptr;
  float report = 5.0f;
  std::uint16_t interval = 10;
  var_list observed, new_quantities;
  obsv_delayed* delayed_head = nullptr;
  obsv_delayed* delayed_tail = nullptr;
  obsv_delayed* pending = nullptr;
};

namespace {

struct obsv_ctrl {
  std::uint32_t eye = kEyeCtrl;
  float interval = 0;
  bool immediate = false;
  std::vector<obsv_list*> lists;
  timeval last{};
};

std::vector<obsv_ctrl*> g_ctrls;
// The list of variables that belong to no variable class of their definition.
// A class definition may leave a counter's or a quantity's variable class out:
// taken as an inconsistency, that would stop the daemon at the variable's
// first sample (whenever a client first asks for it), so it is observed at an
// interval of 10 s instead.
obsv_list* g_default = nullptr;

double ms_between(const timeval& a, const timeval& b) {
  return (static_cast<double>(b.tv_sec) - a.tv_sec) * 1000.0 + (static_cast<double>(b.tv_usec) - a.tv_usec) / 1000.0;
}

obsv_list* list_of(var_inst* v) {
  rsrc_class_ctrl* cls = v->inst->cls;
  bool klass = v->kind == 'D';
  const auto& slots = klass ? cls->dattr_c_vclass : cls->dattr_vclass;
  var_class_rec* vc = v->attr_id >= 0 && static_cast<std::size_t>(v->attr_id) < slots.size() ? slots[v->attr_id] : nullptr;
  if (vc && vc->obsv_lists) return static_cast<obsv_list*>(vc->obsv_lists);
  if (!g_default) {
    g_default = new obsv_list;
    g_default->report = reporting_interval(10);
    g_default->interval = 10;
  }
  return g_default;
}

const seg_ctrl* segment_of(const var_inst* v) {
  rsrc_mgr_ctrl* rm = v->inst->cls->rm;
  const seg_ctrl* s = rm ? shm_seg_of(rm) : nullptr;
  return s && !(s->flags & SEG_F_UNUSABLE) ? s : nullptr;
}

// A list's variables belong to one manager. The segment stays mapped while the
// daemon has it, so one the manager removed would still read its last values:
// each sampling first asks whether it is gone (then nothing is read, and the
// manager's connection is closed).
bool list_segment_gone(const var_list& l) {
  if (!l.head) return false;
  rsrc_mgr_ctrl* rm = l.head->inst->cls->rm;
  seg_ctrl* s = rm ? shm_seg_of(rm) : nullptr;
  return s && shm_seg_gone(s);
}

// Reads the value of each variable into its raw value.
void baseline(const var_list& l) {
  if (list_segment_gone(l)) return;
  for (var_inst* v : vl_items(l)) {
    const seg_ctrl* s = segment_of(v);
    if (s && shm_slot_ok(s, v->shm_offset, v->data_type)) v->raw = shm_read_value(s, v->shm_offset, v->data_type);
  }
}

void obsv_vars(const var_list& l, float elapsed_ms) {
  if (list_segment_gone(l)) return;
  var_inst* chain = nullptr;
  for (var_inst* v : vl_items(l)) {
    const seg_ctrl* s = segment_of(v);
    // The offset is the manager's word: one outside its segment, or not aligned
    // to the value's width, is not read.
    if (!s || !shm_slot_ok(s, v->shm_offset, v->data_type)) continue;
    v->prev = v->cur;
    v->prev_raw = v->raw;
    v->raw = shm_read_value(s, v->shm_offset, v->data_type);
    v->cur = v->var_type == kz::cdef::kQuantity ? v->raw : counter_rate(v->data_type, v->raw, v->prev_raw, elapsed_ms);
    count(kSmemObserved);
    if (v->state & VAR_NO_VALUE) {
      v->state &= ~VAR_NO_VALUE;
      v->inst->set_ready(v->attr_id);
      if (v->inst->anchor.waiters) sched_wakeup_ri(&v->inst->anchor, 0);
    }
    if (v->preds) {
      v->chain = chain;
      chain = v;
    }
  }
  if (chain && obsv_hooks.evaluate) obsv_hooks.evaluate(chain);
}

void do_delayed_obsv(std::uintptr_t a, std::uintptr_t) {
  auto* b = reinterpret_cast<obsv_delayed*>(a);
  if (b->eye != kEyeDelayed) return;
  timeval now{};
  ::gettimeofday(&now, nullptr);
  if (!b->vars.empty()) {
    obsv_vars(b->vars, static_cast<float>(ms_between(b->t, now)));
    b->t = now;
  }
  b->sampled = true;
}

void schedule_tick(obsv_ctrl* c);

void do_sched_obsv(std::uintptr_t a, std::uintptr_t) {
  auto* c = reinterpret_cast<obsv_ctrl*>(a);
  if (c->eye != kEyeCtrl) return;
  timeval now{};
  ::gettimeofday(&now, nullptr);
  // Before its first tick a control has no time to count from; what it samples
  // then are quantities (counters reach the observed list through their
  // delayed sample), whose value takes no elapsed time.
  float elapsed = c->last.tv_sec ? static_cast<float>(ms_between(c->last, now)) : 0.0f;
  std::vector<obsv_list*> lists = c->lists;
  for (obsv_list* l : lists) {
    if (!l->observed.empty()) obsv_vars(l->observed, elapsed);
    obsv_delayed** link = &l->delayed_head;
    obsv_delayed* prev = nullptr;
    while (obsv_delayed* b = *link) {
      double e = ms_between(b->t, now);
      if (b->sampled && e >= l->report * 1000.0) {
        if (!b->vars.empty()) {
          obsv_vars(b->vars, static_cast<float>(e));
          vl_move(&b->vars, &l->observed);
        }
        *link = b->next;
        if (l->delayed_tail == b) l->delayed_tail = prev;
        b->eye = 0;
        delete b;
        continue;
      }
      prev = b;
      link = &b->next;
    }
    // A batch still waiting for its baseline keeps the list: detached, the
    // immediate pass (which walks the control's lists) would never take it.
    if (l->observed.empty() && l->new_quantities.empty() && !l->delayed_head && !l->pending) {
      std::erase(c->lists, l);
      l->ctrl = nullptr;
    }
  }
  if (!c->lists.empty()) {
    c->last = now;
    schedule_tick(c);
    return;
  }
  std::erase(g_ctrls, c);
  c->eye = 0;
  delete c;
}

void schedule_tick(obsv_ctrl* c) { sched_action(do_sched_obsv, reinterpret_cast<std::uintptr_t>(c), c->interval); }

}  // namespace

float reporting_interval(std::uint16_t r) { return r < 5 ? 5.0f : static_cast<float>(r) + 1.0f; }

namespace {

// A rate beyond what the value's type holds (a manager's value jumping within
// a short interval) is its type's largest value, not an undefined conversion.
template <typename T, typename F>
T saturate(F v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<F>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  if (v <= static_cast<F>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
  return static_cast<T>(v);
}

}  // namespace

std::uint64_t counter_rate(std::uint32_t type, std::uint64_t raw, std::uint64_t prev_raw, float elapsed_ms) {
  if (elapsed_ms == 0.0f) return 0;
  switch (type) {
    case KZ_INT32: {
      std::int32_t a = static_cast<std::int32_t>(raw), b = static_cast<std::int32_t>(prev_raw);
      double d = a > b ? static_cast<double>(a) - b : static_cast<double>(b) - a;
      float q = static_cast<float>(d * 1000.0 / elapsed_ms);
      return static_cast<std::uint32_t>(saturate<std::int32_t>(std::trunc(q)));
    }
    case KZ_UINT32: {
      std::uint32_t a = static_cast<std::uint32_t>(raw), b = static_cast<std::uint32_t>(prev_raw);
      double d = a > b ? a - b : b - a;
      float q = static_cast<float>(d * 1000.0 / elapsed_ms);
      return saturate<std::uint32_t>(std::trunc(q));
    }
    case KZ_INT64: {
      std::int64_t a = static_cast<std::int64_t>(raw), b = static_cast<std::int64_t>(prev_raw);
      long double d = a > b ? static_cast<long double>(a) - b : static_cast<long double>(b) - a;
      return static_cast<std::uint64_t>(saturate<std::int64_t>(d * 1000.0L / elapsed_ms));
    }
    case KZ_UINT64: {
      double d = raw > prev_raw ? static_cast<double>(raw - prev_raw) : static_cast<double>(prev_raw - raw);
      return saturate<std::uint64_t>(d * 1000.0 / elapsed_ms);
    }
    case KZ_FLOAT32: {
      float a, b;
      std::uint32_t ra = static_cast<std::uint32_t>(raw), rb = static_cast<std::uint32_t>(prev_raw);
      std::memcpy(&a, &ra, 4);
      std::memcpy(&b, &rb, 4);
      float r = (a - b) * 1000.0f / elapsed_ms;
      std::uint32_t out;
      std::memcpy(&out, &r, 4);
      return out;
    }
    case KZ_FLOAT64: {
      double a, b;
      std::memcpy(&a, &raw, 8);
      std::memcpy(&b, &prev_raw, 8);
      double r = (a - b) * 1000.0 / elapsed_ms;
      std::uint64_t out;
      std::memcpy(&out, &r, 8);
      return out;
    }
    default:
      return 0;
  }
}

void rvo_init_obsv_lists(var_class_rec* vc) {
  if (vc->obsv_lists) return;
  auto* l = new obsv_list;
  l->report = reporting_interval(vc->def.report_interval);
  // An interval of 0 from a class definition would tick without pause.
  l->interval = vc->def.obsv_interval ? vc->def.obsv_interval : 1;
  vc->obsv_lists = l;
}

void rvo_free_obsv_lists(var_class_rec* vc) {
  auto* l = static_cast<obsv_list*>(vc->obsv_lists);
  if (!l) return;
  bool observes = !l->observed.empty() || !l->new_quantities.empty() || (l->pending && !l->pending->vars.empty());
  for (obsv_delayed* b = l->delayed_head; b; b = b->next) observes |= !b->vars.empty();
  TAVD_ASSERT(!observes, 0, 0, "a variable class that still observes");
  // What the next tick would have cleaned up. A delayed batch whose sample is still
  // scheduled stays allocated (its timer holds it); it observes nothing.
  if (l->ctrl) std::erase(l->ctrl->lists, l);
  delete l->pending;
  for (obsv_delayed* b = l->delayed_head; b;) {
    obsv_delayed* n = b->next;
    if (b->sampled) {
      b->eye = 0;
      delete b;
    }
    b = n;
  }
  l->eye = 0;
  delete l;
  vc->obsv_lists = nullptr;
}

void rvo_add_shm_var(var_inst* v) {
  TAVD_ASSERT(!v->obsv_list, v->attr_id, 0, "a variable observed twice");
  obsv_list* l = list_of(v);
  if (!l->ctrl) {
    for (obsv_ctrl* c : g_ctrls)
      if (c->interval == static_cast<float>(l->interval)) {
        l->ctrl = c;
        break;
      }
    if (!l->ctrl) {
      auto* c = new obsv_ctrl;
      c->interval = static_cast<float>(l->interval);
      g_ctrls.push_back(c);
      schedule_tick(c);
      l->ctrl = c;
    }
    l->ctrl->lists.push_back(l);
  }
  if (v->var_type == kz::cdef::kQuantity) {
    vl_append(&l->new_quantities, v);
  } else {
    if (!l->pending) l->pending = new obsv_delayed;
    vl_append(&l->pending->vars, v);
  }
  l->ctrl->immediate = true;
  tavd_flags |= TAVD_F_IMMED_OBSV;
}

void rvo_del_shm_var(var_inst* v) { vl_remove(v); }

void rvo_immediate() {
  if (traced(TRC_IOLISTS)) {
    dump_obsv_lists();
    trc_set_level("iolists=0");
  }
  std::vector<obsv_ctrl*> ctrls = g_ctrls;
  for (obsv_ctrl* c : ctrls) {
    if (!c->immediate) continue;
    c->immediate = false;
    std::vector<obsv_list*> lists = c->lists;
    for (obsv_list* l : lists) {
      if (!l->new_quantities.empty()) {
        obsv_vars(l->new_quantities, 0);
        vl_move(&l->new_quantities, &l->observed);
      }
      obsv_delayed* b = l->pending;
      if (!b) continue;
      l->pending = nullptr;
      if (b->vars.empty()) {
        b->eye = 0;
        delete b;
        continue;
      }
      baseline(b->vars);
      ::gettimeofday(&b->t, nullptr);
      sched_action(do_delayed_obsv, reinterpret_cast<std::uintptr_t>(b), l->report);
      if (l->delayed_tail) l->delayed_tail->next = b;
      else l->delayed_head = b;
      l->delayed_tail = b;
    }
  }
}

int obsv_timer_count() { return static_cast<int>(g_ctrls.size()); }

void dump_obsv_lists() {
  // One-time dump: written whatever the category's level.
  constexpr int kAlways = -1;
  bool any = false;
  for (obsv_ctrl* c : g_ctrls) {
    if (c->lists.empty()) continue;
    any = true;
    // The control list: its address, interval in whole seconds, and its list
    // count, immediate flag and last pass (seconds).
    trace_data ctrl;
    ctrl.address(c).u32(static_cast<std::uint32_t>(c->interval)).u32(static_cast<std::uint32_t>(c->lists.size()))
        .u32(c->immediate ? 1 : 0).u32(static_cast<std::uint32_t>(c->last.tv_sec));
    ctrl.write(TRC_IOLISTS, kAlways, 0xED);
    for (obsv_list* l : c->lists) {
      std::uint32_t delayed = 0;
      for (obsv_delayed* b = l->delayed_head; b; b = b->next) delayed += static_cast<std::uint32_t>(vl_items(b->vars).size());
      // An entry: its address, report interval (milliseconds), observation
      // interval, and the counts of its observed, new and delayed variables.
      trace_data list;
      list.address(l).u32(static_cast<std::uint32_t>(l->report * 1000.0f)).u32(l->interval)
          .u32(static_cast<std::uint32_t>(vl_items(l->observed).size()))
          .u32(static_cast<std::uint32_t>(vl_items(l->new_quantities).size())).u32(delayed);
      list.write(TRC_IOLISTS, kAlways, 0xEE);
      // Each observed variable, then its observers (the instances' other variables).
      for (var_inst* v : vl_items(l->observed)) {
        dump_instance(TRC_IOLISTS, v, v->shm_tagged ? 0xEF : 0xF0);
        if (v->inst)
          for (var_inst* o : v->inst->vars)
            if (o && o != v && o->preds) dump_instance(TRC_IOLISTS, o, o->shm_tagged ? 0xF2 : 0xF3);
      }
      for (var_inst* v : vl_items(l->new_quantities)) dump_instance(TRC_IOLISTS, v, 0xF1);
    }
  }
  if (!any) trace_data{}.write(TRC_IOLISTS, kAlways, 0xEC);
}

void obsv_reset_for_testing() {
  for (obsv_ctrl* c : g_ctrls) {
    for (obsv_list* l : c->lists) l->ctrl = nullptr;
    c->eye = 0;
    delete c;
  }
  g_ctrls.clear();
}
