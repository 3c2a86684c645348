// Small steps of the daemon's start-up, in the order main takes them.
// Dispatch thread, before any other thread exists.
#pragma once

#include <cstdint>

// "COHORTD_WAIT_AWHILE" of 1 to 120: sleeps that many seconds; anything else
// does not wait (a value that is no such number is reported on standard
// error: tracing is not set up yet).
void WaitAwhile();

// The trace mask from "COHORTD_TLEVEL" (decimal, 0 to 0xFFFFFFFF); the
// default 0xE1F when unset or unusable. *bad is set for an unusable value,
// which the caller traces once the mask is in force.
std::uint32_t TraceMaskFromEnvironment(bool* bad);

// "COHORTD_LOGSIZE" when it is a whole number, else null (an unusable value
// is traced and the default length used).
const char* LogSizeFromEnvironment();

// Memory allocation failed: traces and stops the daemon.
void handle_mem_new_handler();

// "Daemon locale information: LANG=..., ..." and the node id and the domain
// master's name (level 0x10).
void TraceLocaleInformation();

// Marks descriptors 0, 1 and 2 close-on-exec; failures are traced.
void MarkStandardDescriptorsCloseOnExec();

// The start line (level 0x10 with an error-log entry).
void TraceStartLine(const char* logFile);
