// Collects the client library's log lines so that tests can look for what an
// administrator would read in the daemon's log.
#pragma once

#include <string>
#include <vector>

#include "pulsard/clients/client_log.h"

namespace clients_test {

// Installs the collecting sink (once per process) and empties what was collected.
void capture_client_log();
std::vector<std::string> client_log_lines();
// Whether some line contains text (waits up to wait_ms for it to appear).
bool client_log_has(const std::string& text, int wait_ms = 0);

}  // namespace clients_test
