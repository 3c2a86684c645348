// How the daemon reports: error-log entries (first-failure library), operator
// messages from its catalog with a time stamp and source position (to its
// default log, which is standard error, or to the file log in the run
// directory), and the one assertion report that ends it.
//
// log_error and the assertions may be called from any thread (the security
// thread uses them); log_err and log_rm_error serialise their writes with one
// process-wide mutex, so lines of different threads never interleave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "tavd/log/errlog_table.h"

#define TAVD_FILE_VERSION "1.1"

// The base name of a source file, for message prefixes.
const char* tavd_source_name(const char* path);

#define TAVD_HERE tavd_source_name(__FILE__), __LINE__, TAVD_FILE_VERSION

// One detail value of an error-log entry: a number (4-byte field) or a text.
struct log_value {
  log_value(int v) : number(v) {}
  log_value(unsigned v) : number(static_cast<int>(v)) {}
  log_value(long v) : number(static_cast<int>(v)) {}
  log_value(const char* t) : text(t ? t : ""), is_text(true) {}
  int number = 0;
  const char* text = nullptr;
  bool is_text = false;
};

// Writes one error-log entry with raw detail data. kind: 2 informational, 1 error.
void log_error(int entry, const char* file, int line, const char* version, int kind, const void* detail,
               int detail_length, int extra);
// The same with the detail laid out from the template's fields: each value at
// its field's full width, texts cut to one byte less and terminated. The kind
// follows the entry (2 for entries 0 to 2, else 1).
void log_entry(int entry, const char* file, int line, const char* version, std::initializer_list<log_value> values);

// Entry 6 with the error number and the first 15 characters of the call name.
void log_syscall_err(const char* file, int line, const char* version, const char* call, int error_number);
// Entry 19 with the trace library's code and the first 79 characters of the argument.
void log_trace_err(const char* file, int line, const char* version, int rc, const char* argument);
// Entry 4 ("no data" without a text), then tavd_exit(1). The daemon's check
// for its own inconsistencies; never for bytes from outside.
[[noreturn]] void log_assert(const char* file, int line, const char* version, long value1, long value2,
                             const char* text);
[[noreturn]] void log_assert_exit_x(const char* file, int line, const char* version, int status, long value1,
                                    long value2, const char* text);

#define TAVD_ASSERT(cond, v1, v2, text) \
  do {                                  \
    if (!(cond)) log_assert(TAVD_HERE, (v1), (v2), (text)); \
  } while (0)

// Catalog message n with its inserts to destination 1 (the file log
// "tavd_log" in the run directory, opened and closed for each message) or 2
// (standard error, flushed). Other destinations write nothing.
enum { LOG_DEST_FILE = 1, LOG_DEST_STDERR = 2 };
void log_err(int destination, const char* file, int line, const char* version, int message_number, ...);
// A line of the daemon's own words (no catalog message says it), with the
// same prefix, to the same destinations.
void log_text(int destination, const char* file, int line, const char* version, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Writes an error a resource manager returned: the record (at `record`, inside
// [base, base + length)) carries the offsets of a catalog name and a default
// text, a set, a number and typed arguments. Bounded by `length`.
void log_rm_error(const std::uint8_t* record, const std::uint8_t* base, std::size_t length);

// 2610-209 for a program that could not be loaded (child of a manager start).
void log_load_error(const char* call_name, const char* what);

// The default log: standard error from start-up step 11 on.
void log_open_default();
// Rotates it when it has reached 256 KB (every 120 seconds).
void log_test_default();
