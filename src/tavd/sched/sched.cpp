#include "tavd/sched/sched.h"

#include <sys/time.h>

#include <cerrno>
#include <cmath>
#include <cstddef>

#include "tavd/alloc/memory.h"
#include "tavd/base/tavd_exit.h"
#include "tavd/core/counters.h"
#include "tavd/core/services.h"
#include "tavd/core/signal_flags.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/log/log.h"

struct sched_ri_elem {
  sched_ri_elem* next;
  sched_ri_anchor* instance;
  void* query;
  const std::uint32_t* needed;
  int result;
  void* argument;
};

namespace {

// One element type for all queues (taken from the free list).
struct Elem {
  Elem* next;
  // timed action
  sched_fn fn;
  std::uintptr_t a1, a2;
  double delay;
  // wait
  wait_fn wfn;
  std::uintptr_t event, id;
  int result;
  // resource-instance wait
  sched_ri_elem ri;
};

constexpr int kElementsPerBlock = 16;

Elem* g_free = nullptr;
std::uint32_t g_allocated = 0;

Elem* work_queue = nullptr;
Elem* wq_delayed_head = nullptr;
Elem* wq_delayed_tail = nullptr;
bool queue_being_processed = false;
Elem* wait_head = nullptr;
Elem* wait_tail = nullptr;
Elem* awake_head = nullptr;
Elem* awake_tail = nullptr;
sched_ri_elem* qry_awake_head = nullptr;
sched_ri_elem* qry_awake_tail = nullptr;

Elem* alloc_wwq() {
  if (!g_free) {
    auto* block = static_cast<Elem*>(tavd_malloc(sizeof(Elem) * kElementsPerBlock));
    for (int i = 0; i < kElementsPerBlock; ++i) {
      block[i].next = g_free;
      g_free = &block[i];
    }
    g_allocated += kElementsPerBlock;
    daemon_cntrs[CNT_SCHED_ELEMS].store(static_cast<std::int32_t>(g_allocated));
    count(CNT_FREE_ELEMS, kElementsPerBlock);
  }
  Elem* e = g_free;
  g_free = e->next;
  count(CNT_FREE_ELEMS, -1);
  *e = Elem{};
  return e;
}

void free_wwq(Elem* e) {
  e->next = g_free;
  g_free = e;
  count(CNT_FREE_ELEMS);
}

Elem* elem_of(sched_ri_elem* r) {
  return reinterpret_cast<Elem*>(reinterpret_cast<char*>(r) - offsetof(Elem, ri));
}

// Rounds a delay up to the next half second.
double round_delay(double d) {
  double whole = std::trunc(d), f = d - whole;
  if (f > 0 && f <= 0.5) return whole + 0.5;
  if (f > 0.5) return whole + 1.0;
  return whole;
}

void set_timer(double seconds) {
  itimerval it{};
  it.it_value.tv_sec = static_cast<time_t>(seconds);
  it.it_value.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
  if (it.it_value.tv_sec == 0 && it.it_value.tv_usec == 0) it.it_value.tv_usec = 1;
  if (setitimer(ITIMER_REAL, &it, nullptr) != 0) {
    log_syscall_err(TAVD_HERE, "setitimer", errno);
    tavd_exit(1);
  }
}

// Stops the timer and gives what it had left, rounded to half seconds (and,
// when asked, as it was).
double stop_timer(double* exact = nullptr) {
  itimerval zero{}, old{};
  if (setitimer(ITIMER_REAL, &zero, &old) != 0) {
    log_syscall_err(TAVD_HERE, "setitimer", errno);
    tavd_exit(1);
  }
  if (exact) *exact = static_cast<double>(old.it_value.tv_sec) + old.it_value.tv_usec / 1e6;
  double left = static_cast<double>(old.it_value.tv_sec);
  long us = old.it_value.tv_usec;
  if (us >= 750000)
    left += 1.0;
  else if (us >= 250000)
    left += 0.5;
  return left;
}

void due_now() {
  caught_alrm = 1;
  tavd_flags |= TAVD_F_WORK_DUE;
}

// At the sched level above 3, the work queue after an insertion: its head,
// then each timed action's fields (next, function, arguments, delay).
void dump_work_queue() {
  if (!traced(TRC_SCHED, 3)) return;
  tavd_trace(TRC_SCHED, 3, 0x20, "sched: work queue at %p\n", static_cast<void*>(work_queue));
  for (Elem* e = work_queue; e; e = e->next)
    tavd_trace_data(TRC_SCHED, 3, 0x21, e, offsetof(Elem, delay) + sizeof e->delay);
}

void queue_insert(Elem* n) {
  double d = n->delay;
  int passed = 0;
  Elem** link = &work_queue;
  while (*link) {
    Elem* e = *link;
    ++passed;
    if (d == e->delay) {
      n->delay = 0;
      n->next = e->next;
      e->next = n;
      tavd_trace(TRC_SCHED, 2, 0x22, "sched: insert passed %d\n", passed);
      dump_work_queue();
      return;
    }
    if (d < e->delay) {
      n->delay = d;
      e->delay -= d;
      n->next = e;
      *link = n;
      tavd_trace(TRC_SCHED, 2, 0x22, "sched: insert passed %d\n", passed);
      dump_work_queue();
      return;
    }
    d -= e->delay;
    link = &e->next;
  }
  n->delay = d;
  n->next = nullptr;
  *link = n;
  tavd_trace(TRC_SCHED, 2, 0x22, "sched: insert passed %d\n", passed);
  dump_work_queue();
}

void insert_delayed() {
  Elem* e = wq_delayed_head;
  wq_delayed_head = wq_delayed_tail = nullptr;
  while (e) {
    Elem* n = e->next;
    queue_insert(e);
    e = n;
  }
}

}  // namespace

