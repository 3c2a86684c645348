/*
 * Maps a method number to a reboot(2) call or to a recycle function held in an atomic pointer,
 * which one thread may replace while another reads it.
 */
#include "platform/kz_cu/cu_protect.h"

#include <sys/reboot.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<void (*)()> g_recycle{nullptr};

// Only returns when the kernel refused: errno tells why.
int machine_down(bool flush, int how) {
  // reboot(2) does not write cached file data back itself.
  if (flush) ::sync();
  return ::reboot(how);
}

}  // namespace

int cu_protect_crit_rsrc_1(unsigned int method) {
  switch (method) {
    case 1: return machine_down(false, RB_AUTOBOOT);
    case 2: return machine_down(false, RB_POWER_OFF);
    case 3: return machine_down(true, RB_AUTOBOOT);
    case 4: return machine_down(true, RB_POWER_OFF);
    case 6:
      // Loaded once, so the pointer tested is the one called.
      if (void (*recycle)() = g_recycle.load()) {
        recycle();
        return 0;
      }
      errno = ENOSYS;
      return -1;
    default: return 0;
  }
}

void cu_set_crit_rsrc_recycle_1(void (*recycle)()) { g_recycle = recycle; }
