/*
 * Formats the daemon's messages and writes them to standard error or to the file log. log_err
 * takes its text from the catalog and log_text from a format string; both put the time and source
 * position in front. log_rm_error instead decodes a resource manager's error record, checking
 * offsets and counts against the buffer length before it formats the text. All of them end in
 * write_line, where one mutex keeps lines whole.
 */
#include <pthread.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/kz_cu/catalog_format.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/printf_conversions.h"
#include "tavd/base/paths.h"
#include "tavd/base/tavd_exit.h"
#include "tavd/catalog/cat.h"
#include "tavd/log/log.h"

namespace {

// Every write of log_err and log_rm_error holds it.
pthread_mutex_t log_err_mutex = PTHREAD_MUTEX_INITIALIZER;

// Holds log_err_mutex; a lock that fails ends the daemon with status 3.
struct log_lock {
  log_lock() {
    if (pthread_mutex_lock(&log_err_mutex) != 0) tavd_exit(3);
  }
  ~log_lock() { pthread_mutex_unlock(&log_err_mutex); }
};

std::string prefix(const char* file, int line, const char* version) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  time_t t = tv.tv_sec;
  tm lt{};
  char when[64] = "";
  if (!localtime_r(&t, &lt) || std::strftime(when, sizeof when, "%c", &lt) == 0) when[0] = 0;
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s(%ld) %s/%05d/%s  ", when, static_cast<long>(tv.tv_usec), file ? file : "", line,
                version ? version : "");
  return buf;
}

void write_line(int destination, const std::string& line) {
  log_lock lock;
  if (destination == LOG_DEST_STDERR) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  } else if (destination == LOG_DEST_FILE) {
    FILE* f = std::fopen(tavd_paths::file_log().c_str(), "a");
    if (!f) return;  // the message is dropped, as the file log promises no more
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
}

}  // namespace

void log_err(int destination, const char* file, int line, const char* version, int message_number, ...) {
  // Checked before formatting, so an unknown destination costs no catalog lookup and leaves the
  // arguments unread.
  if (destination != LOG_DEST_FILE && destination != LOG_DEST_STDERR) return;
  va_list ap;
  va_start(ap, message_number);
  std::string text = cat_vformat(message_number, ap);
  va_end(ap);
  write_line(destination, prefix(file, line, version) + text);
}

void log_text(int destination, const char* file, int line, const char* version, const char* format, ...) {
  if (destination != LOG_DEST_FILE && destination != LOG_DEST_STDERR) return;
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  // Text beyond 1023 characters is cut; the newline is added afterwards, so a cut line still ends
  // properly.
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  std::string text = buf;
  if (text.empty() || text.back() != '\n') text += '\n';
  write_line(destination, prefix(file, line, version) + text);
}

void log_load_error(const char* call_name, const char* what) {
  // Taken first, because the calls below may change errno.
  int e = errno;
  log_err(LOG_DEST_STDERR, TAVD_HERE, 42, call_name, e, std::strerror(e), what, "");
}

// The answer's error part as a resource manager writes it (offsets from base):
//   0 u32 error code   4 u32 first-failure id offset   8 u32 catalog name offset
//   12 u32 set  16 u32 message number  20 u32 default text offset
//   24 u32 argument count  28 u32 (not read)  32.. per argument u32 kind,
//   u32 value, u32 second value word (kind 5: the value is a text offset)
void log_rm_error(const std::uint8_t* record, const std::uint8_t* base, std::size_t length) {
  // The 32 fixed bytes must lie inside the buffer: a record at offset 100 needs a length of at
  // least 132.
  if (!record || !base || record < base || static_cast<std::size_t>(record - base) + 32 > length) return;
  // Does no bounds check itself: the test above covers offsets up to 28, and the limit on nargs
  // covers the arguments. The copy allows for a record that is not aligned.
  auto word = [&](std::size_t off) {
    std::uint32_t v;
    std::memcpy(&v, record + off, 4);
    return v;
  };
  // Yields null for the "no text" offset, for one past the end, and for a text whose terminator is
  // not inside the buffer.
  auto text_at = [&](std::uint32_t off) -> const char* {
    if (off == 0xFFFFFFFFu || off >= length) return nullptr;
    const void* nul = std::memchr(base + off, 0, length - off);
    return nul ? reinterpret_cast<const char*>(base + off) : nullptr;
  };
  const char* catalog = text_at(word(8));
  const char* dflt = text_at(word(20));
  std::uint32_t nargs = word(24);
  // Whole 12-byte arguments that fit behind the fixed part: length 200 and a record at offset 100
  // leave 68 bytes, so 5.
  std::size_t room = (length - static_cast<std::size_t>(record - base) - 32) / 12;
  if (nargs > room) nargs = static_cast<std::uint32_t>(room);
  if (nargs > CU_MAX_ERROR_ARGS) nargs = CU_MAX_ERROR_ARGS;
  std::vector<cu_error_arg_t> args(nargs);
  for (std::uint32_t i = 0; i < nargs; ++i) {
    std::uint32_t kind = word(32 + 12 * i), v = word(36 + 12 * i), v2 = word(40 + 12 * i);
    cu_error_arg_t& a = args[i];
    switch (kind) {
      case CU_ERROR_ARG_CHAR_STR:
        a.cu_arg_type = CU_ERROR_ARG_CHAR_STR;
        // Points into the caller's buffer, which must stay unchanged until the text is formatted.
        a.cu_arg_value.cu_arg_char_str = const_cast<char*>(text_at(v) ? text_at(v) : "");
        break;
      case CU_ERROR_ARG_LONG_LONG:
        a.cu_arg_type = CU_ERROR_ARG_LONG_LONG;
        // The low word comes first: v = 1 and v2 = 2 give 0x200000001.
        a.cu_arg_value.cu_arg_long_long = static_cast<long long>((std::uint64_t{v2} << 32) | v);
        break;
      // Any other kind is read as a signed 32-bit number and its second word is ignored.
      default:
        a.cu_arg_type = CU_ERROR_ARG_INT;
        a.cu_arg_value.cu_arg_int = static_cast<std::int32_t>(v);
    }
  }
  const char* text = dflt ? dflt : "";
  kz_catd_t c = catalog ? kz_catopen(catalog, KZ_CAT_LOCALE) : KZ_CATD_NONE;
  if (c != KZ_CATD_NONE) text = kz_catgets(c, static_cast<int>(word(12)), static_cast<int>(word(16)), text);
  std::string out = kz::cu::format_with(text, args.data(), nargs);
  // Closed only after formatting, since text may still point into the open catalog.
  if (c != KZ_CATD_NONE) kz_catclose(c);
  // Written without time stamp or source position, and no newline is added.
  write_line(LOG_DEST_STDERR, out);
}
