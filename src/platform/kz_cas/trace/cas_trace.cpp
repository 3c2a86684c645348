#include "platform/kz_cas/cas_trace.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <initializer_list>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/cu_time.h"
#include "platform/kz_tr/tr.h"

unsigned char cas__trace_detail_levels[4] = {};

namespace cas {

namespace {

constexpr const char *kComponent = "_SEC";
const tr_category_t cas__trace_categories[4] = {
    {kTraceErrors, "Errors", 1, 0},
    {kTraceApi, "API", 1, 0},
    {kTraceInfo, "Info", 1, 0},
    {kTracePerf, "Perf", 1, 0},
};
pthread_once_t cas__trace_register_guard = PTHREAD_ONCE_INIT;
// The processor speed that turns counter differences into times, read once
// with the registration.
cu_timeinfo_t timeinfo{};


bool level_in(TraceCategory c, std::initializer_list<int> levels) {
  int l = trace_level(c);
  for (int v : levels)
    if (l == v) return true;
  return false;
}

}  // namespace

void cas__trace_register_authsvc() {
  cu_error_t *saved = nullptr;
  cu_get_error_1(&saved);
  tr_register_component_1(kComponent, cas__trace_detail_levels, cas__trace_categories, 4);
  cu_get_procspeed_1(&timeinfo);
  cu_pset_error_1(saved);
  cu_rel_error_1(saved);
}

void cas__trace_register_once() { pthread_once(&cas__trace_register_guard, cas__trace_register_authsvc); }

int trace_level(TraceCategory category) {
  cas__trace_register_once();
  return __atomic_load_n(&cas__trace_detail_levels[category], __ATOMIC_RELAXED);
}

bool info_on() { return level_in(kTraceInfo, {1, 4, 8}); }
bool info_detail() { return level_in(kTraceInfo, {4, 8}); }
bool info_entry() { return level_in(kTraceInfo, {8}); }
bool errors_on() { return level_in(kTraceErrors, {1, 2, 4, 8}); }
bool unexpected_on() { return level_in(kTraceErrors, {2, 4, 8}); }

void tracef(TraceCategory category, const char *format, ...) {
  cas__trace_register_once();
  va_list ap;
  va_start(ap, format);
  tr_record_vfmt_string_1(kComponent, 1 + category, format, ap);
  va_end(ap);
}

std::string error_text() {
  cu_error_t *e = nullptr;
  char *text = nullptr;
  if (cu_get_error_1(&e) == 0 && e != nullptr) cu_get_errmsg_1(e, &text);
  std::string s = text != nullptr ? text : "";
  cu_rel_errmsg_1(text);
  cu_rel_error_1(e);
  return s;
}

std::string elapsed_since(std::uint64_t counter) {
  cas__trace_register_once();
  timespec ts{};
  cu_cvt_time_1(cu_get_ctr_1() - counter, &timeinfo, &ts);
  char b[48];
  std::snprintf(b, sizeof b, "%ld.%09ld s", static_cast<long>(ts.tv_sec), ts.tv_nsec);
  return b;
}

void trace_error(const char *where, int code) {
  if (errors_on()) tracef(kTraceErrors, "%s: result %d: %s", where, code, error_text().c_str());
}

}  // namespace cas
