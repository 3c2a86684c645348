// libdvx_clog, the cluster log: catalogued records of the cluster-management product's
// programs and scripts, one log file per product (LPP) id.
//
// Decisions taken for this stand-in (the system leaves them open):
// - Log directory "KZ_CLOG_DIR" (default "/var/log/dvx/clog", made when missing); the
//   log of an LPP id is "<dir>/<lpp id>.log", records as "platform/dvx_clog/clog_record.h"
//   gives them. A record is appended with one write under a whole-file lock, so the
//   records of concurrent threads and processes never mix. When the file reaches
//   "KZ_CLOG_MAX_SIZE" bytes (default 4194304, at least 65536) it is renamed to the name
//   plus ".bak" and a new one is started.
// - Component, LPP and catalog ids are plain names (1 to 64 characters of
//   [A-Za-z0-9._@+-], not beginning with "."), since they name files; others are
//   refused (CLOG_E_INVALID).
// - Message types: 1 and 2 are error-log records and need clog_set_error_log_info
//   first (their template id and detail data file travel in the record); 4 is a plain
//   record; others are refused (CLOG_E_TYPE).
// - A record's text is the default message with its inserts substituted; the catalog,
//   set and message number travel with it so that a reader can translate it. The
//   inserts of clog_rec / clog_rec_v are read as the default message's conversions type
//   them (the caller passes what its own text asks for); clog_rec_texts takes every
//   insert as a text and fills the text's conversions with them in order, a conversion
//   beyond them printing as it stands, so a text from outside can never make the
//   formatting read what was not given.
// - A record longer than CLOG_MAX_RECORD bytes is refused (CLOG_E_TOOLONG), not cut.
// - Handles are small numbers into a table of this library; 0 is never one. Every call
//   may be made from any thread, several threads sharing one handle.
// - Failures return a code and record an error object: clog_get_error gives a copy of
//   the handle's last one (the caller releases it with cu_rel_error_1), and the calling
//   thread's error object (cu_get_error_1) holds it too.
// - The library traces its calls through libkz_tr as component "_CLG" (category
//   "Info", records written at level 8 and above).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/kz_cu/cu_error.h"

typedef std::uint32_t clog_env_t;

enum {
  CLOG_OK = 0,
  CLOG_E_INVALID = 1,   // a missing or malformed argument, or an unknown handle
  CLOG_E_NOMEM = 2,
  CLOG_E_FILE = 3,      // the log cannot be written (the error text says why)
  CLOG_E_TYPE = 4,      // a message type other than 1, 2 and 4
  CLOG_E_NO_ERRLOG = 5, // an error-log record without clog_set_error_log_info
  CLOG_E_TOOLONG = 6,   // the record would be longer than CLOG_MAX_RECORD
};

#define CLOG_MAX_RECORD 16384
#define CLOG_MAX_INSERTS 64

// A new handle for records of `component` under `lpp`, whose messages are in set
// `set` of catalog `catalog`.
int clog_init(clog_env_t* env, const char* component, const char* lpp, const char* catalog, int set);

// The error-log template and detail data file of this handle's types 1 and 2 records;
// `flag` is kept with them.
int clog_set_error_log_info(clog_env_t env, int template_id, const char* detail_file, int flag);

// One record at (file, line, sccs id) of `type`, message `message_id` with its default
// text and inserts.
int clog_rec(clog_env_t env, const char* file, int line, const char* sccs_id, int type, int message_id,
             const char* default_message, ...);
int clog_rec_v(clog_env_t env, const char* file, int line, const char* sccs_id, int type, int message_id,
               const char* default_message, va_list inserts);
int clog_rec_texts(clog_env_t env, const char* file, int line, const char* sccs_id, int type, int message_id,
                   const char* default_message, const char* const* inserts, unsigned count);

// A copy of the handle's last error (null when none, or for an unknown handle).
cu_error_t* clog_get_error(clog_env_t env);

// Forgets the handle.
int clog_fini(clog_env_t env);

// The log file of an LPP id (for readers and tests); empty for an id that is not a
// plain name.
std::string clog_log_path(const char* lpp);
