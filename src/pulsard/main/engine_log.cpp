#include "pulsard/main/engine_log.h"

#include "pulsard/log/log_context.h"
#include "pulsard/log/log_dump.h"
#include "pulsard/log/log_writer.h"
#include "hb_common/util/message_levels.h"

void engine_log::info(int offset, int catalog, const std::string& text) {
  print_imsg_text(catalog, offset, text.c_str());
}

bool engine_log::info_enabled(int catalog) {
  int level = catalog >= 1 && catalog < kMsgLevelEntries ? msglvl[catalog] : LONG_INFO;
  return level <= print_info_level.load(std::memory_order_relaxed);
}

int engine_log::info_level() { return print_info_level.load(std::memory_order_relaxed); }

bool engine_log::debug_enabled() { return print_debug_flag.load(std::memory_order_relaxed) != 0; }

void engine_log::error(int offset, const char* function, int catalog, const std::string& text) {
  print_error_text(function, catalog, offset, text.c_str());
}

// The catalog's wording, filled in from the engine's arguments.
void engine_log::error_args(int offset, const char* function, int catalog, const std::string& text,
                            const msg_args& args) {
  print_error_args(function, catalog, offset, text.c_str(), args);
}

// Trace lines are written whatever the level.
void engine_log::trace(int, const char* function, const std::string& text) { print_trace_text(function, text.c_str()); }

void engine_log::tunables(int offset, const offset_timing& t) { print_per_offset_tunables(offset, t); }
