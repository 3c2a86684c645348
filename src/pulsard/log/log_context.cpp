/*
 * Holds the process-wide logging state; the offset source is loaded once into a local, so the null
 * test and the call use the same pointer.
 */
#include "pulsard/log/log_context.h"

std::atomic<int> print_info_level{0};
std::atomic<int> print_info_flag{0};
std::atomic<int> print_debug_flag{0};

namespace {
std::atomic<current_offset_fn> g_offset_source{nullptr};
}

pulsar_log_context& pulsar_log_ctx() {
  static pulsar_log_context ctx;
  return ctx;
}

void set_log_current_offset_source(current_offset_fn fn) { g_offset_source.store(fn); }

long log_current_offset() {
  current_offset_fn fn = g_offset_source.load();
  return fn ? fn() : 0;
}
