/*
 * Writes printf-style diagnostics to the stream held in the shared library state and drops them
 * while that stream is null. Each message is flushed at once, so it has left the process buffer
 * before the call returns.
 */
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>

#include "netmon/health/netmon_library.h"
#include "netmon/health/nm_internal.h"

void diagf(const char* name, const char* format, ...) {
  FILE* f = nm_state().diagFp;
  if (f == nullptr) return;
  std::fprintf(f, "%s:", name != nullptr ? name : "");
  va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  std::fflush(f);
  // fflush only hands the data to the kernel; this reserved name also forces it to disk.
  if (name != nullptr && std::strcmp(name, "flushToDisk") == 0) fsync(fileno(f));
}

void diag_text(const char* format, ...) {
  FILE* f = nm_state().diagFp;
  if (f == nullptr) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(f, format, args);
  va_end(args);
  std::fflush(f);
}

const char* nm_time_stamp(char* buffer, std::size_t size) {
  time_t now = std::time(nullptr);
  tm t;
  localtime_r(&now, &t);
  // The result takes 15 characters with its trailing space, so size must be at least 16.
  std::strftime(buffer, size, "%m/%d %H:%M:%S ", &t);
  return buffer;
}

void nmChangeDiagFp(FILE* diag) {
  // Logged before the switch, so the note lands in the old stream. That stream is not closed here.
  diagf("nmChangeDiagFp", "Old fp: 0x%lx. Changed to 0x%lx\n", reinterpret_cast<unsigned long>(nm_state().diagFp),
        reinterpret_cast<unsigned long>(diag));
  nm_state().diagFp = diag;
}
