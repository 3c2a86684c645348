#include "authsvcd/log/trace.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "authsvcd/base/cas_globals.h"
#include "platform/kz_cas/cas_config.h"
#include "platform/kz_cas/cas_paths.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/cu_time.h"
#include "platform/kz_tr/tr.h"
#include "proto/cas/cas_messages.h"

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

void register_component() {
  cu_error_t *saved = nullptr;
  cu_get_error_1(&saved);
  tr_register_component_1(kComponent, cas__trace_detail_levels, cas__trace_categories, 4);
  cu_pset_error_1(saved);
  cu_rel_error_1(saved);
}

bool level_in(TraceCategory c, std::initializer_list<int> levels) {
  int l = trace_level(c);
  for (int v : levels)
    if (l == v) return true;
  return false;
}

bool is_directory(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void cas__trace_register_once() { pthread_once(&cas__trace_register_guard, register_component); }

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
  cu_timeinfo_t info{};
  timespec ts{};
  cu_get_procspeed_1(&info);
  cu_cvt_time_1(cu_get_ctr_1() - counter, &info, &ts);
  char b[48];
  std::snprintf(b, sizeof b, "%ld.%09ld s", static_cast<long>(ts.tv_sec), ts.tv_nsec);
  return b;
}

void trace_error(const char *where, int code) {
  if (errors_on()) tracef(kTraceErrors, "%s: result %d: %s", where, code, error_text().c_str());
}

}  // namespace cas

using namespace cas;

int cas__setup_trace() {
  const std::string dflt = default_trace_file();
  std::string configured = tracefile != nullptr ? tracefile : dflt;
  std::string in_force = configured;
  if (configured != dflt) {
    if (configured.size() > 4095 || is_directory(configured) || !is_directory(parent_of(configured)))
      in_force = dflt;
  }
  mode_t old = umask(077);
  (void)old;
  if (in_force == dflt) {
    // Failures (such as directories that exist) do not matter here.
    mkdir(parent_of(log_dir()).c_str(), 0700);
    mkdir(log_dir().c_str(), 0700);
  }
  umask(0177);
  cas__trace_register_once();

  int rc = 0;
  if (trace != 0) {
    int size = tracesize;
    if (size > 0 && size < 4096) size = 4096;
    int r = tr_set_filename_1(in_force.c_str());
    if (r != 0) {
      rc = r;
    } else {
      if (size != 0 && (r = tr_set_size_1(size)) != 0) rc = r;
      if (tracelevel != nullptr && (r = tr_set_trace_levels_1(tracelevel)) != 0) rc = r;
    }
    if (rc != 0) cu_set_no_error_1();
  }
  int perf = trace_level(kTracePerf);
  if (perf == 1 || perf == 2 || perf == 3 || perf == 4 || perf == 7) {
    char name[4096] = "unknown";
    long long bytes = 0;
    if (tr_get_filename_1(name, sizeof name) != 0) std::snprintf(name, sizeof name, "unknown");
    tr_get_size_1(&bytes);
    tracef(kTracePerf, "trace: Perf level %d, file %s, size %lld", perf, name, bytes);
  }
  if (in_force != configured && info_on())
    tracef(kTraceInfo, "trace: configured file %s cannot be used; tracing to %s", configured.c_str(),
          in_force.c_str());
  return rc;
}

void cas__trace_exit() {
  if (info_on()) tracef(kTraceInfo, "%s (pid %d) exiting", "authsvcd", static_cast<int>(pid));
}
