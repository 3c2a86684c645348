/*
 * Formats trace messages for the two categories and hands them to the shared component, dropping
 * them while there is none.
 */
#include "sysgauged/daemon/sg_trace.h"

#include <cstdarg>
#include <cstdio>

namespace sysgauge {

norq_base::CTraceComponent* pTrace = nullptr;

namespace {
void vrecord(int cat, int id, const char* fmt, va_list ap) {
  if (!pTrace || !pTrace->isOn(cat, 1)) return;
  char buf[1024];
  // Longer messages are cut to 1023 characters.
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  // The text goes as an argument, so a percent sign in it is not read as a format.
  pTrace->recordString(cat, 1, id, "%s", buf);
}
}  // namespace

void trace_error(int id, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vrecord(kTraceErrors, id, fmt, ap);
  va_end(ap);
}

void trace_info(int id, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vrecord(kTraceInfo, id, fmt, ap);
  va_end(ap);
}

void trace_error_object(int id, const char* function, const cu_error_t* err) {
  if (pTrace) pTrace->recordError(kTraceErrors, 1, id, function, __FILE__, __LINE__, err);
}

}  // namespace sysgauge
