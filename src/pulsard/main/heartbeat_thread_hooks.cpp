/*
 * Fills a table of callbacks through which the heartbeating thread reaches logging, signing, the
 * dead man switch and resource accounting without depending on them directly.
 */
#include "pulsard/main/heartbeat_thread_hooks.h"

#include <pthread.h>

#include <string_view>

#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/services/dead_man_switch.h"
#include "pulsard/services/main_thread_watch.h"
#include "pulsard/services/resource_use.h"
#include "pulsard/services/thread_setup.h"
#include "pulsard/services/thread_table.h"

HeartbeatThreadHooks daemon_heartbeat_thread_hooks(const PacketSigner& signer) {
  HeartbeatThreadHooks hh;
  hh.thread_setup = [] { thread_tunable_init(kThreadHeartbeat); };
  // Has to run on the thread that is ending, because pthread_self names the caller's own table
  // entry.
  hh.thread_teardown = [] { (void)pulsar_ttab_del(pthread_self(), 1); };
  hh.attribute_failed = [](const char* call, int rc) {
    // Compares the text, not the pointer. This one call gets a plain log line, every other failure
    // the numbered message.
    if (std::string_view(call) == "pthread_attr_setinheritsched") {
      ccst_printf("Hb_Rsock", "Error %d in pthread_attr_setinheritsched\n", rc);
      return;
    }
    pulsar_imsg(739, pulsar_log_ctx().progname.c_str(), log_current_offset(), __FILE__, static_cast<long>(__LINE__),
                call, static_cast<long>(rc), static_cast<long>(rc));
  };
  hh.is_encrypting = [&signer] { return signer.is_encrypting(); };
  hh.rearm_dead_man_switch = [](int ms) {
    // False tells the caller that no switch is engaged and nothing was rearmed.
    if (!dms_engaged.load()) return false;
    pulsar_vizad_rearm(ms);
    return true;
  };
  hh.resource_sample = [] { collect_pulsar_resource_use(&resource_use_total, &resource_use_delta, false, false); };
  hh.step = note_heartbeating_thread_step;
  hh.stop_daemon = heartbeating_thread_stops_daemon;
  return hh;
}
