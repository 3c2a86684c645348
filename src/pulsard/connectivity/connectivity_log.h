// Log lines of the connectivity layer, in the engine's log: catalog messages without
// their "program[offset]: " prefix, errors with the reporting function, trace lines.
// Main thread only.
#pragma once

#include <string>

#include "pulsard/membership/protocol_log.h"

class ConnectivityLog {
 public:
  explicit ConnectivityLog(ProtocolLog* log) : log_(log != nullptr ? log : &none_) {}
  bool enabled(int catalog) { return log_->info_enabled(catalog); }
  bool debug() { return log_->debug_enabled(); }
  void info(int offset, int catalog, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
  void error(int offset, const char* function, int catalog, const char* fmt, ...) __attribute__((format(printf, 5, 6)));
  void trace(int offset, const char* function, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
  void info_text(int offset, int catalog, const std::string& text) { log_->info(offset, catalog, text); }

 private:
  ProtocolLog none_;
  ProtocolLog* log_;
};
