/*
 * Turns a template number and detail values into system error-log entries through the fc library.
 * The general printers pack the values into one fixed-size detail buffer, then either queue a
 * request, which log_thread_create_errlog later writes and frees, or write the entry at once. A
 * queued entry gives its caller no id, because none exists yet. Entries with a dump file and
 * assertion entries are written directly, in the calling thread.
 */
#include "pulsard/log/errlog.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_files.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/log/logging_thread.h"

namespace {

constexpr int kDetailMax = 100;
constexpr int kSyslogTextSize = 946;

// Atomic, like the pause below, so that the setters and an assertion may run in different threads.
std::atomic<ffdc_id_sender_fn> g_id_sender{nullptr};
std::atomic<int> g_assert_pause_ms{10000};
int g_dump_seq = 0;  // main thread only

// Lays the fields out in the template's order; returns the bytes used.
int build_detail(const fc_err_tbl_t& t, const errlog_field* fields, int count, char detail[kDetailMax]) {
  // Zeroing first means that short texts and null values leave zero padding instead of stack
  // contents.
  std::memset(detail, 0, kDetailMax);
  int total = 0;
  for (int i = 0; i < count; ++i) {
    int width = fields[i].width;
    // The first field that does not fit ends the layout, and later ones are dropped even if they
    // would fit. Widths 64, 32 and 8 give 96 bytes, because 96 + 8 exceeds 100.
    if (width <= 0 || total + width > kDetailMax) break;
    // The template decides the type of a field it describes; for any other field a width of 4
    // means a number and every other width means text.
    bool is_text = i < t.number_detail && t.error_detail != nullptr
                       ? t.error_detail[i].detail_type == FC_ERROR_DETAIL_ALPHA
                       : width != 4;
    if (fields[i].value != nullptr) {
      if (is_text) {
        const char* s = static_cast<const char*>(fields[i].value);
        // A text that fills its width gets no terminating zero, so the bytes must be read by
        // width.
        std::size_t n = strnlen(s, static_cast<std::size_t>(width));
        std::memcpy(detail + total, s, n);
      } else {
        int v = 0;
        // A whole int is read even for a narrower field, so the value must point to a full int.
        std::memcpy(&v, fields[i].value, sizeof v);
        std::memcpy(detail + total, &v, width < 4 ? static_cast<std::size_t>(width) : sizeof v);
      }
    }
    // A null value still takes up its width, which keeps the following fields at their places.
    total += width;
  }
  return total;
}

// Decides which return codes deserve a message. Disabled logging is not a failure, and missing
// detail data counts only if the caller did supply some.
void report_rc(int rc, bool has_detail, const char* file, int line, const char* call) {
  if (rc == FC_SUCCESS || rc == FC_LOG_DISABLED) return;
  if (rc == FC_NO_DETAIL_DATA && !has_detail) return;
  pulsar_imsg(738, pulsar_log_ctx().progname.c_str(), log_current_offset(), file, static_cast<long>(line), call,
              static_cast<long>(rc));
}

int write_entry(char* fid, const char* afid, const char* file, const char* version, int line, int error_type,
                const fc_err_tbl_t& t, const char* detail, int total, const char* attached) {
  char text[kSyslogTextSize];
  (void)fc_mk_syslog_msg_1(&t, detail, total, text, sizeof text, KZ_CATD_NONE);
  std::memset(fid, 0, FC_EID_LENGTH);
  // The finished text goes through a "%s" format, so percent signs in a detail value are not read
  // as conversions. With no detail bytes a null pointer is passed instead of the empty buffer.
  return fc_log_error_1(fid, afid, pulsar_log_ctx().service_name.c_str(), "norq", file, version, line, 0,
                        error_type, t.error_id, total > 0 ? detail : nullptr, total, attached, "%s", text);
}

}  // namespace

// Returns 0 in every case, so success shows only in fid: it stays zeroed for an unknown template
// and for a queued entry. If given, fid must have room for FC_EID_LENGTH bytes.
int print_errlog_fields(const char* file, int line, const char* version, int tmpl, int error_type, char* fid,
                        const char* afid, std::initializer_list<errlog_field> fields) {
  char local_id[FC_EID_LENGTH];
  if (fid == nullptr) fid = local_id;
  std::memset(fid, 0, FC_EID_LENGTH);
  if (tmpl < 0 || tmpl >= kPulsarErrlogTemplates) return 0;
  const fc_err_tbl_t& t = fc_errtbl_pulsar[tmpl];
  char detail[kDetailMax];
  int total = build_detail(t, fields.begin(), static_cast<int>(fields.size()), detail);

  // The variable only has to exist, whatever its value, to force the direct path.
  if (std::getenv("HB_NO_ERRLOG_TO_LOGGING_THREAD") == nullptr && should_send_log_message_to_sh_Q()) {
    auto* r = new errlog_log_thread{};
    if (afid) std::snprintf(r->afid, sizeof r->afid, "%s", afid);
    std::snprintf(r->FILE, sizeof r->FILE, "%s", file ? file : "");
    r->LINE = line;
    std::snprintf(r->version, sizeof r->version, "%s", version ? version : "");
    r->error_type = error_type;
    // Only a pointer to the template is kept, while the detail bytes are copied, because the local
    // buffer is gone by the time the request is handled.
    r->etblp = &t;
    std::memcpy(r->detail_data, detail, sizeof r->detail_data);
    r->total_len = total;
    // A successful enqueue hands the request over, and it must not be touched afterwards. On
    // failure it is still owned here, so it is counted as lost and freed.
    if (!enqueue_errlog_request(r)) {
      log_count_lost_lines(1, 1);
      delete r;
    }
    return 0;
  }
  int rc = write_entry(fid, afid, file ? file : "", version ? version : "", line, error_type, t, detail, total,
                       nullptr);
  report_rc(rc, total > 0, file ? file : "", line, "fc_log_error");
  return 0;
}

