#include "pulsard/membership/protocol_clock.h"

#include <time.h>

#include "hb_common/util/hb_time.h"

timeval SystemClock::monotonic_now() {
  timeval t{0, 0};
  GET_MONOTONIC_TIME(t);
  return t;
}

timeval SystemClock::wall_now() {
  timeval t{0, 0};
  GET_TIME_OF_DAY(t);
  return t;
}

void SystemClock::sleep_usec(long usec) {
  if (usec <= 0) return;
  timespec ts{usec / 1000000, (usec % 1000000) * 1000};
  while (::nanosleep(&ts, &ts) != 0) {
  }
}
