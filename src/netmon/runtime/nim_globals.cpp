/*
 * Defines the state shared by the module's threads, with defaults that hold until start-up
 * replaces them.
 */
#include "netmon/runtime/nim_globals.h"

#include <cstring>

#include "hb_common/util/hb_time.h"

char progname[kNimTextMax + 1] = {};
char nim_parameters[kNimTextMax + 1] = {};
int logging_level = 3;

CountingSemaphore attentionSemaphore;
Timer* main_thread_timer_p = nullptr;

nim_msg_version_t nim_version = kNimVersion;
nim_statistics_counters nim_statistics;
nim_vendor_info_t nim_vendor_info{};
pid_t my_pid = 0;
std::atomic<bool> need_to_exit{false};
std::atomic<bool> is_dms_enabled{false};

void nim_fill_vendor_info() {
  // Clearing first and copying at most one byte less than each field keeps every text terminated.
  nim_vendor_info = nim_vendor_info_t{};
  std::strncpy(nim_vendor_info.vendor, "ZEQ", sizeof nim_vendor_info.vendor - 1);
  std::strncpy(nim_vendor_info.version, "2.0", sizeof nim_vendor_info.version - 1);
  std::strncpy(nim_vendor_info.date, "Tue Sep 25 10:49:26 EDT 2001", sizeof nim_vendor_info.date - 1);
}

timeval nim_now() {
  timeval t;
  // Intervals measured with this clock are not wall-clock times; log lines take theirs from
  // gettimeofday.
  GET_MONOTONIC_TIME(t);
  return t;
}
