// The parts of the daemon above its core, wired in once at start-up. Each
// part that comes adds its registration here.
#include "tavd/main/main_loop.h"
#include "tavd/session/session.h"

void tavd_register_layers() { tavd_session_register(); }
