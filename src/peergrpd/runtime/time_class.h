// Seconds and microseconds: due times, the daemon's current time, durations.
// A value is null when its microseconds are above 1000000.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <iosfwd>

#include "peergrpd/runtime/gs_string.h"
#include "peergrpd/runtime/gs_top_object.h"

class TraceStream;

class TimeClass : public GSTopObject {
 public:
  static constexpr std::uint32_t kNullUsec = 1000001;

  TimeClass(unsigned long secs = 0, unsigned long usecs = 0)
      : GSTopObject("TimeClass_1"),
        sec(static_cast<std::uint32_t>(secs)),
        usec(static_cast<std::uint32_t>(usecs)) {}
  explicit TimeClass(const timeval& tv)
      : GSTopObject("TimeClass_2"),
        sec(static_cast<std::uint32_t>(tv.tv_sec)),
        usec(static_cast<std::uint32_t>(tv.tv_usec)) {}
  TimeClass(const TimeClass& o) : GSTopObject("TimeClass_3"), sec(o.sec), usec(o.usec) {}
  ~TimeClass() {
    if (!IsAlive()) reportDeadTime();
  }
  TimeClass& operator=(const TimeClass& o) {
    sec = o.sec;
    usec = o.usec;
    return *this;
  }

  // Seconds first, then microseconds.
  bool operator<(const TimeClass& o) const {
    return sec < o.sec || (sec == o.sec && usec < o.usec);
  }
  bool operator<=(const TimeClass& o) const { return !(o < *this); }
  bool operator>(const TimeClass& o) const { return o < *this; }
  bool operator==(const TimeClass& o) const { return sec == o.sec && usec == o.usec; }
  bool operator!=(const TimeClass& o) const { return !(*this == o); }

  // 0/0 when this is not later than o.
  TimeClass operator-(const TimeClass& o) const;
  // Microseconds carry into seconds.
  TimeClass operator+(const TimeClass& o) const;
  TimeClass& operator+=(const TimeClass& o);

  bool isNull() const { return usec > 1000000; }
  void makeNull() { usec = kNullUsec; }
  void TCtotimeval(timeval* tv) const;

  // Month, day and time of day of the value as a calendar time.
  String Date() const;
  // The value as a local "%c" time. Sets the process locale from the
  // environment first, a lasting side effect.
  String Date_nls() const;
  // "NIL", "(1d 1:1:1.500000)" or "(1:1:1.000001)".
  String StrValue() const;

  std::uint32_t sec;
  std::uint32_t usec;

 private:
  [[noreturn]] void reportDeadTime() const;
};

// Both write StrValue(); the trace form writes nothing while output is off.
TraceStream& operator<<(TraceStream& ts, const TimeClass& t);
std::ostream& operator<<(std::ostream& os, const TimeClass& t);
// Reads seconds, then microseconds.
std::istream& operator>>(std::istream& is, TimeClass& t);
