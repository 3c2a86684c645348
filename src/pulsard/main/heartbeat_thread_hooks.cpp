#include "pulsard/main/heartbeat_thread_hooks.h"

#include "pulsard/services/dead_man_switch.h"
#include "pulsard/services/main_thread_watch.h"
#include "pulsard/services/resource_use.h"

HeartbeatThreadHooks daemon_heartbeat_thread_hooks(const PacketSigner& signer) {
  HeartbeatThreadHooks hh;
  hh.is_encrypting = [&signer] { return signer.is_encrypting(); };
  hh.rearm_dead_man_switch = [](int ms) {
    if (!dms_engaged.load()) return false;
    pulsar_vizad_rearm(ms);
    return true;
  };
  hh.resource_sample = [] { collect_pulsar_resource_use(&resource_use_total, &resource_use_delta, false, false); };
  hh.step = note_heartbeating_thread_step;
  hh.stop_daemon = heartbeating_thread_stops_daemon;
  return hh;
}
