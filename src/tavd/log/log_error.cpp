/*
 * Turns an error table entry and its values into one log record. log_entry packs the values into a
 * detail block laid out by the entry's field widths, and log_error formats that block as text and
 * hands both to the error log. The system call, trace and assertion variants choose an entry and
 * go through log_entry, and the assertion ones then end the daemon.
 */
#include <cstring>
#include <vector>

#include "platform/kz_ffdc/ffdc.h"
#include "tavd/base/tavd_exit.h"
#include "tavd/catalog/cat.h"
#include "tavd/log/log.h"

namespace {

constexpr int kSyslogBuffer = 1024;
constexpr int kSyslogText = 946;

}  // namespace

const char* tavd_source_name(const char* path) {
  const char* slash = path ? std::strrchr(path, '/') : nullptr;
  return slash ? slash + 1 : (path ? path : "");
}

void log_error(int entry, const char* file, int line, const char* version, int kind, const void* detail,
               int detail_length, int /*extra*/) {
  // An entry outside the table is dropped silently, since it would index past the array.
  if (entry < 0 || entry >= TAVD_EL_COUNT) return;
  const fc_err_tbl_t& t = fc_errtbl_tavd[entry];
  char text[kSyslogBuffer];
  fc_mk_syslog_msg_1(&t, static_cast<const char*>(detail), detail_length, text, kSyslogText, daemon_catd);
  fc_eid_t id;
  fc_log_error_1(id, nullptr, "REZozeror", "NORQ", file ? file : "", version ? version : "", line, 0, kind,
                 t.error_id, detail_length > 0 ? detail : nullptr, detail_length, nullptr, "%s", text);
}

void log_entry(int entry, const char* file, int line, const char* version, std::initializer_list<log_value> values) {
  if (entry < 0 || entry >= TAVD_EL_COUNT) return;
  const fc_err_tbl_t& t = fc_errtbl_tavd[entry];
  std::vector<char> detail;
  int i = 0;
  for (const log_value& v : values) {
    // Values beyond the fields the entry defines are ignored.
    if (i >= t.number_detail) break;
    int width = t.error_detail[i++].length;
    std::size_t at = detail.size();
    detail.resize(at + static_cast<std::size_t>(width), 0);
    if (v.is_text) {
      // Text is cut to the width less one, so the zero fill leaves a terminator: a field of 16
      // keeps 15 bytes of a 20-byte text.
      std::size_t n = strnlen(v.text, static_cast<std::size_t>(width - 1));
      std::memcpy(detail.data() + at, v.text, n);
    } else {
      std::memcpy(detail.data() + at, &v.number, width < 4 ? static_cast<std::size_t>(width) : 4);
    }
  }
  // The kind follows from the order of the entry numbers: those up to TAVD_EL_LOG_CHANGED are
  // informational, so a new entry's position decides its kind.
  log_error(entry, file, line, version, entry <= TAVD_EL_LOG_CHANGED ? FC_TYPE_INFO : FC_TYPE_ERROR,
            detail.empty() ? nullptr : detail.data(), static_cast<int>(detail.size()), 0);
}

void log_syscall_err(const char* file, int line, const char* version, const char* call, int error_number) {
  log_entry(TAVD_EL_SYSCALL, file, line, version, {error_number, call});
}

void log_trace_err(const char* file, int line, const char* version, int rc, const char* argument) {
  log_entry(TAVD_EL_TRACE, file, line, version, {rc, argument});
}

void log_assert_exit_x(const char* file, int line, const char* version, int status, long value1, long value2,
                       const char* text) {
  log_entry(TAVD_EL_INTERNAL, file, line, version,
            {static_cast<int>(value1), static_cast<int>(value2), text && *text ? text : "no data"});
  tavd_exit(status);
}

void log_assert(const char* file, int line, const char* version, long value1, long value2, const char* text) {
  log_assert_exit_x(file, line, version, 1, value1, value2, text);
}
