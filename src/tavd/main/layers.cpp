// The parts of the daemon above its core, wired in once at start-up. Each
// part that comes adds its registration here.
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/ctrl/domain_status.h"
#include "tavd/dcfg/dcfg.h"
#include "tavd/main/main_loop.h"
#include "tavd/peercmd/peer_register.h"
#include "tavd/qdef/register.h"
#include "tavd/rmconn/rm_conn.h"
#include "tavd/rmrsp/rmrsp.h"
#include "tavd/route/route.h"
#include "tavd/session/session.h"

void tavd_register_layers() {
  tavd_session_register();
  tavd_commands_register();
  tavd_domain_status_register();
  tavd_dcfg_register();
  tavd_rmconn_register();
  tavd_cmdproc_register();
  tavd_rmrsp_register();
  tavd_route_register();
  tavd_peers_register();
}
