/*
 * Ties one manager's message table to its trace component. Errors are packaged first and then
 * passed to record, which does nothing without a component, so callers get their error whether or
 * not tracing is set up.
 */
#include "platform/norq_rmf/rm_messages.h"

#include <cstdio>
#include <cstring>

#include "platform/norq_rmf/rm_errors.h"

namespace norq_rmf {

const char* RMMessages::text(int msg) const { return kz::catalog::default_text(table_, msg); }

void RMMessages::vtrace(int cat, int level, const char* prefix, const char* fmt, va_list ap) const {
  // Loaded once, so the check and the recording use the same component even if setTrace runs in
  // between.
  norq_base::CTraceComponent* t = trace_.load();
  if (!t || !t->isOn(cat, level)) return;
  char line[kMaxLineSize];
  std::size_t n = prefix ? std::strlen(prefix) : 0;
  if (n >= lineSize_) n = lineSize_ - 1;
  std::memcpy(line, prefix, n);
  line[n] = '\0';
  // Writes straight after the prefix: with a line size of 2048, a 3-byte prefix leaves 2044
  // characters and the terminator.
  std::vsnprintf(line + n, lineSize_ - n, fmt, ap);
  t->recordString(cat, level, 1, "%s", line);
}

void RMMessages::record(const char* function, const cu_error_t* e) const {
  norq_base::CTraceComponent* t = trace_.load();
  if (t && e) t->recordError(0, 1, 2, function, file_, line_, e);
}

cu_error_t* RMMessages::vpkgError(int errorId, int msg, const char* function, va_list ap) const {
  cu_error_t* e = nullptr;
  cu_vpkg_error_1(&e, errorId, nullptr, table_.catalog, table_.set, msg, text(msg), ap);
  record(function, e);
  return e;
}

cu_error_t* RMMessages::pkgCommonError(int errorId, const char* function) const {
  cu_error_t* e = RMPkgCommonError(errorId, function);
  record(function, e);
  return e;
}

}  // namespace norq_rmf
