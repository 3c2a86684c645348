#include "peergrpd/runtime/monotonic_clock.h"

#include <ctime>

namespace {
// TEMPORARY until the utility library's clock is available on this branch.
void utilityClock(timeval* t) {
  timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  t->tv_sec = ts.tv_sec;
  t->tv_usec = ts.tv_nsec / 1000;
}

ClockSource gSource = nullptr;
bool gHaveLast = false;
timeval gLast {};

bool earlier(const timeval& a, const timeval& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}
}  // namespace

void SetClockSourceForTest(ClockSource source) { gSource = source; }

int MONOTONIC_GETTIMEOFDAY(timeval* t, struct timezone* /*tz*/) {
  timeval now {};
  (gSource ? gSource : utilityClock)(&now);
  if (gHaveLast && earlier(now, gLast)) {
    now = gLast;
  } else {
    gLast = now;
    gHaveLast = true;
  }
  if (t) *t = now;
  return 0;
}
