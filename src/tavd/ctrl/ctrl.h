// The daemon as a subsystem of the controller: becoming a controller daemon
// (controller connection, run directory, the daemon lock, start time and
// incarnation), the controller's requests (stop, refresh, long status and
// eight numbered requests), and keeping the newest core file of an earlier
// run with that run's trace. Main thread.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

extern timeval Daemon_start_time;
extern std::tm Dst;
extern std::uint64_t daemon_incarnation;
extern std::uintptr_t daemon_data_start;

// Start-up step 18. Refuses to run unless the controller started the process.
void daemonize();
// Start-up step 12.
void rename_core_trace_files();

// The callbacks the daemon library calls while serving a request.
void d_stop_normal();
void d_stop_forced();
void d_refresh();
void d_long_status();
// 0 handled (also when refused with a message), 1 for a number outside 0x100-0x107.
int d_other_req(short number, short p1, short p2, const void* text, int length);
// The resource-use lines of the status report, and the same as the
// informational reply of tavtimes.
void print_util_stats();
void print_util_stats_reply();

// The other requests, by number minus 0x100.
enum {
  REQ_TAVTRACE = 0x100, REQ_TAVREFRESH = 0x101, REQ_TAVTIMES = 0x102, REQ_TAVSTARTPORT = 0x103,
  REQ_TAVSTOPPORT = 0x104, REQ_DCFG = 0x105, REQ_TAVDOMAINSTATUS = 0x106, REQ_TAVSETMSGPOLICY = 0x107,
};
