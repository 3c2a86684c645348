/*
 * Compares, adds and subtracts timeval values, and builds the elapsed-time and pacing functions on
 * these. One carry or borrow is enough only while microseconds stay within 0 to 999999.
 * Subtraction clamps at zero, so Timer_compute_delta compares first to learn the direction.
 */
#include "hb_common/util/timer_time.h"

#include <time.h>

bool Timer_is_sooner(const timeval& a, const timeval& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

timeval Timer_add_time(const timeval& a, const timeval& b) {
  timeval r{a.tv_sec + b.tv_sec, a.tv_usec + b.tv_usec};
  if (r.tv_usec > 999999) {
    r.tv_sec += 1;
    r.tv_usec -= 1000000;
  }
  return r;
}

timeval Timer_subtract_time(const timeval& a, const timeval& b) {
  if (Timer_is_sooner(a, b)) return timeval{0, 0};
  timeval r{a.tv_sec - b.tv_sec, a.tv_usec - b.tv_usec};
  // 5 s 200000 us minus 3 s 900000 us gives 2 s -700000 us, which becomes 1 s 300000 us.
  if (r.tv_usec < 0) {
    r.tv_sec -= 1;
    r.tv_usec += 1000000;
  }
  return r;
}

int Timer_compute_delta(const timeval& now, timeval& stamp, timeval& delta) {
  int rc;
  if (stamp.tv_sec == 0) {
    delta = timeval{0, 0};
    rc = 0;
  } else if (Timer_is_sooner(now, stamp)) {
    delta = Timer_subtract_time(stamp, now);
    rc = -1;
  } else {
    delta = Timer_subtract_time(now, stamp);
    rc = 1;
  }
  stamp = now;
  return rc;
}

int Timer_pacing_delay(const timeval& now, timeval& last, unsigned long usecs) {
  bool sleep_needed;
  if ((last.tv_sec == 0 && last.tv_usec == 0) || Timer_is_sooner(now, last)) {
    sleep_needed = true;
  } else {
    timeval d = Timer_subtract_time(now, last);
    unsigned long long passed =
        static_cast<unsigned long long>(d.tv_sec) * 1000000ULL + static_cast<unsigned long long>(d.tv_usec);
    sleep_needed = passed < usecs;
  }
  // Holds the time before the sleep, so the pause itself counts towards the next interval.
  last = now;
  if (!sleep_needed) return 0;
  timespec ts{static_cast<time_t>(usecs / 1000000UL), static_cast<long>((usecs % 1000000UL) * 1000UL)};
  // An interrupted nanosleep stores the remaining time in ts, so the retry sleeps only the rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
  return 1;
}
