/*
 * Formats a trace line, cut at 511 characters, and passes it to the installed hook, or to syslog
 * when none is set. The caller's errno survives the call.
 */
#include <syslog.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "dae/dae_internal.h"

namespace {
std::atomic<void (*)(const char*)> g_hook{nullptr};
}

void dae_set_trace(void (*hook)(const char* line)) { g_hook.store(hook); }

void dae_trace__INTERNAL__(const char* fmt, ...) {
  int saved = errno;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (auto hook = g_hook.load())
    hook(line);
  else
    ::syslog(LOG_DAEMON | LOG_WARNING, "dae: %s", line);
  errno = saved;
}
