// First-failure data capture: error-log entries, each with a fresh first-failure id
// that callers trace, quote in messages and hand to their clients.
//
// Every entry is appended as one line to the error-log file (format:
// "platform/kz_ffdc/errlog_entry.h") and sent to the system log.
//
// Decisions taken for this stand-in (the system leaves them open):
// - Error-log file: "KZ_FFDC_ERRLOG", default "/var/kz/IW/log/ffdc/errlog". Entries are
//   appended under a whole-file lock with one write each, so entries of concurrent
//   threads and processes never mix. When the file reaches "KZ_FFDC_ERRLOG_SIZE" bytes
//   (default 4194304, at least 65536) it is renamed to the name plus ".bak" and a new
//   file is started.
// - "KZ_FFDC_SYSLOG" set to "0" keeps entries out of the system log (tests use it).
// - "KZ_FFDC_DISABLE" set to a non-empty value other than "0" turns the error log off:
//   fc_log_error_1 then writes nothing and returns FC_LOG_DISABLED with an empty id.
// - A first-failure id is FC_EID_CHARS (42) printable characters [A-Za-z0-9./] and
//   a NUL, filling the 43-byte fc_eid_t, so callers can print it as a C string. It is
//   built from the time, the host, the process, a per-process counter and random bits:
//   unique across threads, processes and nodes. An empty id is 43 zero bytes.
// - Return codes of fc_log_error_1: FC_SUCCESS; FC_ATTACHED_FILE_KEPT when an attached
//   file was named in the entry (the file stays where it is and the entry refers to
//   it, so the caller must keep it); FC_LOG_DISABLED; FC_NO_DETAIL_DATA when the entry
//   was made without detail data (none given); FC_NO_ERRLOG_FILE when the error-log
//   file could not be written and the entry reached only the system log (the id is
//   filled all the same); FC_BAD_ARGUMENT when the text is missing (nothing written).
//   FC_ATTACHED_FILE_KEPT wins over FC_NO_DETAIL_DATA.
// - Argument 14 of fc_log_error_1 is a printf format with the trailing inserts (one
//   caller passes a description with inserts). The text that fc_mk_syslog_msg_1 builds
//   has every '%' doubled, so it can be passed there as it stands. A format holding a
//   "%n" conversion is recorded literally, never formatted.
// - fc_init_1 codes: FC_SUCCESS (set up now), FC_ALREADY_INITIALIZED (this process
//   did it before), FC_ENV_INHERITED (a parent process set it up: "KZ_FFDC_ENV" names
//   the error log; the environment passes it on to children), FC_INIT_FAILED (the
//   error-log directory cannot be created; entries then still go to the system log).
//   Calling it is optional: the first entry sets up what it needs.
#pragma once

#include <cstdint>

#include "platform/catalog/catalog.h"

#define FC_EID_LENGTH 43
#define FC_EID_CHARS 42
typedef char fc_eid_t[FC_EID_LENGTH];

enum {
  FC_SUCCESS = 0,
  FC_ALREADY_INITIALIZED = 1,
  FC_INIT_FAILED = 2,
  FC_BAD_ARGUMENT = 10,
  FC_ENV_INHERITED = 15,
  FC_ATTACHED_FILE_KEPT = 32,
  FC_LOG_DISABLED = 34,
  FC_NO_DETAIL_DATA = 36,
  FC_NO_ERRLOG_FILE = 38,
};

// Entry types as callers pass them.
enum { FC_TYPE_EMERGENCY = 0, FC_TYPE_ERROR = 1, FC_TYPE_INFO = 2, FC_TYPE_WARNING = 4 };

enum { FC_ERROR_DETAIL_HEX = 0, FC_ERROR_DETAIL_DEC = 1, FC_ERROR_DETAIL_ALPHA = 2 };

// One detail field of a template: `length` bytes of the detail data, shown with the
// caption (catalog set/number, default text) in the form `detail_type` says.
struct fc_err_detail_t {
  int length;
  int set_number;
  int msg_number;
  const char* default_msg;
  int detail_type;
};

// One error-log template.
struct fc_err_tbl_t {
  std::uint32_t error_id;
  const char* error_label;
  int desc_set_number;
  int desc_msg_number;
  const char* desc_default_msg;
  int number_detail;
  const fc_err_detail_t* error_detail;
};

// Sets up the error log for this process (see the codes above). Call it before other
// threads start: it sets "KZ_FFDC_ENV" in the environment for child processes.
int fc_init_1(int flags);

// Builds into `buf` (`size` bytes, always NUL-terminated, cut to fit) the system-log
// text of an entry: "<label>: <description>" and then, for each detail field of the
// template that the data covers, " <caption>: <value>". Texts come from `catd` (set and
// number of the template) when it is not KZ_CATD_NONE and holds them, else the
// defaults. Detail bytes past `detail_len` are never read; a field the data only
// partly covers shows the bytes present. Every '%' of the result is doubled (the text
// is a format for fc_log_error_1). Returns FC_SUCCESS, or FC_BAD_ARGUMENT (then `buf`
// holds an empty text when it can). Thread-safe.
int fc_mk_syslog_msg_1(const fc_err_tbl_t* tmpl, const char* detail, int detail_len, char* buf,
                       int size, kz_catd_t catd);

// Makes one error-log entry and writes its new id into `id` (cleared first; stays
// empty when nothing was recorded). `assoc_id` (may be null or empty) links the entry
// to an earlier one; `program`/`component` name the reporter; `file`, `version`, `line`
// the source position; `reserved` is ignored; `type` is the entry type; `template_id`
// the template's id word; `detail`/`detail_len` raw detail data (at most 4096 bytes
// are kept); `attached_file` a file to name in the entry (may be null); `format` and
// the inserts the entry's text. Returns one of the codes above. Any thread; blocks only
// on the error-log file lock.
int fc_log_error_1(fc_eid_t id, const char* assoc_id, const char* program, const char* component,
                   const char* file, const char* version, int line, int reserved, int type,
                   std::uint32_t template_id, const void* detail, int detail_len,
                   const char* attached_file, const char* format, ...)
    __attribute__((format(printf, 14, 15)));

// True when `id` holds a first-failure id (its first four bytes are not all zero).
bool fc_eid_is_set(const char* id);
