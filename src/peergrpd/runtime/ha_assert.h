// The daemon's one report of a fatal inconsistency, and the fatal stop for
// conditions whose cause lies outside the daemon.
//
// Before the process ends the report makes sure a first-failure id exists and
// reaches the clients, marks the daemon died in the mark file, and traces
// "Failed assertion: <text>." at error level. Only the first entry reports; an
// assertion raised while reporting ends the process at once.
#pragma once

#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd/runtime/source_position.h"

// For the daemon's own state: reports, then aborts through the C library's
// assertion failure (SIGABRT; no exit hooks run).
[[noreturn]] void ha_assert(const char* assertion, const char* filename, int line_num,
                            const char* timestamp, const char* sid);

// For causes outside the daemon (environment, domain, outside library, memory,
// another daemon's message): the same report, then exit(exitCode), which is
// kExitOnFatalStop unless the cause has an exit code of its own.
[[noreturn]] void ha_fatal_stop(const char* assertion, const char* filename, int line_num,
                                const char* timestamp, const char* sid,
                                int exitCode = kExitOnFatalStop);

// Times the report has been entered.
int ha_assert_calls();

#define HA_ASSERT(cond)                                                          \
  do {                                                                           \
    if (!(cond)) ha_assert(#cond, __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);  \
  } while (0)

// A branch that must not be reached; the text reads !"explanation".
#define HA_NOT_REACHED(explanation) \
  ha_assert("!\"" explanation "\"", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr)

// A stop whose cause lies outside the daemon; the text reads !"explanation".
#define HA_FATAL_STOP(explanation) \
  ha_fatal_stop("!\"" explanation "\"", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr)
