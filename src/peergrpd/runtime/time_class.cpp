#include "peergrpd/runtime/time_class.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <istream>
#include <ostream>

#include "peergrpd/runtime/trace_stream.h"

namespace {
constexpr std::uint32_t kUsecPerSec = 1000000;
}

void TimeClass::reportDeadTime() const { reportDead("~TimeClass", __FILE__, __LINE__); }

TimeClass TimeClass::operator-(const TimeClass& o) const {
  if (!(o < *this)) return TimeClass(0, 0);
  TimeClass r(sec - o.sec, 0);
  if (usec < o.usec) {
    r.sec -= 1;
    r.usec = usec + kUsecPerSec - o.usec;
  } else {
    r.usec = usec - o.usec;
  }
  return r;
}

TimeClass TimeClass::operator+(const TimeClass& o) const {
  TimeClass r(*this);
  r += o;
  return r;
}

TimeClass& TimeClass::operator+=(const TimeClass& o) {
  // Carry every whole second, not just one: callers may pass durations whose
  // microseconds exceed a second.
  std::uint64_t u = static_cast<std::uint64_t>(usec) + o.usec;
  sec = static_cast<std::uint32_t>(sec + o.sec + u / kUsecPerSec);
  usec = static_cast<std::uint32_t>(u % kUsecPerSec);
  return *this;
}

void TimeClass::TCtotimeval(timeval* tv) const {
  tv->tv_sec = static_cast<time_t>(sec);
  tv->tv_usec = static_cast<suseconds_t>(usec);
}

String TimeClass::Date() const {
  std::time_t t = static_cast<std::time_t>(sec);
  char buf[32];
  if (!ctime_r(&t, buf) || std::strlen(buf) < 19) return String("");
  return String(buf + 4, 15);
}

String TimeClass::Date_nls() const {
  std::setlocale(LC_ALL, "");
  std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm {};
  if (!localtime_r(&t, &tm)) return String("\n");
  char buf[100];
  std::size_t n = std::strftime(buf, sizeof buf, "%c", &tm);
  buf[n] = '\0';
  return String(buf);
}

String TimeClass::StrValue() const {
  if (isNull()) return String("NIL");
  unsigned days = static_cast<std::uint16_t>(sec / 86400);
  unsigned hours = (sec / 3600) % 24;
  unsigned minutes = (sec / 60) % 60;
  unsigned seconds = sec % 60;
  char buf[64];
  if (days != 0) {
    std::snprintf(buf, sizeof buf, "(%ud %u:%u:%u.%06u)", days, hours, minutes, seconds,
                  static_cast<unsigned>(usec));
  } else {
    std::snprintf(buf, sizeof buf, "(%u:%u:%u.%06u)", hours, minutes, seconds,
                  static_cast<unsigned>(usec));
  }
  return String(buf);
}

TraceStream& operator<<(TraceStream& ts, const TimeClass& t) {
  if (!ts.OutputOn()) return ts;
  return ts << t.StrValue();
}

std::ostream& operator<<(std::ostream& os, const TimeClass& t) {
  return os << t.StrValue().getText();
}

std::istream& operator>>(std::istream& is, TimeClass& t) {
  unsigned long s = 0, u = 0;
  if (is >> s >> u) {
    t.sec = static_cast<std::uint32_t>(s);
    t.usec = static_cast<std::uint32_t>(u);
  }
  return is;
}
