// Fatal-inconsistency stop shared by the topology daemon and its interface modules.
//
// Only the program's own inconsistencies end in here (a queue used beyond its
// capacity, an allocation that cannot fail failing). Bytes from outside never do:
// decoders report those to their caller, which traces and drops them.
#pragma once

// Called first when a check fails, with the source position, so that the daemon can
// write its error-log entry before the process aborts. Runs on the failing thread.
using pulsar_fatal_report_fn = void (*)(const char* file, int line);

// Installs the report function (null restores none). Call once at start-up, before
// other threads run; the function must not return into a failed check by throwing.
void set_pulsar_fatal_report(pulsar_fatal_report_fn fn);

// Runs the report function, writes "<file>:<line>: <func>: Assertion `<expr>' failed."
// to standard error and aborts. Any thread may call it; it does not return.
[[noreturn]] void pulsar_fatal(const char* expr, const char* file, int line, const char* func);

#define PULSAR_ASSERT(cond) \
  ((cond) ? static_cast<void>(0) : ::pulsar_fatal(#cond, __FILE__, __LINE__, __func__))
