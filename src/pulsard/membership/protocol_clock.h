// The clocks the protocol engine reads.
//
// Deadlines run on the monotonic clock; the time of day is read only for what goes on
// the wire (instance numbers, a packet's build time). Tests drive a virtual clock.
// Called on the engine's main thread only.
#pragma once

#include <sys/time.h>

class ProtocolClock {
 public:
  virtual ~ProtocolClock() = default;
  // The deadline clock.
  virtual timeval monotonic_now() = 0;
  // The time of day.
  virtual timeval wall_now() = 0;
  // Blocks the main thread for usec microseconds (only instance-number making waits).
  virtual void sleep_usec(long usec) = 0;
};

// The process clocks: GET_MONOTONIC_TIME, GET_TIME_OF_DAY and a real sleep.
class SystemClock final : public ProtocolClock {
 public:
  timeval monotonic_now() override;
  timeval wall_now() override;
  void sleep_usec(long usec) override;
};
