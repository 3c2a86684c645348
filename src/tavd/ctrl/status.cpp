// The long status report and the resource-use lines.
#include <arpa/inet.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <ctime>

#include "dae/dae.h"
#include "tavd/alloc/misc.h"
#include "tavd/catalog/cat.h"
#include "tavd/cci/cci.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/counters.h"
#include "tavd/core/dispatch.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/ctrl/ctrl.h"
#include "tavd/trace/tracing.h"

extern char end;  // end of the program data (linker symbol)

namespace {

constexpr std::size_t kMsgBuffer = 256;
constexpr std::size_t kStatusTextWidth = 64;
constexpr std::size_t kStatusMarginWidth = 29;

// One status entry holds a margin of up to 29 columns and 64 of text: a
// longer line puts its head in the margin so it reaches the requester whole.
void emit_line(const std::string& line) {
  if (line.size() <= kStatusTextWidth) {
    dae_status_printf("%s\n", line.c_str());
    return;
  }
  std::size_t m = std::min(kStatusMarginWidth, line.size() - kStatusTextWidth);
  std::string head = line.substr(0, m);
  if (head.find('%') != std::string::npos || dae_margin_puts(static_cast<int>(m), head.c_str()) < 0) {
    dae_status_printf("%s\n", line.c_str());
    return;
  }
  dae_status_printf("%s\n", line.substr(m).c_str());
  dae_margin_puts(0, "");
}

// Set while the resource-use lines answer tavtimes (informational reply)
// rather than a long status.
bool g_inform = false;

// Formats and writes text of one or more lines.
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out(const char* fmt, ...) {
  char buf[4096];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (g_inform) {
    dae_inform_printf("%s", buf);
    return;
  }
  std::string text = buf;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      emit_line(text.substr(start));
      break;
    }
    emit_line(text.substr(start, nl - start));
    start = nl + 1;
  }
}

void msg_line(const char* fmt, int n) {
  char buf[kMsgBuffer];
  cat_get_infomsg(buf, sizeof buf, n);
  out(fmt, buf);
}

std::string when(std::int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  std::tm lt{};
  char buf[64] = "";
  if (localtime_r(&t, &lt)) std::strftime(buf, sizeof buf, "%A %D %T", &lt);
  return buf;
}

void util_lines(daemon_counter user, daemon_counter sys, daemon_counter elapsed) {
  double ticks = static_cast<double>(tavd_clock_ticks);
  double u = daemon_cntrs[user].load() / ticks, s = daemon_cntrs[sys].load() / ticks;
  double e = daemon_cntrs[elapsed].load() / ticks;
  auto pct = [&](double v) { return e > 0 ? 100.0 * v / e : 0.0; };
  char buf[kMsgBuffer];
  out("%s\n", cat_get_infomsg(buf, sizeof buf, 28, u, pct(u)));
  out("%s\n", cat_get_infomsg(buf, sizeof buf, 29, s, pct(s)));
  out("%s\n", cat_get_infomsg(buf, sizeof buf, 30, u + s, pct(u + s)));
}

}  // namespace

void print_util_stats_reply() {
  g_inform = true;
  print_util_stats();
  g_inform = false;
}

void print_util_stats() {
  msg_line("%s\n", 27);
  util_lines(CNT_INTERVAL_USER, CNT_INTERVAL_SYS, CNT_INTERVAL_TIME);
  msg_line("%s\n", 31);
  util_lines(CNT_TOTAL_USER, CNT_TOTAL_SYS, CNT_TOTAL_TIME);
}

