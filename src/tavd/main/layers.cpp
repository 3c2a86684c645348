// The parts of the daemon above its core, wired in once at start-up. Each
// part that comes adds its registration here.
#include "tavd/ctrl/domain_status.h"
#include "tavd/main/main_loop.h"
#include "tavd/peercmd/peer_register.h"
#include "tavd/qdef/register.h"
#include "tavd/session/session.h"

void tavd_register_layers() {
  tavd_session_register();
  tavd_commands_register();
  tavd_domain_status_register();
  tavd_peers_register();
}
