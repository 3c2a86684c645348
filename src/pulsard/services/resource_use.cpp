/*
 * Reads the process's CPU time and major faults through getrusage and works out the change since
 * the previous sample. The caller's total record is also the baseline of the next call, so a total
 * and its delta belong together. One mutex covers the sampling and the copying of the daemon-wide
 * delta.
 */
#include "pulsard/services/resource_use.h"

#include <sys/resource.h>

#include <cerrno>
#include <mutex>

#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "hb_common/util/hb_time.h"

pulsar_resource_use resource_use_total{};
pulsar_resource_use resource_use_delta{};

namespace {
double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }
std::mutex g_sample_mutex;
}  // namespace

pulsar_resource_use resource_use_delta_copy() {
  std::lock_guard<std::mutex> lock(g_sample_mutex);
  return resource_use_delta;
}

void collect_pulsar_resource_use(pulsar_resource_use* total, pulsar_resource_use* delta, bool print_values,
                                 bool print_delta) {
  const char* p = pulsar_log_ctx().progname.c_str();
  std::lock_guard<std::mutex> lock(g_sample_mutex);
  rusage ru{};
  if (getrusage(RUSAGE_SELF, &ru) != 0) {
    pulsar_imsg(739, p, log_current_offset(), "bootstrp", static_cast<long>(__LINE__), "getrusage", -1L,
                static_cast<long>(errno));
    *delta = {};
    // total stays as it was, so the next good sample measures from the last good one.
    return;
  }
  timeval cpu = add_time(ru.ru_utime, ru.ru_stime);
  long faults = ru.ru_majflt;
  timeval now{0, 0};
  GET_TIME_OF_DAY(now);
  if (total->last_update.tv_sec >= 1) {
    // When the clock has gone back, the interval becomes zero and message 853 is skipped; faults
    // and CPU time are still compared.
    bool back = sooner(now, total->last_update);
    delta->last_update = back ? timeval{0, 0} : subtract_time(now, total->last_update);
    delta->majflt = faults >= total->majflt ? faults - total->majflt : 0;
    delta->cpu_time = sooner(cpu, total->cpu_time) ? timeval{0, 0} : subtract_time(cpu, total->cpu_time);
    if (print_delta && !back)
      pulsar_imsg(853, p, log_current_offset(), seconds(delta->last_update), seconds(delta->cpu_time),
                  static_cast<int>(delta->majflt));
  } else {
    *delta = {};
  }
  *total = {now, faults, cpu};
  if (print_values) pulsar_imsg(854, p, log_current_offset(), seconds(cpu), static_cast<int>(faults));
}
