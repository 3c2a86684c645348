// The trace library: per-process trace file shared by every component of a
// program, with detail levels per component and category that callers test
// directly before each trace point.
//
// Decisions taken for this stand-in (the system leaves them open):
// - One category record form serves every caller: {id, name, default level,
//   minimum level}. The id is the index into the caller's level array.
// - Level settings are comma-separated "<component>:<category>=<level>";
//   "*" matches every component or every category; levels above 255 become 255.
//   A category without "=<level>" gets its registered default level.
//   Every accepted setting is remembered and replayed, in order, for a
//   component registered later, so a level set before registration holds.
// - KZ_TR_TRACE_LEVELS is applied at the first call into the library;
//   KZ_TR_FILENAME names the file until tr_set_filename_1 is called. Either
//   variable set but empty means "nothing": no levels, no file (the trace is
//   then written nowhere until a file is set).
// - Without either, records go to "/var/kz/IW/log/kztr/<program>.trace" when
//   that directory exists.
// - The file is text, one record per line, written whole under a lock (records
//   of several threads never interleave); it is created 0600 and never through
//   a symbolic link. When a record would take it past the size, it is renamed
//   to "<name>.bak" (replacing an older one) and started again, so the trace
//   takes at most twice its size on disk.
// - Failures return a code and set the calling thread's error object; the
//   library never stops its caller, and a failed tr_set_filename_1 leaves the
//   file in force as it was.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/kz_cu/cu_error.h"

enum {
  TR_ERR_INVALID = 1,      // an argument is null, too long or out of range
  TR_ERR_FILE = 2,         // the trace file cannot be opened
  TR_ERR_LEVELS = 3,         // a level setting is malformed
  TR_ERR_NOMEM = 4,        // out of memory
  TR_ERR_NOT_FOUND = 5,    // no such component
  TR_ERR_DUPLICATE = 6,    // the component is already registered
};

#define TR_MAX_COMPONENT_NAME 15
#define TR_MAX_CATEGORY_NAME 31
#define TR_MAX_CATEGORIES 64
#define TR_MIN_FILE_SIZE 4096
#define TR_DEFAULT_FILE_SIZE 1048576

typedef struct {
  int tc_id;                 // index into the component's level array
  const char* tc_name;       // 1 to TR_MAX_CATEGORY_NAME characters
  int tc_default_level;      // 0..255: the level a category-only setting gives
  int tc_min_level;          // 0..255: levels are never set below it
} tr_category_t;

// Registers `component` with `count` categories. The library keeps `levels`
// (one byte per category id, at least max id + 1 bytes) and writes the current
// levels into it whenever they change; the array must live until the
// component is unregistered or the process ends. Categories start at their
// minimum level, then every remembered setting is applied. Thread-safe.
int tr_register_component_1(const char* component, unsigned char* levels,
                            const tr_category_t* categories, int count);

// Forgets `component`; its level array is no longer written.
int tr_unregister_component_1(const char* component);

// Makes `path` the trace file (opened for appending, created 0600). On failure
// the previous file stays in force.
int tr_set_filename_1(const char* path);

// Bounds the trace file; values below TR_MIN_FILE_SIZE become TR_MIN_FILE_SIZE.
int tr_set_size_1(long long bytes);

// Applies a level setting (grammar above) to the registered components
// and remembers it for later ones. A malformed setting changes nothing.
// A setting naming only components or categories that do not exist is
// accepted (it may match a later registration).
int tr_set_trace_levels_1(const char* levels);

// The trace file in force ("" when none) and its size bound, copied into buf
// (cut to len - 1 bytes). Return 0 or TR_ERR_INVALID.
int tr_get_filename_1(char* buf, size_t len);
int tr_get_size_1(long long* bytes);

// The current level of one category, or -1 when the component or category is
// unknown. For tests and status reports.
int tr_get_level_1(const char* component, const char* category);

// Records. `component` is the registered name (an unknown name is still
// written, marked "?"). Nothing is written while no file is in force.
void tr_record_id_1(const char* component, int record_id);
// `count` pairs of (const void* data, size_t length), written as hex.
void tr_record_data_1(const char* component, int record_id, int count, ...);
void tr_record_fmt_string_1(const char* component, int record_id, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void tr_record_vfmt_string_1(const char* component, int record_id, const char* fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
// An error object with the function and source position that reported it.
void tr_record_error_1(const char* component, int record_id, const char* function,
                       const char* file, int line, const cu_error_t* error);

// Pushes what is written to the file (records are written unbuffered, so this
// only syncs); used before a program halts the node.
void tr_flush_1(void);

// Forgets every component, level setting and file setting, closing the file:
// the state of a process that never called the library. For tests.
void tr_reset_for_testing(void);
