/*
 * Holds the halt mode, 1 until haltOS_set_mode changes it, and the exit callback in atomics, from
 * which haltOS picks its action.
 */
#include "pulsard/services/halt_action.h"

#include <atomic>
#include <cstdlib>

#include "platform/deadman/vizad.h"
#include "pulsard/services/dead_man_switch.h"

namespace {

std::atomic<int> haltos_kill_mode{1};
std::atomic<void (*)(int)> exit_path{nullptr};

constexpr const char* kNames[7] = {"ERROR", "REBOOT", "POWER OFF", "REBOOT", "POWER OFF", "NONE", "EXIT"};

}  // namespace

int haltOS_set_mode(int mode) {
  if (mode >= 1 && mode <= 6) haltos_kill_mode = mode;
  return haltos_kill_mode.load();
}

const char* haltOS_action_str(int mode) { return mode >= 1 && mode <= 6 ? kNames[mode] : kNames[0]; }

void set_haltOS_exit(void (*exit_fn)(int)) { exit_path = exit_fn; }

void haltOS() {
  // Read once, so the disarm step and the switch below act on the same mode.
  const int mode = haltos_kill_mode.load();
  // Modes 5 and 6 leave the machine running, so the timer is disarmed first; left armed, it could
  // still trip.
  if ((mode == 5 || mode == 6) && deadman.load() != 0) (void)pulsar_vizad_disarm_close();
  switch (mode) {
    case 1: vizad_shutdown(0, 1);
    case 2: vizad_shutdown(0, 0);
    case 3: vizad_shutdown(1, 1);
    case 4: vizad_shutdown(1, 0);
    case 5: return;
    case 6:
      if (auto fn = exit_path.load()) fn(-4);
      return;
    default: std::exit(4);
  }
}
