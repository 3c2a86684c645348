#include "pulsard/services/dead_man_switch.h"

#include <cerrno>

#include "dae/dae.h"
#include "platform/deadman/vizad.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"

std::atomic<int> deadman{0};
std::atomic<int> deadman_old{0};
std::atomic<bool> dms_engaged{false};

int pulsar_vizad_open(bool print_err_with_dae, realm r) {
  int handle = deadman_old.load();
  if (handle == 0) handle = vizad_open(realm_name(r));
  if (handle > 0) {
    deadman.store(handle);
    dms_engaged.store(true);
    return 0;
  }
  int e = errno;
  const char* p = pulsar_log_ctx().progname.c_str();
  if (print_err_with_dae) {
    dae_inform_printf("%s[%ld]: 2523-301 Call to dead_man_sw in kernel extension failed, return code = %ld, errno = %ld\n",
                      p, log_current_offset(), static_cast<long>(handle), static_cast<long>(e));
    dae_inform_printf("%s[%ld]: An error occurred and the Dead Man Switch Timer was not started.\n", p,
                      log_current_offset());
  }
  print_error("opctl_other_req", 302, p, log_current_offset(), static_cast<long>(handle), static_cast<long>(e));
  pulsar_imsg(762, p, log_current_offset());
  return -1;
}

void pulsar_vizad_rearm(int expiration_ms) {
  if (!dms_engaged.load()) return;
  int d = deadman.load();
  if (d > 0) (void)vizad_arm(d, expiration_ms);
}

int pulsar_vizad_disarm_close() {
  dms_engaged.store(false);
  int d = deadman.exchange(0);
  if (d <= 0) return 0;
  int rc = vizad_unarm(d);
  (void)vizad_close(d);
  deadman_old.store(0);
  return rc == 0 ? 0 : rc;
}
