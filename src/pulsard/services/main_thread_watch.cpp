#include "pulsard/services/main_thread_watch.h"

#include <cstdlib>
#include <cstring>

#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "hb_common/util/hb_time.h"
#include "pulsard/services/resource_use.h"

std::atomic<long> Tlast_hb_thread_run_ms{0};
std::atomic<long> Tmax_hb_thread_not_run_ms{0};

namespace {
bool g_seen = false;
timeval g_last{0, 0};
std::atomic<bool> g_debug{false};
}  // namespace

void verify_main_thread_blocked(const timeval& now) {
  if (!g_seen) {
    g_seen = true;
    g_last = now;
    return;
  }
  timeval gap = subtract_time(now, g_last);
  if (gap.tv_sec > 8 || (gap.tv_sec == 8 && gap.tv_usec > 0)) {
    const char* p = pulsar_log_ctx().progname.c_str();
    print_error("verify_main_thread_blocked", 122, p, log_current_offset(), static_cast<long>(gap.tv_sec),
                static_cast<long>(gap.tv_usec));
    timeval mono{0, 0};
    GET_MONOTONIC_TIME(mono);
    long now_ms = mono.tv_sec * 1000L + mono.tv_usec / 1000;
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
  g_last = now;
}

void main_thread_blocked_init_debug() {
  const char* v = std::getenv("HB_DEBUG_BLOCKED_DAEMON");
  g_debug.store(v != nullptr && std::strcmp(v, "YES") == 0);
}
bool is_debugging_main_thread_blocked() { return g_debug.load(); }
void main_thread_blocked_debug() {}
