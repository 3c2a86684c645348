// The trace component "_SEC" of the authentication daemon and of authstart,
// through the trace library, with the categories Errors, API, Info and Perf.
// Every function that traces makes sure, once per process, that the component
// is registered; the library then keeps the four detail levels current in
// cas__trace_detail_levels, which callers may read directly. Any thread may
// trace. Which file, size and levels are in force is each program's own set-up.
#pragma once

#include <cstdint>
#include <string>

extern unsigned char cas__trace_detail_levels[4];

namespace cas {

enum TraceCategory : int { kTraceErrors = 0, kTraceApi = 1, kTraceInfo = 2, kTracePerf = 3 };

// Registers "_SEC" with its four categories and reads the processor speed
// for elapsed_since, keeping the calling thread's error object. Run once per
// process, through cas__trace_register_once.
void cas__trace_register_authsvc();
// Runs cas__trace_register_authsvc once (every tracing function calls it).
void cas__trace_register_once();

// The current detail level of a category.
int trace_level(TraceCategory category);

// How the daemon reads the levels: Info 1, 4 or 8 state records (4 and 8
// more of them, 8 also entry and exit records); Errors 1, 2, 4 or 8 failure
// records, 2, 4 or 8 also unexpected events; Perf by level as each caller says.
bool info_on();
bool info_detail();
bool info_entry();
bool errors_on();
bool unexpected_on();

// One record of the category.
void tracef(TraceCategory category, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Traces the calling thread's error object's text with a prefix (Errors).
void trace_error(const char *where, int code);

// The calling thread's error object as text ("" when none).
std::string error_text();

// The time since a value of the high-resolution counter, as "S.NNNNNNNNN s".
std::string elapsed_since(std::uint64_t counter);

}  // namespace cas