int print_errlog(const char* file, int line, const char* version, int tmpl, int error_type, char* fid,
                 const char* afid, int cnt, ...) {
  std::vector<errlog_field> fields;
  va_list ap;
  va_start(ap, cnt);
  for (int i = 0; i < cnt && i < 32; ++i) {
    // The arguments come in pairs, an int width and then a pointer. Variadic arguments are not
    // converted, so a caller must pass exactly these types; a bare 0 will not do for a null value.
    int width = va_arg(ap, int);
    const void* value = va_arg(ap, const void*);
    fields.push_back({width, value});
  }
  va_end(ap);
  // An initializer_list cannot be built from a vector; lay the fields out here.
  char local_id[FC_EID_LENGTH];
  if (fid == nullptr) fid = local_id;
  switch (fields.size()) {
    case 0: return print_errlog_fields(file, line, version, tmpl, error_type, fid, afid, {});
    case 1: return print_errlog_fields(file, line, version, tmpl, error_type, fid, afid, {fields[0]});
    case 2: return print_errlog_fields(file, line, version, tmpl, error_type, fid, afid, {fields[0], fields[1]});
    case 3:
      return print_errlog_fields(file, line, version, tmpl, error_type, fid, afid, {fields[0], fields[1], fields[2]});
    case 4:
      return print_errlog_fields(file, line, version, tmpl, error_type, fid, afid,
                                 {fields[0], fields[1], fields[2], fields[3]});
    case 5:
      return print_errlog_fields(file, line, version, tmpl, error_type, fid, afid,
                                 {fields[0], fields[1], fields[2], fields[3], fields[4]});
    default:
      return print_errlog_fields(file, line, version, tmpl, error_type, fid, afid,
                                 {fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]});
  }
}

// dump_file_name is both input and output: it receives the name the file was renamed to, so its
// buffer must hold at least 100 bytes.
int print_errlog_with_dumpfile(const char* file, int line, const char* version, int tmpl, int error_type, char* fid,
                               const char* afid, char* dump_file_name) {
  char local_id[FC_EID_LENGTH];
  if (fid == nullptr) fid = local_id;
  std::memset(fid, 0, FC_EID_LENGTH);
  if (tmpl < 0 || tmpl >= kPulsarErrlogTemplates) return 0;
  std::string renamed;
  if (dump_file_name != nullptr && *dump_file_name) {
    char name[128];
    // The suffix keeps the next dump, written under the plain name, from overwriting a file that
    // an entry refers to. If the rename fails, the file is attached under its old name.
    std::snprintf(name, sizeof name, "%s.%d", dump_file_name, g_dump_seq);
    if (std::rename(dump_file_name, name) == 0) renamed = name;
    else renamed = dump_file_name;
    std::snprintf(dump_file_name, 100, "%s", renamed.c_str());
  }
  int rc = write_entry(fid, afid, file ? file : "", version ? version : "", line, error_type, fc_errtbl_pulsar[tmpl],
                       nullptr, 0, renamed.empty() ? nullptr : renamed.c_str());
  // Keeping the attached file is the library's success for such an entry, not a
  // failure to report; and an entry of this kind has no detail, so "no detail data"
  // without a file is what it is, as for print_errlog's entries without detail.
  if (rc != FC_SUCCESS && rc != FC_LOG_DISABLED && rc != FC_ATTACHED_FILE_KEPT &&
      !(rc == FC_NO_DETAIL_DATA && renamed.empty()))
    report_rc(rc, true, __FILE__, __LINE__, "fc_log_error");
  if (!renamed.empty()) {
    if (rc == FC_ATTACHED_FILE_KEPT) {
      // The number moves on only when the library kept the file, so an unused suffix is taken
      // again. After 9 comes 0, and the rename then replaces the oldest kept file of that base
      // name.
      g_dump_seq = (g_dump_seq + 1) % 10;
    } else {
      ::unlink(renamed.c_str());
    }
  }
  return 0;
}

