#include "hb_common/util/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
std::atomic<pulsar_fatal_report_fn> g_report{nullptr};
}

void set_pulsar_fatal_report(pulsar_fatal_report_fn fn) { g_report.store(fn); }

void pulsar_fatal(const char* expr, const char* file, int line, const char* func) {
  if (pulsar_fatal_report_fn fn = g_report.load()) fn(file, line);
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
  std::fflush(stderr);
  std::abort();
}
