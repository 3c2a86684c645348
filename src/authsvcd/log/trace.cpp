/*
 * Chooses a usable trace file, then gives the trace library its name, size and levels, in that
 * order. The umask is left at 0177 on return, so later steps that create files or directories must
 * set their own.
 */
#include "authsvcd/log/trace.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "authsvcd/base/cas_globals.h"
#include "platform/kz_cas/cas_config.h"
#include "platform/kz_cas/cas_paths.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_tr/tr.h"

using namespace cas;

namespace {

bool is_directory(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int cas__setup_trace() {
  const std::string dflt = default_trace_file();
  std::string configured = tracefile != nullptr ? tracefile : dflt;
  std::string in_force = configured;
  if (configured != dflt) {
    // Falls back to the default when the path is too long, names a directory, or has no existing
    // parent directory.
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
  // Files created from here on get at most mode 0600.
  umask(0177);
  cas__trace_register_once();

  int rc = 0;
  if (trace != 0) {
    int size = tracesize;
    // Sizes 1 to 4095 are raised to 4096; 0 keeps the library's size.
    if (size > 0 && size < 4096) size = 4096;
    int r = tr_set_filename_1(in_force.c_str());
    if (r != 0) {
      rc = r;
    } else {
      if (size != 0 && (r = tr_set_size_1(size)) != 0) rc = r;
      // Tried even if the size was refused; the later failure's code is returned.
      if (tracelevel != nullptr && (r = tr_set_trace_levels_1(tracelevel)) != 0) rc = r;
    }
    // Only the code reports the failure; the thread's error object is cleared.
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
