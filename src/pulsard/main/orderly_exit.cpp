// The daemon's orderly exit: its adapters leave their groups, the interface modules are
// stopped, the dead man switch is closed, the exit is logged and recorded.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/log/logging_thread.h"
#include "pulsard/main/daemon_runtime.h"
#include "pulsard/main/daemon_clients.h"
#include "pulsard/membership/exit_path.h"
#include "pulsard/connectivity/nct_shared_memory.h"
#include "pulsard/nim/nim_control.h"
#include "pulsard/services/halt_action.h"
#include "pulsard/signing/packet_signing.h"
#include "pulsard/services/dead_man_switch.h"

namespace {

bool g_exiting = false;

}  // namespace

void pulsar_exit(int code) {
  pulsar_daemon* d = the_daemon();
  const char* p = pulsar_log_ctx().progname.c_str();
  if (g_exiting) {
    // A second request while leaving (a stop arriving during the exit): leave at once.
    std::fflush(nullptr);
    ::_exit(exit_status_for_code(code));
  }
  g_exiting = true;
  realm r = d ? d->reader.tsRealm : realm::FELK;
  // Exit signals come here too, not only controller stops and internal codes: the
  // daemon's exit path names them (SIGINT, SIGQUIT, SIGTERM, its TS_STOP_ST reasons)
  // and is where a fatal signal leaves; the signal-handler exit without the adapters'
  // leave is only the last resort of a main thread that does not get here in time
  // (services/signals.cpp). So peers see the adapters disabled, not a death.
  if (d && d->engine) d->engine->disable_adapters_for_exit();
  if (r == realm::TELVO && (code == 64 || code == 15) && dms_engaged.load()) {
    pulsar_vizad_disarm_close();
    pulsar_imsg(761, p, log_current_offset());
  }
  // The communications: modules, clients, the heartbeating thread's socket, the
  // published tables; then signing.
  if (nim_control_get_first() != nullptr) shutdown_NIMs();
  nim_remove_socket_dir();
  if (d && d->clients && d->clients->started()) d->clients->monitor().shutdown();
  if (d && d->rsock) d->rsock.reset();
  if (d && d->nct_shm) d->nct_shm.reset();
  if (d && d->signing) d->signing->secEnd();
  bool halt = false;
  if (dms_engaged.load()) {
    if (r == realm::CLUSTER && d && d->reader.tsEnvironment == Environment::DOMAINMGR) {
      ccst_printf("exit_signal_handler", "Exit while DMS is engaged. Will shutdown the machine upon exit.\n");
      halt = true;
    } else {
      pulsar_vizad_disarm_close();
    }
  }
  pulsar_imsg(602, p, log_current_offset(), static_cast<long>(code));
  log_thread_terminate(true);
  char reason[41];
  switch (code) {
    case SIGQUIT: std::snprintf(reason, sizeof reason, "Signal SIGQUIT"); break;
    case SIGINT: std::snprintf(reason, sizeof reason, "Signal SIGINT"); break;
    case SIGTERM: std::snprintf(reason, sizeof reason, "Signal SIGTERM"); break;
    case 64: std::snprintf(reason, sizeof reason, "OPCTL"); break;
    default: std::snprintf(reason, sizeof reason, "Internal %d\n", code); break;
  }
  Hb_FFDC_Id fid;
  print_errlog_fields(__FILE__, __LINE__, "1.8.1.50", TS_STOP_ST, 2, fid, nullptr, {{40, reason}});
  if (halt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int mode = haltOS_set_mode(-1);
    if (mode == 1 || mode == 2) std::this_thread::sleep_for(std::chrono::seconds(1));
    haltOS();
  }
  std::fflush(nullptr);
  // 255 for signals and the controller's stop alike (why: exit_status_for_code).
  ::_exit(exit_status_for_code(code));
}
