// timeval arithmetic shared by the timer table, the daemon and the interface modules.
//
// Pure functions on their arguments (the pacing delay also sleeps); any thread.
// Callers that keep deadlines take their "now" from the monotonic clock.
#pragma once

#include <sys/time.h>

// True when a is strictly earlier than b.
bool Timer_is_sooner(const timeval& a, const timeval& b);

// a + b, with one carry when the microseconds exceed 999999.
timeval Timer_add_time(const timeval& a, const timeval& b);

// a - b with a microsecond borrow; 0 s 0 us when b is later than a.
timeval Timer_subtract_time(const timeval& a, const timeval& b);

// How long since stamp: with stamp 0 s, delta := 0 and 0 is returned; with now
// earlier than stamp, delta := stamp - now and -1 (the clock went back); otherwise
// delta := now - stamp and 1. In every case stamp := now.
int Timer_compute_delta(const timeval& now, timeval& stamp, timeval& delta);

// Sleeps usecs microseconds unless at least usecs passed between last and now (it
// also sleeps when last is 0 or later than now); then last := now. 1 when it slept.
int Timer_pacing_delay(const timeval& now, timeval& last, unsigned long usecs);
