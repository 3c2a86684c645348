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
// them (messages 853, 854) when asked. Main thread.
void collect_pulsar_resource_use(pulsar_resource_use* total, pulsar_resource_use* delta, bool print_values,
                                 bool print_delta);
