#include "hb_common/util/hb_time.h"

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

void GET_TIME_OF_DAY(timeval& t) {
  timeval now;
  if (::gettimeofday(&now, nullptr) != 0) {
    std::fprintf(stderr, "gettimer: %s\n", std::strerror(errno));
    return;
  }
  t = now;
}

void GET_MONOTONIC_TIME(timeval& t) {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  t.tv_sec = ts.tv_sec;
  t.tv_usec = ts.tv_nsec / 1000;
}

int sooner(const timeval& a, const timeval& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

int same_time(const timeval& a, const timeval& b) { return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec; }

timeval add_time(const timeval& a, const timeval& b) {
  timeval r{a.tv_sec + b.tv_sec, a.tv_usec + b.tv_usec};
  if (r.tv_usec > 999999) {
    r.tv_sec += 1;
    r.tv_usec -= 1000000;
  }
  return r;
}

timeval subtract_time(const timeval& a, const timeval& b) {
  timeval r{a.tv_sec - b.tv_sec, a.tv_usec - b.tv_usec};
  if (r.tv_usec < 0) {
    r.tv_sec -= 1;
    r.tv_usec += 1000000;
  }
  if (r.tv_sec < 0) return timeval{0, 0};
  return r;
}

int after_time(const timeval& now, const timeval& start, const timeval& interval) {
  if (!deadline_running(start)) return 0;
  return sooner(add_time(start, interval), now);
}

timeval multiply_time(const timeval& t, int n) {
  if (n < 0) return timeval{0, 0};
  long long m = static_cast<long long>(n) * t.tv_usec;
  return timeval{static_cast<time_t>(m / 1000000 + static_cast<long long>(n) * t.tv_sec),
                 static_cast<suseconds_t>(m % 1000000)};
}

long time_rounded_up(const timeval& t) { return static_cast<long>(t.tv_sec) + (t.tv_usec >= 1 ? 1 : 0); }
