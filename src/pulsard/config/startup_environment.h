// The topology daemon's environment at start-up.
//
// Read in two steps because the logs are opened between them (their names need the
// subsystem and domain names). Main thread, at start-up.
#pragma once

#include "pulsard/config/startup_settings.h"

// "HB_SUBSYS_NAME" (else the program name without its last character) and
// "HA_DOMAIN_NAME", else "HA_SYSPAR_NAME".
void read_identity_environment(pulsar_startup& s);

// "HB_SOCKET" (4880..4899, else 4890; unset: the UDP port of "HB_SERVICE_NAME" or the
// subsystem name from the services database), "HB_SERVER_SOCKET", "HB_RUNDIR",
// "HB_DISCARD_STALE_MSGS", "HB_COMMIT_FRAGMENT_SIZE". 0, or 5 (the exit status) when the
// service name is unknown, after the error was reported.
int read_environment(pulsar_startup& s);
