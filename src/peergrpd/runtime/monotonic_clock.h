// The daemon's one clock for due times and the current time.
//
// It reads the common utility library's monotonic clock, taken as seconds and
// microseconds since the epoch, and never goes back: a reading earlier than
// the last one returned yields the last one again. Dispatch thread only.
#pragma once

#include <sys/time.h>

// Stores the time in *t; tz is ignored. Returns 0.
int MONOTONIC_GETTIMEOFDAY(timeval* t, struct timezone* tz);

// Where readings come from; tests replace it to drive the clock. Null
// restores the utility library's clock. The remembered last value stays.
using ClockSource = void (*)(timeval* t);
void SetClockSourceForTest(ClockSource source);
