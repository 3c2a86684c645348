/*
 * Keeps one switch timer's id moving between two atomics: pulsar_vizad_open publishes it in
 * deadman, pulsar_vizad_stop parks it in deadman_old, and pulsar_vizad_disarm_close clears both.
 * The heartbeating thread acts on it through pulsar_vizad_rearm while dms_engaged is set, and
 * dms_last_reset reports the latest mark.
 */
#include "pulsard/services/dead_man_switch.h"

#include <cerrno>
#include <cstdint>

#include "dae/dae.h"
#include "platform/deadman/vizad.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/log/message_catalog.h"
#include "hb_common/util/hb_time.h"

std::atomic<int> deadman{0};
std::atomic<int> deadman_old{0};
std::atomic<bool> dms_engaged{false};
timeval client_dms_expiration{8, 0};
int ext_dms_expire = 0;

namespace {

std::atomic<std::int64_t> reset_usec{0};

// The time is stored as one 64-bit microsecond count, 12.5 s as 12500000, so dms_last_reset cannot
// pair the seconds of one reset with the microseconds of another.
void mark_reset() {
  timeval now;
  GET_MONOTONIC_TIME(now);
  reset_usec.store(static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_usec);
}

}  // namespace

int pulsar_vizad_open(bool print_err_with_dae, realm r) {
  int handle = deadman_old.load();
  if (handle == 0) handle = vizad_open(realm_name(r));
  if (handle > 0) {
    deadman.store(handle);
    mark_reset();
    // Set last, so a thread that sees the switch engaged also finds the id and a reset time.
    dms_engaged.store(true);
    return 0;
  }
  int e = errno;
  const char* p = pulsar_log_ctx().progname.c_str();
  if (print_err_with_dae) {
    dae_inform_printf(getmsg_pulsar_daemon(302), p, log_current_offset(), static_cast<long>(handle),
                      static_cast<long>(e));
    dae_inform_printf(getmsg_pulsar_daemon(762), p, log_current_offset());
  }
  print_error("opctl_other_req", 302, p, log_current_offset(), static_cast<long>(handle), static_cast<long>(e));
  pulsar_imsg(762, p, log_current_offset());
  return -1;
}

void pulsar_vizad_rearm(int expiration_ms) {
  if (!dms_engaged.load()) return;
  int d = deadman.load();
  // vizad_arm answers with the id itself on success; otherwise the old reset time stays and keeps
  // ageing.
  if (d > 0 && vizad_arm(d, expiration_ms) == d) mark_reset();
}

int pulsar_vizad_stop() {
  int d = deadman.load();
  if (d <= 0) {
    dms_engaged.store(false);
    return 0;
  }
  dms_engaged.store(false);
  // A timer the heartbeating thread has not armed yet has nothing to disarm.
  int rc = vizad_is_armed(d) ? vizad_unarm(d) : 0;
  if (rc != 0) {
    mark_reset();
    dms_engaged.store(true);
    return rc;
  }
  deadman_old.store(d);
  deadman.store(0);
  return 0;
}

int pulsar_vizad_disarm_close() {
  dms_engaged.store(false);
  int d = deadman.exchange(0);
  if (d <= 0) d = deadman_old.exchange(0);
  if (d <= 0) return 0;
  int rc = vizad_unarm(d);
  (void)vizad_close(d);
  // pulsar_vizad_open leaves the kept id in place when it reuses it, so it is cleared here too;
  // otherwise the next open would take up a closed timer.
  deadman_old.store(0);
  return rc;
}

timeval dms_last_reset() {
  if (!dms_engaged.load()) return timeval{0x7FFFFFFF, 0};
  std::int64_t u = reset_usec.load();
  return timeval{static_cast<time_t>(u / 1000000), static_cast<suseconds_t>(u % 1000000)};
}