void sched_action(sched_fn fn, std::uintptr_t a1, double delay) { sched_action2(fn, a1, 0, delay); }

void sched_action2(sched_fn fn, std::uintptr_t a1, std::uintptr_t a2, double delay) {
  Elem* e = alloc_wwq();
  e->fn = fn;
  e->a1 = a1;
  e->a2 = a2;
  e->delay = round_delay(delay);
  if (queue_being_processed) {
    e->next = nullptr;
    if (wq_delayed_tail)
      wq_delayed_tail->next = e;
    else
      wq_delayed_head = e;
    wq_delayed_tail = e;
    return;
  }
  double exact = 0;
  double left = stop_timer(&exact);
  Elem* first = work_queue;
  if (work_queue) work_queue->delay = left;
  queue_insert(e);
  // The queue keeps the rounded time, by which the new action found its place;
  // the timer gets the time really left while the same action stays first.
  // Armed with the rounded time, actions scheduled more often than every
  // quarter second would give back what the last one took, and the first action
  // would never come due.
  if (work_queue->delay > 0)
    set_timer(work_queue == first && exact > 0 ? exact : work_queue->delay);
  else
    due_now();
}

void sched_process_work_queue() {
  if (!work_queue) return;
  queue_being_processed = true;
  int removed = 0, ran = 0;
  do {
    Elem* e = work_queue;
    work_queue = e->next;
    ++removed;
    if (e->fn) {
      ++ran;
      e->fn(e->a1, e->a2);
    }
    free_wwq(e);
  } while (work_queue && work_queue->delay == 0);
  tavd_trace(TRC_SCHED, 2, 0x23, "sched: removed %d ran %d\n", removed, ran);
  queue_being_processed = false;
  insert_delayed();
  if (work_queue) {
    if (work_queue->delay > 0)
      set_timer(work_queue->delay);
    else
      due_now();
  }
}

void sched_execute_action_now(sched_fn fn, sched_visitor visitor, std::uintptr_t argument) {
  if (!work_queue) return;
  queue_being_processed = true;
  int n = 0, matched = 0, cancelled = 0;
  for (Elem* e = work_queue; e; e = e->next) {
    ++n;
    if (e->fn != fn || !fn) continue;
    ++matched;
    if (visitor(e->fn, e->a1, e->a2, argument) == 0) {
      e->fn = nullptr;
      ++cancelled;
    }
  }
  tavd_trace(TRC_SCHED, 2, 0x24, "sched: visited %d matched %d cancelled %d\n", n, matched, cancelled);
  queue_being_processed = false;
  insert_delayed();
}

void sched_wait(wait_fn fn, std::uintptr_t event, std::uintptr_t id) {
  Elem* e = alloc_wwq();
  e->wfn = fn;
  e->event = event;
  e->id = id;
  e->next = nullptr;
  if (wait_tail)
    wait_tail->next = e;
  else
    wait_head = e;
  wait_tail = e;
}

