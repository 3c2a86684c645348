#include "peergrpd/runtime/monotonic_clock.h"

#include "platform/kz_cu/cu_time.h"

namespace {
void utilityClock(timeval* t) { cu_get_monotonic_time_1(t); }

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
