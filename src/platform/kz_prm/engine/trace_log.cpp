/*
 * Appends stamped lines to one file; until an open succeeds, on() is false and line() writes
 * nothing.
 */
#include "platform/kz_prm/engine/trace_log.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <ctime>

namespace kzprm {

TraceLog::~TraceLog() {
  if (file_) fclose(file_);
}

void TraceLog::open(const std::string& path) {
  if (path.empty() || file_) return;
  // "e" closes the descriptor on exec, so started programs don't inherit it.
  file_ = fopen(path.c_str(), "ae");
  // Line buffering passes text on at the newline, not at exit.
  if (file_) setvbuf(file_, nullptr, _IOLBF, 0);
}

void TraceLog::line(int level, const char* format, ...) {
  if (!on(level)) return;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm t{};
  localtime_r(&tv.tv_sec, &t);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%m/%d %H:%M:%S", &t);
  // Zero padding keeps the fraction right: 1500 microseconds print as .001500.
  fprintf(file_, "%s.%06ld prm[%d] ", stamp, static_cast<long>(tv.tv_usec), getpid());
  va_list ap;
  va_start(ap, format);
  vfprintf(file_, format, ap);
  va_end(ap);
  fputc('\n', file_);
}

}  // namespace kzprm
