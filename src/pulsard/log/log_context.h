// Who is logging: the names and levels every log line and error-log entry uses.
//
// Start-up fills the context before any other thread runs; afterwards it is only
// read. The levels are atomics: the controller's trace requests change them on the
// main thread while other threads log.
#pragma once

#include <atomic>
#include <string>

struct pulsar_log_context {
  std::string progname = "pulsard";     // first argument of every message
  std::string group_name = "pulsar";    // subsystem name; log and module file names
  std::string spname;                   // domain name; empty when none is given
  std::string service_name = "pulsar";  // component named in error-log entries
  std::string rundir = ".";             // run directory, named by the assertion report
};

// The process's one context. Written at start-up only.
pulsar_log_context& pulsar_log_ctx();

// Informational level in force (0 base, 1 short, 2 long); options and the controller's
// trace requests set it. Any thread reads it.
extern std::atomic<int> print_info_level;
// Options -i and -d.
extern std::atomic<int> print_info_flag;
extern std::atomic<int> print_debug_flag;

// The network offset that messages print when the caller names none (the protocol's
// current offset). The engine installs its source at start-up; without one it is 0.
using current_offset_fn = int (*)();
void set_log_current_offset_source(current_offset_fn fn);
long log_current_offset();
