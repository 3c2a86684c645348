// The topology daemon's clocks and timeval arithmetic.
//
// Two clocks: deadlines (every T... field and its _interval, the timers, the main
// loop's wait) run on the monotonic clock, so setting the time of day neither fires
// them early nor holds them back; the time of day is read only for what goes on the
// wire or to people (instance numbers, a packet's build time, log lines). A deadline
// holds the start of a running period, or "never" (seconds 0x7FFFFFFF); {0, 0} is due
// at once. Pure functions; any thread.
#pragma once

#include <sys/time.h>

inline constexpr long kNeverSeconds = 0x7FFFFFFF;

// The time of day. On failure writes "gettimer: <system error>" to standard error
// and leaves t as it was.
void GET_TIME_OF_DAY(timeval& t);

// The deadline clock (monotonic; seconds since an arbitrary start, well below never).
void GET_MONOTONIC_TIME(timeval& t);

inline bool deadline_running(const timeval& start) { return start.tv_sec != kNeverSeconds; }
// Stops a deadline: only the seconds are written.
inline void stop_deadline(timeval& start) { start.tv_sec = kNeverSeconds; }

// 1 when now is strictly later than start + interval (never for a stopped deadline).
int after_time(const timeval& now, const timeval& start, const timeval& interval);
// 1 when a is strictly earlier than b.
int sooner(const timeval& a, const timeval& b);
int same_time(const timeval& a, const timeval& b);
// a + b, the microseconds carried.
timeval add_time(const timeval& a, const timeval& b);
// a - b with a borrow; {0, 0} when the result would be negative.
timeval subtract_time(const timeval& a, const timeval& b);
// n x t, the microsecond product taken in 64 bits; {0, 0} for n below 0.
timeval multiply_time(const timeval& t, int n);
// Whole seconds, rounded up when there are microseconds.
long time_rounded_up(const timeval& t);
