/*
 * Turns trace calls into records of one component, after comparing the category's current level
 * with what the point asks for. Every function in namespace acl gets its level through
 * trace_level, whose pthread_once runs the registration first, so the level array is handed over
 * and timeinfo filled before either is used. Points with optional text end in record, which picks
 * the formatted or the bare call. The Perf points convert a counter difference to seconds through
 * timeinfo.
 */
#include "platform/kz_acl/acl_trace.h"

#include <pthread.h>

#include <cstdarg>
#include <ctime>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_tr/tr.h"

unsigned char acl__trace_detail_levels[5] = {};
cu_timeinfo_t timeinfo = {};

namespace {

constexpr const char* kComponent = "_SEL";
// The rows stand in the order of the acl_trace_category values, because the same number indexes
// the level array.
const tr_category_t kCategories[5] = {
    {ACL_TRACE_ERRORS, "Errors", 1, 0}, {ACL_TRACE_INFO, "Info", 1, 0}, {ACL_TRACE_API, "API", 1, 0},
    {ACL_TRACE_BUFFER, "Buffer", 1, 0}, {ACL_TRACE_PERF, "Perf", 1, 0},
};
pthread_once_t acl__trace_register_once = PTHREAD_ONCE_INIT;
int g_register_rc = 0;

void register_once() { g_register_rc = acl__trace_register_component(); }

void record(int id, const char* fmt, va_list ap) {
  if (fmt)
    tr_record_vfmt_string_1(kComponent, id, fmt, ap);
  else
    tr_record_id_1(kComponent, id);
}

}  // namespace

int acl__trace_register_component(void) {
  cu_error_t* saved = nullptr;
  cu_get_error_1(&saved);
  int rc = tr_register_component_1(kComponent, acl__trace_detail_levels, kCategories, 5);
  // The saved error is put back before this function's own reference is released; the other order
  // could leave a dead object to restore.
  cu_pset_error_1(saved);
  cu_rel_error_1(saved);
  cu_get_procspeed_1(&timeinfo);
  // Read straight from the array: under register_once, a call of trace_level would enter the same
  // pthread_once again from inside its own routine.
  int perf = acl__trace_detail_levels[ACL_TRACE_PERF];
  if (perf == 1 || perf == 2 || perf == 3 || perf == 4 || perf == 7 || perf == 8)
    tr_record_fmt_string_1(kComponent, 0, "performance tracing at level %d", perf);
  return rc;
}

void acl__trace_unregister_component(void) { tr_unregister_component_1(kComponent); }

namespace acl {

int trace_level(acl_trace_category c) {
  pthread_once(&acl__trace_register_once, register_once);
  return __atomic_load_n(&acl__trace_detail_levels[c], __ATOMIC_RELAXED);
}

void trace(acl_trace_category c, int min, int id, const char* fmt, ...) {
  int level = trace_level(c);
  // Level 0 is tested by itself, as a point with min 0 would otherwise be written while the
  // category is off.
  if (level == 0 || level < min) return;
  va_list ap;
  va_start(ap, fmt);
  record(id, fmt, ap);
  va_end(ap);
}

void api_entry(int id1, int id8, const char* fmt, ...) {
  int level = trace_level(ACL_TRACE_API);
  if (level == 0) return;
  // At level 3 id1 is written; at level 8 it is id8 with the text, or id1 again when there is no
  // text.
  if (level < 8 || !fmt) {
    tr_record_id_1(kComponent, id1);
    return;
  }
  va_list ap;
  va_start(ap, fmt);
  record(id8, fmt, ap);
  va_end(ap);
}

void api_exit(int id1, int id_fail, int id_ok, int rc) {
  int level = trace_level(ACL_TRACE_API);
  if (level == 0) return;
  if (level < 8)
    tr_record_id_1(kComponent, id1);
  else
    tr_record_fmt_string_1(kComponent, rc ? id_fail : id_ok, "rc=%d", rc);
}

void api_exit_lines(int id1, int id_fail, int id_ok, int rc, int lines) {
  int level = trace_level(ACL_TRACE_API);
  if (level == 0) return;
  if (level < 8)
    tr_record_id_1(kComponent, id1);
  else
    tr_record_fmt_string_1(kComponent, rc ? id_fail : id_ok, "rc=%d lines=%d", rc, lines);
}

std::uint64_t perf_start() { return trace_level(ACL_TRACE_PERF) ? cu_get_ctr_1() : 0; }

void perf_point(int id, int min, std::uint64_t start, const char* what) {
  int level = trace_level(ACL_TRACE_PERF);
  if (level == 0 || level < min) return;
  struct timespec ts {};
  // The nanoseconds are printed with leading zeros: 1 s and 5000000 ns give 1.005000000.
  cu_cvt_time_1(cu_get_ctr_1() - start, &timeinfo, &ts);
  tr_record_fmt_string_1(kComponent, id, "%s: %ld.%09ld s", what, static_cast<long>(ts.tv_sec), ts.tv_nsec);
}

void perf_point_lines(int id, int min, std::uint64_t start, const char* what, int lines) {
  int level = trace_level(ACL_TRACE_PERF);
  if (level == 0 || level < min) return;
  struct timespec ts {};
  cu_cvt_time_1(cu_get_ctr_1() - start, &timeinfo, &ts);
  tr_record_fmt_string_1(kComponent, id, "%s: %ld.%09ld s, %d lines", what, static_cast<long>(ts.tv_sec), ts.tv_nsec,
                         lines);
}

}  // namespace acl
