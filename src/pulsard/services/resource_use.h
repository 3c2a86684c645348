// Samples of the daemon's own resource use (CPU time and major page faults).
#pragma once

#include <sys/time.h>

struct pulsar_resource_use {
  timeval last_update;  // total: when taken; delta: the time between two samples
  long majflt;
  timeval cpu_time;     // user plus system
};

extern pulsar_resource_use resource_use_total;
extern pulsar_resource_use resource_use_delta;

// Takes a sample into total and the change since the previous one into delta, logging
// them (messages 853, 854) when asked. Any thread: the main thread and the
// heartbeating thread both take samples of the two daemon-wide records.
void collect_pulsar_resource_use(pulsar_resource_use* total, pulsar_resource_use* delta, bool print_values,
                                 bool print_delta);
// A consistent copy of resource_use_delta (any thread).
pulsar_resource_use resource_use_delta_copy();
