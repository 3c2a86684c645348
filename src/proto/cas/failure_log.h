// One error-log entry for a failure of the authentication protocol's
// callers, in the daemon's name: program "authsvcd", resource
// "norq.core.sec", text "NORQ DiZur Daemon Failure - " and the formatted
// failure (at most 99 characters, cut at its first line's end). The daemon
// itself writes its entries through authsvcd/log/errlog.h; this is the
// protocol layer's own, for its users. Any thread; blocks only on the error
// log's file lock.
#pragma once

#include "platform/kz_ffdc/ffdc.h"

// Writes the entry, fills fid with its first-failure id (empty when the
// error log is off) and returns fid.
const char *cas__log_failure(fc_eid_t fid, const char *file, const char *version, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));
