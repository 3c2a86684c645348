// Small steps of the daemon's start-up, in the order main takes them.
// Dispatch thread, before any other thread exists.
#pragma once

#include <cstdint>

// "COHORTD_WAIT_AWHILE" of 1 to 120: sleeps that many seconds; anything else
// does not wait.
void WaitAwhile();

// The trace mask from "COHORTD_TLEVEL", decimal (text reads as 0); the
// default 0xE1F when unset.
std::uint32_t TraceMaskFromEnvironment();

// "COHORTD_LOGSIZE" as given, or null; the log reads it as a decimal number.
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
