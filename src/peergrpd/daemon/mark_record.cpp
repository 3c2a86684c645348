#include "peergrpd/daemon/mark_record.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "peergrpd/runtime/trace_stream.h"

std::string EncodeMarkLine(const MarkRecord& rec) {
  char line[kMarkLineMax];
  std::snprintf(line, sizeof line, "%d %d %u %d\n", rec.event, rec.state,
                static_cast<unsigned>(rec.time), rec.incarnation);
  return line;
}

namespace {

// One decimal number at *pos (after blanks); false when there is none or it
// does not fit in [lo, hi].
bool number(const std::string& s, std::size_t* pos, long long lo, long long hi, long long* out) {
  std::size_t i = *pos;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  std::size_t start = i;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == digits || i - digits > 18) return false;
  if (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) return false;
  long long v = std::strtoll(s.c_str() + start, nullptr, 10);
  if (v < lo || v > hi) return false;
  *out = v;
  *pos = i;
  return true;
}

}  // namespace

bool DecodeMarkLine(const char* text, std::size_t length, MarkRecord* rec) {
  if (!text) return false;
  std::string s(text, length);
  std::size_t pos = 0;
  long long v = 0;
  if (!number(s, &pos, INT_MIN, INT_MAX, &v)) return false;
  rec->event = static_cast<int>(v);
  if (!number(s, &pos, INT_MIN, INT_MAX, &v)) return false;
  rec->state = static_cast<int>(v);
  // The time was written unsigned; -1 of an older writer still reads as -1.
  if (!number(s, &pos, -1, UINT_MAX, &v)) return false;
  bool timeInvalid = v == -1 || v == static_cast<long long>(UINT_MAX);
  rec->time = static_cast<std::uint32_t>(v);
  if (!number(s, &pos, INT_MIN, INT_MAX, &v)) return false;
  rec->incarnation = static_cast<int>(v);
  return !(rec->event == -1 || rec->state == -1 || timeInvalid || rec->incarnation == -1);
}

TraceStream& operator<<(TraceStream& ts, EMarkEvent e) {
  static const char* const kNames[] = {"kMarkNoEvent", "kMarkStartEvent", "kMarkChangeEvent",
                                       "kMarkDiedEvent"};
  if (e < kMarkNoEvent || e > kMarkDiedEvent) return ts << "Undefined EMarkEvent";
  return ts << "EMarkEvent(" << static_cast<int>(e) << "):" << kNames[e];
}

TraceStream& operator<<(TraceStream& ts, EMarkState s) {
  static const char* const kNames[] = {"kMarkNotLNN_NS",       "kMarkLowestNumberedNode",
                                       "kMarkNameServer",      "kMarkLNNandNameServer",
                                       "kMarkRecoverAscending", "kMarkRecoverAscend"};
  if (s < kMarkNotLNN_NS || s > kMarkRecoverAscend) return ts << "Undefined EMarkState";
  return ts << "EMarkState(" << static_cast<int>(s) << "):" << kNames[s];
}
