/*
 * Moves threads between the round-robin and the normal class around one stored base priority.
 * pulsar_sched_setprio stores the base, switches the calling thread and then goes through the
 * thread table; a thread starting later applies the stored base to itself with
 * pulsar_sched_setprio_thread.
 */
#include "pulsard/services/scheduling.h"

#include <atomic>
#include <cerrno>

#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/services/thread_table.h"

namespace {

std::atomic<int> base_prio{-1};

constexpr int kMinPrio = 1;
constexpr int kMaxPrio = 80;

// The pthread calls return the error code itself, so it is passed as both rc and err;
// sched_setscheduler returns -1 and leaves the code in errno.
void report_call(const char* call, long rc, int err) {
  pulsar_imsg(739, pulsar_log_ctx().progname.c_str(), log_current_offset(), __FILE__, static_cast<long>(__LINE__),
              call, rc, static_cast<long>(err));
}

// Priorities beyond the system's range for the class are held to it.
int system_priority(int p) {
  // Either query gives -1 on failure, and that bound is then not applied.
  int lo = sched_get_priority_min(SCHED_RR), hi = sched_get_priority_max(SCHED_RR);
  if (lo >= 0 && p < lo) p = lo;
  if (hi >= 0 && p > hi) p = hi;
  return p;
}

// Back to the normal class: the same threads the fixed priority reached.
int setnormal_thread(int n, pthread_t* tids, int*, void**, std::size_t*) {
  int failures = 0;
  sched_param sp{};
  sp.sched_priority = 0;
  for (int i = 0; tids && i < n; ++i) {
    int rc = pthread_setschedparam(tids[i], SCHED_OTHER, &sp);
    // The table was copied before these calls, so a thread may have ended since; ESRCH is
    // therefore not a failure.
    if (rc != 0 && rc != ESRCH) {
      report_call("pthread_setschedparam", rc, rc);
      ++failures;
    }
  }
  return -failures;
}

}  // namespace

int pulsar_sched_base_prio() { return base_prio.load(); }

void pulsar_sched_init() { base_prio = -1; }

int pulsar_sched_thread_priority(int base, int thread_type) {
  int p = base;
  // Base 78 gives the heartbeat thread 85, held to 80; base 3 gives the print thread -2, raised to
  // 1.
  if (thread_type == kThreadHeartbeat) p = base + 7;
  else if (thread_type == kThreadPrint) p = base - 5;
  if (p > kMaxPrio) p = kMaxPrio;
  if (p < kMinPrio) p = kMinPrio;
  return p;
}

int pulsar_sched_setscheduler(pid_t pid, int policy, const sched_param* param) {
  return ::sched_setscheduler(pid, policy, param);
}

void pulsar_sched_setprio(int base) {
  // Stored before the table is walked, because pulsar_sched_setprio_thread reads the base from
  // here and would otherwise apply the old one.
  base_prio = base;
  if (base == -1) {
    sched_param sp{};
    sp.sched_priority = 0;
    if (pulsar_sched_setscheduler(0, SCHED_OTHER, &sp) != 0) report_call("sched_setscheduler", -1, errno);
    // Every thread leaves the real-time class, not only the caller.
    (void)pulsar_ttab_for_all(setnormal_thread);
    return;
  }
  sched_param sp{};
  sp.sched_priority = system_priority(base);
  if (pulsar_sched_setscheduler(0, SCHED_RR, &sp) != 0) report_call("sched_setscheduler", -1, errno);
  (void)pulsar_ttab_for_all(pulsar_sched_setprio_thread);
}

int pulsar_sched_setprio_thread(int n, pthread_t* tids, int* types, void**, std::size_t*) {
  const int base = base_prio.load();
  if (base == -1 || tids == nullptr || types == nullptr) return 0;
  int failures = 0;
  for (int i = 0; i < n; ++i) {
    sched_param sp{};
    sp.sched_priority = system_priority(pulsar_sched_thread_priority(base, types[i]));
    int rc = pthread_setschedparam(tids[i], SCHED_RR, &sp);
    if (rc != 0 && rc != ESRCH) {
      report_call("pthread_setschedparam", rc, rc);
      ++failures;
    }
  }
  return -failures;
}
