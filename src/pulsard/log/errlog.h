// pulsard's error-log entries and its assertion report.
//
// An entry is made from a template of fc_errtbl_pulsar (errlog_templates.h) with its
// detail fields laid end to end in the template's order: a text field cut to its width
// and filled with zero bytes, a number as a 4-byte integer in the host's order, 100
// bytes at most. Each entry gets a 43-byte first-failure id that callers quote in their
// messages ("FFDC id [...]"). While the logging thread runs, entries of other threads
// go to it (their caller's id then stays empty); "HB_NO_ERRLOG_TO_LOGGING_THREAD" (set
// to anything) keeps them on the calling thread. Entries with an attached file and the
// assertion report's entry are always written on the calling thread.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/kz_ffdc/ffdc.h"
#include "pulsard/log/errlog_request.h"

typedef char Hb_FFDC_Id[FC_EID_LENGTH];

// One detail field as a caller gives it: its width and the address of its value (a
// NUL-terminated text for a text field, a 4-byte int for a number field).
struct errlog_field {
  int width;
  const void* value;
};

// Makes an entry from template tmpl with entry type error_type; fid (43 bytes) gets
// the new id, or stays empty when the entry was queued or not written. afid (may be
// null) names an associated earlier entry. Any thread. Returns 0.
int print_errlog_fields(const char* file, int line, const char* version, int tmpl, int error_type, char* fid,
                        const char* afid, std::initializer_list<errlog_field> fields);

// The same with cnt (width, address) pairs as variable arguments: an int width, then
// a const char* for a text field or an int* for a number field.
int print_errlog(const char* file, int line, const char* version, int tmpl, int error_type, char* fid,
                 const char* afid, int cnt, ...);

// The template number of a label ("TS_NIM_DIED_ER"), or -1.
int errlog_template_by_label(const char* label);

// An entry from detail fields given as texts (a number field's text is converted); the
// id, empty when the entry was queued or not written. For callers that describe their
// entries by label and texts (the protocol engine). Any thread.
std::string print_errlog_texts(const char* file, int line, const char* version, int tmpl, int error_type,
                               const std::vector<std::string>& details);

// An entry without detail data that names an attached file: the file is renamed to
// "<name>.<n>" (n counting 0..9, then again from 0) and that name is put back into
// dump_file_name (a buffer of at least 100 characters); the file is kept when the
// library keeps it and removed otherwise. Always on the calling thread (main thread).
int print_errlog_with_dumpfile(const char* file, int line, const char* version, int tmpl, int error_type, char* fid,
                               const char* afid, char* dump_file_name);

// The assertion report's entry (TS_ASSERT_EM with the run directory), written at once
// on the calling thread; then a sync, the id to the subscribed clients (through the
// hook below) and a 10-second pause. The caller aborts afterwards.
void pulsar_assert_errlog(const char* file, int line);

// Where the assertion report sends its first-failure id (the client layer installs
// it); null sends nothing.
using ffdc_id_sender_fn = void (*)(const char* ffdc_id);
void set_assert_ffdc_id_sender(ffdc_id_sender_fn fn);

// The pause of the assertion report, in milliseconds (10000; tests shorten it).
void set_assert_pause_ms(int ms);

// The logging thread's side: writes a queued request and deletes it.
void log_thread_create_errlog(errlog_log_thread* request);

// Checks a condition of the daemon's own consistency: on failure the assertion
// report, then the standard assertion failure (message to standard error, abort).
#define PULSAR_CHECK(cond)                                                               \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      ::pulsar_assert_errlog(__FILE__, __LINE__);                                        \
      ::pulsar_check_failed(#cond, __FILE__, __LINE__, __func__);                        \
    }                                                                                    \
  } while (0)
[[noreturn]] void pulsar_check_failed(const char* expr, const char* file, int line, const char* func);
