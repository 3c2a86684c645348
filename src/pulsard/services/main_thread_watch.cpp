/*
 * Detects stalls from both sides: the main thread measures the gap between its own state checks,
 * while the heartbeating thread notes its steps and can end the daemon. They share two atomic
 * millisecond values, which note_heartbeating_thread_step updates and verify_main_thread_blocked
 * reads for its report and then restarts.
 */
#include "pulsard/services/main_thread_watch.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "hb_common/util/hb_time.h"
#include "pulsard/services/resource_use.h"

std::atomic<long> Tlast_hb_thread_run_ms{0};
std::atomic<long> Tmax_hb_thread_not_run_ms{0};

namespace {
// Plain variables, because verify_main_thread_blocked alone uses them and runs on the main thread.
bool g_seen = false;
timeval g_last{0, 0};
std::atomic<bool> g_debug{false};
}  // namespace

namespace {
long ms_of(const timeval& t) { return static_cast<long>(t.tv_sec) * 1000L + t.tv_usec / 1000; }
}  // namespace

void note_heartbeating_thread_step(const timeval& now, const timeval& gap) {
  Tlast_hb_thread_run_ms.store(ms_of(now));
  const long g = ms_of(gap);
  long m = Tmax_hb_thread_not_run_ms.load();
  // Raises the maximum without a lock. A failed exchange reloads m, so the loop ends as soon as
  // the stored value is at least g, and a reset to 0 by the main thread in between is noticed.
  while (g > m && !Tmax_hb_thread_not_run_ms.compare_exchange_weak(m, g)) {
  }
}

void verify_main_thread_blocked(const timeval& now) {
  if (!g_seen) {
    g_seen = true;
    g_last = now;
    return;
  }
  timeval gap = subtract_time(now, g_last);
  // Exactly 8 s still passes; 8 s and 1 microsecond is reported.
  if (gap.tv_sec > 8 || (gap.tv_sec == 8 && gap.tv_usec > 0)) {
    const char* p = pulsar_log_ctx().progname.c_str();
    print_error("verify_main_thread_blocked", 122, p, log_current_offset(), static_cast<long>(gap.tv_sec),
                static_cast<long>(gap.tv_usec));
    const long now_ms = ms_of(now);
    // Counted in tenths of a second and split for printing: 12345 ms becomes 123, shown as 12 and
    // 3. It is 0 when the heartbeating thread has not run yet.
    long since = Tlast_hb_thread_run_ms.load() ? (now_ms - Tlast_hb_thread_run_ms.load()) / 100 : 0;
    long maxgap = Tmax_hb_thread_not_run_ms.load() / 100;
    pulsar_imsg(791, p, log_current_offset(), since / 10, since % 10, maxgap / 10, maxgap % 10);
    Tmax_hb_thread_not_run_ms.store(0);
    Tlast_hb_thread_run_ms.store(now_ms);
    int late = static_cast<int>(gap.tv_sec);
    Hb_FFDC_Id fid;
    print_errlog_fields(__FILE__, __LINE__, "1.8.1.50", TS_LATEHB_PE, 3, fid, nullptr, {{4, &late}});
    collect_pulsar_resource_use(&resource_use_total, &resource_use_delta, true, true);
  }
  // Uses the time passed in, so time spent on the report above counts towards the next gap.
  g_last = now;
}

void heartbeating_thread_stops_daemon(const char* why, int main_thread_seconds) {
  const char* p = pulsar_log_ctx().progname.c_str();
  collect_pulsar_resource_use(&resource_use_total, &resource_use_delta, true, true);
  // Copied after the fresh sample, so the figures reported below come from that sample.
  const pulsar_resource_use delta = resource_use_delta_copy();
  int elapsed_ms = static_cast<int>(ms_of(delta.last_update));
  Hb_FFDC_Id fid;
  // Any reason other than "processor" is reported as a stuck main thread.
  if (std::strcmp(why, "processor") == 0) {
    int cpu_ms = static_cast<int>(ms_of(delta.cpu_time));
    print_errlog_fields(__FILE__, __LINE__, "1.8.1.50", TS_CPU_USE_ER, kPulsarErrlogEntryType[TS_CPU_USE_ER], fid, nullptr, {{4, &cpu_ms}, {4, &elapsed_ms}});
    print_error("heartbeating_thread", 253, p, log_current_offset(), cpu_ms, elapsed_ms, fid);
  } else {
    int faults = static_cast<int>(delta.majflt);
    print_errlog_fields(__FILE__, __LINE__, "1.8.1.50", TS_THREAD_STUCK_ER, kPulsarErrlogEntryType[TS_THREAD_STUCK_ER], fid, nullptr,
                        {{4, &main_thread_seconds}, {4, &faults}, {4, &elapsed_ms}});
    print_error("heartbeating_thread", 254, p, log_current_offset(), main_thread_seconds, elapsed_ms, faults, fid);
  }
  ::sleep(1);  // the logging thread writes the message
  std::abort();
}

void main_thread_blocked_init_debug() {
  const char* v = std::getenv("HB_DEBUG_BLOCKED_DAEMON");
  // An unset variable or another spelling, such as "yes", leaves the aid off.
  g_debug.store(v != nullptr && std::strcmp(v, "YES") == 0);
}
bool is_debugging_main_thread_blocked() { return g_debug.load(); }
void main_thread_blocked_debug() {}
