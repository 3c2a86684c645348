#include "proto/cas/failure_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

const char *cas__log_failure(fc_eid_t fid, const char *file, const char *version, int line, const char *format, ...) {
  char text[100] = {};
  if (format != nullptr) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
  }
  if (char *nl = std::strchr(text, '\n')) *nl = '\0';
  fc_log_error_1(fid, nullptr, "authsvcd", "norq.core.sec", file != nullptr ? file : "", version != nullptr ? version : "",
                 line, 0, FC_TYPE_ERROR, 0, nullptr, 0, nullptr, "NORQ DiZur Daemon Failure - %s", text);
  return fid;
}
