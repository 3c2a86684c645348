/*
 * Sets process-wide values at start-up and samples the process times on request. init_misc records
 * the base that get_utilization_stats subtracts from, so it has to run before the first sample.
 * Each sample then becomes the base of the next interval.
 */
#include "tavd/alloc/misc.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/times.h>
#include <unistd.h>

#include <cstring>

#include "tavd/base/test_settings.h"
#include "tavd/core/counters.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"

std::uint16_t daemon_tcp_port = 0;
kz_resource_handle_t invalid_rsrc_handle{};
long tavd_page_size = 4096;
long tavd_clock_ticks = 100;

namespace {

clock_t g_base_elapsed = 0, g_prev_elapsed = 0;
clock_t g_prev_user = 0, g_prev_sys = 0;

}  // namespace

void get_daemon_port_number() {
  daemon_tcp_port = 0;
  // A test's daemon listens on a port of its own beside the node's.
  if (std::uint64_t p = tavd_test_settings::number("KZ_TAV_TCP_PORT", 0)) {
    daemon_tcp_port = htons(static_cast<std::uint16_t>(p));
  } else {
    servent se{};
    servent* found = nullptr;
    char buf[1024];
    // A failed lookup leaves the port 0; s_port is already in network order and needs no
    // conversion.
    if (getservbyname_r("tav", "tcp", &se, buf, sizeof buf, &found) == 0 && found)
      daemon_tcp_port = static_cast<std::uint16_t>(found->s_port);
  }
  if (daemon_tcp_port == 0) tavd_flags &= ~TAVD_F_TCP;
  tavd_trace(TRC_INIT, 0, 0, "init: port=%d\n", ntohs(daemon_tcp_port));
}

void get_utilization_stats() {
  // Returning before the g_prev values move makes the first interval after a freeze cover the
  // frozen time too.
  if (tavd_flags & TAVD_F_TIMES_FROZEN) return;
  tms t{};
  clock_t now = ::times(&t);
  auto set = [](daemon_counter c, long v) { daemon_cntrs[c].store(static_cast<std::int32_t>(v)); };
  set(CNT_INTERVAL_USER, t.tms_utime - g_prev_user);
  set(CNT_INTERVAL_SYS, t.tms_stime - g_prev_sys);
  set(CNT_INTERVAL_TIME, now - g_prev_elapsed);
  set(CNT_TOTAL_USER, t.tms_utime);
  set(CNT_TOTAL_SYS, t.tms_stime);
  set(CNT_TOTAL_TIME, now - g_base_elapsed);
  // With 120 user ticks at the last sample and 150 now, the interval was 30 and the total 150.
  g_prev_user = t.tms_utime;
  g_prev_sys = t.tms_stime;
  g_prev_elapsed = now;
}

void init_misc() {
  std::memcpy(&invalid_rsrc_handle, cu_ptr_invld_rsrc_hndl_1, sizeof invalid_rsrc_handle);
  tms t{};
  // times() counts from an arbitrary point, so only differences between its results mean anything.
  g_base_elapsed = g_prev_elapsed = ::times(&t);
  g_prev_user = t.tms_utime;
  g_prev_sys = t.tms_stime;
  tavd_page_size = ::sysconf(_SC_PAGESIZE);
  tavd_clock_ticks = ::sysconf(_SC_CLK_TCK);
  if (tavd_clock_ticks <= 0) tavd_clock_ticks = 100;
}