void d_long_status() {
  char buf[kMsgBuffer];
  tavd_trace(TRC_RDI, 0, 0, "OPCTL requested long status\n");
  dae_status_short();
  dae_status_printf("\n");
  dae_status_flush();

  msg_line("%s\n", 1);
  std::string line;
  for (int i = 0; i < TRC_CATEGORIES; ++i) {
    char cell[32];
    std::snprintf(cell, sizeof cell, "%12s = %-3d", trace_categories[i].name, trace_levels[trace_categories[i].number]);
    line += cell;
    if (i % 4 == 3 || i == TRC_CATEGORIES - 1) {
      out("%s\n", line.c_str());
      line.clear();
    }
  }
  cat_get_infomsg(buf, sizeof buf, 3);
  const char* cdb = tavd_services.cdb_version_text ? tavd_services.cdb_version_text() : "";
  out("\n%s\n\t%s\n", buf, cdb ? cdb : "");

  char started[kMsgBuffer] = "";
  cat_get_infomsg(buf, sizeof buf, 5);
  std::strftime(started, sizeof started, buf, &Dst);
  out("\n%s\n", started);
  long up = static_cast<long>(std::time(nullptr) - Daemon_start_time.tv_sec);
  out("%s\n", cat_get_infomsg(buf, sizeof buf, 6, static_cast<int>(up / 86400),
                                              static_cast<int>(up % 86400 / 3600), static_cast<int>(up % 3600 / 60),
                                              static_cast<int>(up % 60)));
  auto count_of = [](int domain) { return tavd_services.domain_node_count ? tavd_services.domain_node_count(domain) : 0; };
  if (tavd_flags & TAVD_F_PEER_DOMAIN) {
    msg_line("%s\n", (tavd_flags & TAVD_F_GS_CONNECTED) ? 166 : 167);
    msg_line("%s\n", (tavd_flags & TAVD_F_JOINED) ? 168 : 169);
    out("%s\n", cat_get_infomsg(buf, sizeof buf, 170, count_of(0)));
  }
  if (tavd_flags & TAVD_F_MGMT_CP) {
    msg_line("%s\n", 171);
    if (tavd_flags & TAVD_F_MANAGED) msg_line("%s\n", 172);
    out("%s\n", cat_get_infomsg(buf, sizeof buf, 173,
                                                count_of(1) + ((tavd_flags & TAVD_F_MANAGED) ? 1 : 0)));
  }
  if (tavd_flags & TAVD_F_MANAGED) {
    msg_line("%s\n", 174);
    out("%s\n", cat_get_infomsg(buf, sizeof buf, 175, count_of(2)));
  }
  msg_line("%s\n", (tavd_flags & TAVD_F_COMM_ENABLED) ? 176 : 177);
  if ((tavd_flags & TAVD_F_PEER_DOMAIN) && tavd_services.status_group_state) tavd_services.status_group_state();

  msg_line("\n%s\n", 15);
  msg_line("%s\n", 16);
  cci_for_each_session([](log_conn_cb* s) {
    if (s->lccb_flags & LCCB_REMOTE) return;
    out("  %6d         %3d        %7d    %s\n", s->lccb_index, s->lccb_fd,
                      static_cast<int>(s->lccb_client_pid), when(s->lccb_client_start).c_str());
  });
  if ((tavd_flags & TAVD_F_TCP) || cci_remote_clients) {
    msg_line("\n%s\n", 17);
    msg_line("%s\n", 16);
    cci_for_each_session([](log_conn_cb* s) {
      if (!(s->lccb_flags & LCCB_REMOTE)) return;
      char ip[INET_ADDRSTRLEN] = "";
      in_addr a{s->lccb_ipaddr};
      ::inet_ntop(AF_INET, &a, ip, sizeof ip);
      out("  %6d         %3d        %7d    %s    %s\n", s->lccb_index, s->lccb_fd,
                        static_cast<int>(s->lccb_client_pid), when(s->lccb_client_start).c_str(), ip);
    });
  }
  if (tavd_flags & TAVD_F_PEER_DOMAIN) {
    msg_line("\n%s\n", 18);
    msg_line("%s\n", 19);
    if (tavd_services.status_peer_sessions) tavd_services.status_peer_sessions();
  }
  msg_line("\n%s\n", 20);
  msg_line("%s\n", 21);
  if (tavd_services.status_resource_managers) tavd_services.status_resource_managers();
  out("\n%s\n", cat_get_infomsg(buf, sizeof buf, 24, highest_fd));

  msg_line("\n%s\n", 26);
  for (int i = 0; i + 1 < kDaemonCounters; i += 2)
    out("    %-16s = %10d  %-16s = %10d\n", daemon_cntr_names[i], daemon_cntrs[i].load(),
                      daemon_cntr_names[i + 1], daemon_cntrs[i + 1].load());
  out("    %-16s = %10d\n", daemon_cntr_names[kDaemonCounters - 1],
                    daemon_cntrs[kDaemonCounters - 1].load());
  out("\n");
  print_util_stats();
  // Data and bss, and the heap the allocator took with brk: the break lies a
  // random distance from the data of a position-independent program.
  std::size_t bytes = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(&end) - daemon_data_start) +
                      ::mallinfo2().arena;
  long kb = static_cast<long>((bytes + 1023) / 1024);
  out("\n%s\n", cat_get_infomsg(buf, sizeof buf, 32, static_cast<int>(kb)));
  dae_status_flush();
}
