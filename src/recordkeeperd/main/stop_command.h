// The stop command of a resource manager started by the monitoring daemon:
// "<program> -s" finds the running manager by its lock file (the write lock
// it holds on "<root>/IW/lck/mc/RM<name>") and asks it to stop (SIGTERM).
#pragma once

namespace rkmain {

// 0 when a running manager was asked to stop or none runs; 1 on failure.
int stop_running_manager(const char* rmName);

}  // namespace rkmain
