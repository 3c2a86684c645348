// The manager layer's lines of the long status report and its registration with
// the daemon's core.
#include <cstdio>

#include "dae/dae.h"
#include "tavd/cdef/cdb.h"
#include "tavd/core/services.h"
#include "tavd/dcfg/dcfg.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/shm/shm.h"

void status_resource_managers() {
  for (rsrc_mgr_ctrl* rm : rsrc_mgr_ctrl_ptrs) {
    if (!rm) continue;
    rm_conn* c = rm_state(rm);
    seg_ctrl* s = shm_seg_of(rm);
    // A manager without a shared memory segment shows -1 in the last column.
    dae_status_printf("%-24.24s %9u %4u %10d %8d\n", rm->rm_name.c_str(), rm->rm_classkey, rm->rm_ID, rm->conn_fd,
                      s ? s->id : -1);
    // Several flags can be set at once and the first match wins, so the order matters: a manager
    // that is connecting while its start window is still open shows as "connecting", not
    // "starting".
    const char* state = (c->flags & RMC_READY)       ? "ready"
                        : (c->flags & RMC_CONNECTED)  ? "connected"
                        : (c->flags & RMC_CONNECTING) ? "connecting"
                        : (c->flags & RMC_WINDOW_OPEN) ? "starting"
                                                        : "not connected";
    // The pid is that of the start command's child and goes back to 0 once it is reaped, so a
    // connected manager can show pid 0.
    dae_status_printf("    %s, pid %d, starts %u, connects %u, rejected %u\n", state, static_cast<int>(c->child_pid),
                      c->starts, c->connects, c->rejects);
  }
}

// Only stores function pointers, so it must run before anything calls through these tables.
void tavd_rmconn_register() {
  tavd_services.tav_make_Unix_server = tav_make_Unix_server;
  tavd_services.shm_reclaim_shm_segs = shm_reclaim_shm_segs;
  tavd_services.tav_check_locks = tav_check_locks;
  tavd_services.tav_bury_them = tav_bury_them;
  tavd_services.rm_command_step = rm_command_step;
  tavd_services.shm_chk_shm_segs = shm_chk_shm_segs;
  tavd_services.status_resource_managers = status_resource_managers;
  shm_hooks.close_immediate = tav_close_immediate;
  dcfg_hooks.mode_bits_changed = tav_send_clcfg_status;
}
