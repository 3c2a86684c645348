// Observation of the counter and quantity variables that resource managers keep
// in their shared-memory segments: which variables are sampled and when (one
// timer per observation interval, shared by the variable classes that have it),
// and what a sample yields: a quantity's value, a counter's change per second.
// Every sample of a variable with event predicates goes on to event evaluation;
// the first one wakes a query that waits for it. Main thread.
//
// A new counter takes a baseline at once and its first rate one reporting
// interval R later (R = 5 for a reporting interval below 5 seconds, else the
// interval + 1); a new quantity is sampled at once. From then on every tick of
// its class's observation interval samples it.
#pragma once

#include <sys/time.h>

#include <cstdint>

struct var_inst;
struct var_class_rec;
struct obsv_list;

// Gives a variable class its observation list (at load).
void rvo_init_obsv_lists(var_class_rec* vc);
// Frees it (the class must observe nothing).
void rvo_free_obsv_lists(var_class_rec* vc);
// Puts a started counter or quantity under observation (it must be on no list).
void rvo_add_shm_var(var_inst* v);
// Takes it off the list it is on.
void rvo_del_shm_var(var_inst* v);
// The immediate pass (the control loop, when TAVD_F_IMMED_OBSV is set).
void rvo_immediate();

// The change per second of a counter of `type` from prev_raw to raw over
// elapsed_ms milliseconds (0 when no time passed), as the bits of its type.
std::uint64_t counter_rate(std::uint32_t type, std::uint64_t raw, std::uint64_t prev_raw, float elapsed_ms);
// The reporting interval R of a class's rvc_report_interval.
float reporting_interval(std::uint16_t report_interval);

// What a sample leads to (hooks of the layers above; empty: skipped).
struct obsv_hooks_t {
  // A chain of sampled variables with predicates (linked through var_inst::chain).
  void (*evaluate)(var_inst* chain) = nullptr;
};
extern obsv_hooks_t obsv_hooks;

// For tests and the trace dump: the number of timers, and of the variables a list
// observes.
int obsv_timer_count();
void dump_obsv_lists();
void obsv_reset_for_testing();
