/*
 * Passes a line on only when a sink is installed and the calling thread is not quiet; both are
 * tested before any formatting, so a dropped line costs little.
 */
#include "pulsard/clients/client_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<client_log_sink_fn> g_sink{nullptr};
// A depth rather than a flag: nested quiet scopes each add one, and lines flow again when the
// outermost ends.
thread_local int t_quiet = 0;
}

ClientLogQuiet::ClientLogQuiet(bool quiet) : quiet_(quiet) {
  if (quiet_) ++t_quiet;
}
ClientLogQuiet::~ClientLogQuiet() {
  if (quiet_) --t_quiet;
}

ClientLogLoud::ClientLogLoud() : saved_(t_quiet) { t_quiet = 0; }
ClientLogLoud::~ClientLogLoud() { t_quiet = saved_; }

void set_client_log_sink(client_log_sink_fn fn) { g_sink.store(fn, std::memory_order_release); }

void client_log(ClientLogType type, int message, const char* format, ...) {
  client_log_sink_fn sink = g_sink.load(std::memory_order_acquire);
  if (!sink) return;
  if (t_quiet > 0) return;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  const msg_args args = type == ClientLogType::kError ? capture_msg_args(format, ap) : msg_args{};
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  sink(type, message, text, args);
}
