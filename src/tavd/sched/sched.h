// Timed actions and wait queues. The control loop never times out: timed
// actions sit in one delta-ordered queue driven by the process interval timer
// (SIGALRM); waits are parked until another part wakes them, and the loop runs
// what was woken after it has served the ready descriptors. Main thread only.
//
// Delays are rounded up to the next half second. Actions due at the same time
// run in one pass: the first scheduled first, then the later ones with the
// most recently scheduled directly behind it (A, B, C scheduled for one time
// run as A, C, B). Scheduling from inside an action (or a visitor) waits until
// the pass is over.
#pragma once

#include <cstdint>

typedef void (*sched_fn)(std::uintptr_t a1, std::uintptr_t a2);
typedef void (*wait_fn)(std::uintptr_t event, std::uintptr_t id, int result);
// Returns 0 to cancel the visited action.
typedef int (*sched_visitor)(sched_fn fn, std::uintptr_t a1, std::uintptr_t a2, std::uintptr_t argument);

void sched_action(sched_fn fn, std::uintptr_t a1, double delay);
void sched_action2(sched_fn fn, std::uintptr_t a1, std::uintptr_t a2, double delay);
void sched_execute_action_now(sched_fn fn, sched_visitor visitor, std::uintptr_t argument);
// After SIGALRM, or when an action is due at once.
void sched_process_work_queue();

// Waits keyed by (event, id); id -1 in wake-up and cancel means any id.
void sched_wait(wait_fn fn, std::uintptr_t event, std::uintptr_t id);
void sched_wakeup(std::uintptr_t event, std::uintptr_t id, int result);
void sched_cancel_wait(std::uintptr_t event, std::uintptr_t id);
void sched_process_awake_queue();

// Waits of queries on a resource instance until the variable values they
// need are ready. The instance embeds this anchor (its layout is the
// instance's part's; this layer needs the list, the waiters flag and the map
// of ready variables).
struct sched_ri_elem;
struct sched_ri_anchor {
  sched_ri_elem* head = nullptr;
  sched_ri_elem* tail = nullptr;
  bool waiters = false;
  std::uint32_t ready_map_bytes = 0;
  const std::uint32_t* ready_map = nullptr;
};
void sched_wait_ri(sched_ri_anchor* instance, void* query, const std::uint32_t* needed_map, void* argument);
// Result 1 wakes every wait; otherwise only waits whose needed bits are all ready.
void sched_wakeup_ri(sched_ri_anchor* instance, int result);
// Calls the query part's completion for each woken query wait.
void sched_process_qry_awake_queue();

// Elements in use and free (daemon counters 48 and 49).
std::uint32_t sched_elements_allocated();

// For tests: the queued actions' delays, in order (relative, as kept).
int sched_queue_delays(double* out, int max);
// Drops every queued action and wait (the state of a fresh daemon).
void sched_reset_for_testing();