void sched_wakeup(std::uintptr_t event, std::uintptr_t id, int result) {
  int examined = 0;
  Elem** link = &wait_head;
  Elem* prev = nullptr;
  while (*link) {
    Elem* e = *link;
    ++examined;
    if (e->event == event && (id == static_cast<std::uintptr_t>(-1) || e->id == id)) {
      *link = e->next;
      if (wait_tail == e) wait_tail = prev;
      e->result = result;
      e->next = nullptr;
      if (awake_tail)
        awake_tail->next = e;
      else
        awake_head = e;
      awake_tail = e;
      tavd_flags |= TAVD_F_AWAKE_Q;
      continue;
    }
    prev = e;
    link = &e->next;
  }
  tavd_trace(TRC_SCHED, 2, 0x25, "sched: wakeup examined %d\n", examined);
}

void sched_cancel_wait(std::uintptr_t event, std::uintptr_t id) {
  for (Elem** head : {&wait_head, &awake_head}) {
    Elem** tail = head == &wait_head ? &wait_tail : &awake_tail;
    Elem** link = head;
    Elem* prev = nullptr;
    while (*link) {
      Elem* e = *link;
      if (e->event == event && (id == static_cast<std::uintptr_t>(-1) || e->id == id)) {
        *link = e->next;
        if (*tail == e) *tail = prev;
        free_wwq(e);
        continue;
      }
      prev = e;
      link = &e->next;
    }
  }
}

void sched_process_awake_queue() {
  while (Elem* e = awake_head) {
    awake_head = e->next;
    if (!awake_head) awake_tail = nullptr;
    e->wfn(e->event, e->id, e->result);
    free_wwq(e);
  }
  tavd_flags &= ~TAVD_F_AWAKE_Q;
}

void sched_wait_ri(sched_ri_anchor* instance, void* query, const std::uint32_t* needed_map, void* argument) {
  Elem* e = alloc_wwq();
  sched_ri_elem* r = &e->ri;
  *r = sched_ri_elem{nullptr, instance, query, needed_map, 0, argument};
  if (instance->tail)
    instance->tail->next = r;
  else
    instance->head = r;
  instance->tail = r;
  instance->waiters = true;
}

void sched_wakeup_ri(sched_ri_anchor* instance, int result) {
  int examined = 0;
  sched_ri_elem** link = &instance->head;
  sched_ri_elem* prev = nullptr;
  while (*link) {
    sched_ri_elem* r = *link;
    ++examined;
    TAVD_ASSERT(r->instance == instance, 0, 0, "sched_wakeup_ri: wait on another instance");
    bool wake = result == 1;
    if (!wake) {
      wake = true;
      for (std::uint32_t w = 0; w < instance->ready_map_bytes / 4; ++w)
        if ((r->needed[w] & instance->ready_map[w]) != r->needed[w]) {
          wake = false;
          break;
        }
    }
    if (wake) {
      *link = r->next;
      if (instance->tail == r) instance->tail = prev;
      r->result = result;
      r->next = nullptr;
      if (qry_awake_tail)
        qry_awake_tail->next = r;
      else
        qry_awake_head = r;
      qry_awake_tail = r;
      tavd_flags |= TAVD_F_QRY_AWAKE_Q;
      continue;
    }
    prev = r;
    link = &r->next;
  }
  if (result == 1) TAVD_ASSERT(instance->head == nullptr, 0, 0, "sched_wakeup_ri: waits left");
  if (!instance->head) instance->waiters = false;
  tavd_trace(TRC_SCHED, 2, 0x26, "sched: ri wakeup examined %d\n", examined);
}

void sched_process_qry_awake_queue() {
  while (sched_ri_elem* r = qry_awake_head) {
    qry_awake_head = r->next;
    if (!qry_awake_head) qry_awake_tail = nullptr;
    if (tavd_services.query_wait_for_insts)
      tavd_services.query_wait_for_insts(r->instance, r->query, r->result, r->argument);
    free_wwq(elem_of(r));
  }
  tavd_flags &= ~TAVD_F_QRY_AWAKE_Q;
}

std::uint32_t sched_elements_allocated() { return g_allocated; }

int sched_queue_delays(double* out, int max) {
  int n = 0;
  for (Elem* e = work_queue; e && n < max; e = e->next) out[n++] = e->delay;
  return n;
}

void sched_reset_for_testing() {
  stop_timer();
  for (Elem** head : {&work_queue, &wq_delayed_head, &wait_head, &awake_head})
    while (Elem* e = *head) {
      *head = e->next;
      free_wwq(e);
    }
  wq_delayed_tail = wait_tail = awake_tail = nullptr;
  qry_awake_head = qry_awake_tail = nullptr;
  queue_being_processed = false;
}
