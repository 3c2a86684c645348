// What a manager's main does besides serving: stopping a running manager
// ("-s": the process that holds the manager's lock file
// "$KZ_TAV_VAR_DIR/IW/lck/mc/RM<name>", default root /var/kz, gets SIGTERM)
// and reporting a start-up failure on standard error.
#pragma once

#include <exception>

namespace norq_rmf2v {

// "-s": 0 when a running manager was told to stop (or none runs), 1 on a usage
// error or when the signal cannot be sent.
int manager_stop_command(const char* name, int argc, char** argv);

// The failure, its error code and its error's message, on standard error.
void report_start_failure(const char* name, const std::exception& e);

}  // namespace norq_rmf2v