// Writes the entry directly, without the logging queue, then flushes the disks, passes the id to
// the registered sender and sleeps for the set pause. It returns to its caller and does not end
// the process itself.
void pulsar_assert_errlog(const char* file, int line) {
  char detail[kDetailMax];
  std::memset(detail, 0, sizeof detail);
  // At most 99 characters of the run directory are copied, so the last of the 100 bytes stays
  // zero.
  std::snprintf(detail, sizeof detail, "%.99s", pulsar_log_ctx().rundir.c_str());
  const fc_err_tbl_t& t = fc_errtbl_pulsar[TS_ASSERT_EM];
  char text[kSyslogTextSize];
  (void)fc_mk_syslog_msg_1(&t, detail, kDetailMax, text, sizeof text, KZ_CATD_NONE);
  fc_eid_t id;
  std::memset(id, 0, sizeof id);
  int rc = fc_log_error_1(id, nullptr, "pulsar", "norq", file ? file : "", "1.4", line, 0, 0, t.error_id, detail,
                          kDetailMax, nullptr, "%s", text);
  if (rc != FC_SUCCESS && rc != FC_LOG_DISABLED)
    print_imsg(738, pulsar_log_ctx().progname.c_str(), log_current_offset(), file ? file : "",
               static_cast<long>(line), "fc_log_error", static_cast<long>(rc));
  ::sync();
  if (ffdc_id_sender_fn fn = g_id_sender.load()) fn(id);
  // The default of 10000 ms is a ten-second sleep; zero or a negative value skips it.
  int ms = g_assert_pause_ms.load();
  if (ms > 0) ::usleep(static_cast<useconds_t>(ms) * 1000);
}

void set_assert_ffdc_id_sender(ffdc_id_sender_fn fn) { g_id_sender.store(fn); }
void set_assert_pause_ms(int ms) { g_assert_pause_ms.store(ms); }

// Takes ownership of the request and frees it after writing, whatever the result. The new id stays
// local, since the thread that asked has long gone on.
void log_thread_create_errlog(errlog_log_thread* r) {
  if (r == nullptr) return;
  fc_eid_t id;
  // An empty afid in the request stands for none and is turned back into a null pointer.
  int rc = write_entry(id, r->afid[0] ? r->afid : nullptr, r->FILE, r->version, r->LINE, r->error_type, *r->etblp,
                       r->detail_data, r->total_len, nullptr);
  report_rc(rc, r->total_len > 0, r->FILE, r->LINE, "log_thread_create_errlog");
  delete r;
}

void pulsar_check_failed(const char* expr, const char* file, int line, const char* func) {
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, func, expr);
  std::fflush(stderr);
  std::abort();
}

// Returns -1 for a null or unknown label; the printing functions reject that number by their range
// check, so the result can be passed on unchecked.
int errlog_template_by_label(const char* label) {
  if (label == nullptr) return -1;
  for (int i = 0; i < kPulsarErrlogTemplates; ++i)
    if (std::strcmp(fc_errtbl_pulsar[i].error_label, label) == 0) return i;
  return -1;
}

// Takes the details as text and converts each to the type its template field has. The returned id
// is empty if the template is unknown or the entry was queued.
std::string print_errlog_texts(const char* file, int line, const char* version, int tmpl, int error_type,
                               const std::vector<std::string>& details) {
  if (tmpl < 0 || tmpl >= kPulsarErrlogTemplates) return {};
  const fc_err_tbl_t& t = fc_errtbl_pulsar[tmpl];
  // Sized in full before the loop, because the fields keep pointers to its elements and growing it
  // would move them.
  std::vector<int> numbers(details.size());
  std::vector<errlog_field> fields;
  // Details beyond the template's own fields are ignored.
  for (std::size_t i = 0; i < details.size() && static_cast<int>(i) < t.number_detail && t.error_detail; ++i) {
    const fc_err_detail_t& d = t.error_detail[i];
    if (d.detail_type == FC_ERROR_DETAIL_ALPHA) {
      fields.push_back({d.length, details[i].c_str()});
    } else {
      // Base 0 accepts decimal, 0x and leading-zero octal forms, so "0x10" gives 16 and "010"
      // gives 8; text without a number gives 0.
      numbers[i] = static_cast<int>(std::strtol(details[i].c_str(), nullptr, 0));
      fields.push_back({d.length, &numbers[i]});
    }
  }
  char fid[FC_EID_LENGTH];
  std::memset(fid, 0, sizeof fid);
  char detail[kDetailMax];
  int total = build_detail(t, fields.data(), static_cast<int>(fields.size()), detail);
  if (std::getenv("HB_NO_ERRLOG_TO_LOGGING_THREAD") == nullptr && should_send_log_message_to_sh_Q()) {
    auto* r = new errlog_log_thread{};
    std::snprintf(r->FILE, sizeof r->FILE, "%s", file ? file : "");
    r->LINE = line;
    std::snprintf(r->version, sizeof r->version, "%s", version ? version : "");
    r->error_type = error_type;
    r->etblp = &t;
    std::memcpy(r->detail_data, detail, sizeof r->detail_data);
    r->total_len = total;
    if (!enqueue_errlog_request(r)) {
      log_count_lost_lines(1, 1);
      delete r;
    }
    return {};
  }
  int rc = write_entry(fid, nullptr, file ? file : "", version ? version : "", line, error_type, t, detail, total,
                       nullptr);
  report_rc(rc, total > 0, file ? file : "", line, "fc_log_error");
  return fid;
}
