/*
 * Formats printf-style arguments into text and hands it to the engine's log with its offset,
 * catalog number or function name.
 */
#include "pulsard/connectivity/connectivity_log.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Text beyond 1023 characters is cut off, not overrun.
std::string format(const char* fmt, va_list ap) {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  return buf;
}

}  // namespace

void ConnectivityLog::info(int offset, int catalog, const char* fmt, ...) {
  // Tested before formatting, so a disabled catalog number costs no formatting; errors and traces
  // are formatted unconditionally.
  if (!log_->info_enabled(catalog)) return;
  va_list ap;
  va_start(ap, fmt);
  const std::string text = format(fmt, ap);
  va_end(ap);
  log_->info(offset, catalog, text);
}

void ConnectivityLog::error(int offset, const char* function, int catalog, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const msg_args args = capture_msg_args(fmt, ap);
  const std::string text = format(fmt, ap);
  va_end(ap);
  log_->error_args(offset, function, catalog, text, args);
}

void ConnectivityLog::trace(int offset, const char* function, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string text = format(fmt, ap);
  va_end(ap);
  log_->trace(offset, function, text);
}
