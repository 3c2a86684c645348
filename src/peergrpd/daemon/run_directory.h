// The daemon's working directory and scheduling, set once the controller
// connection is up (daemon mode only). Dispatch thread, at start-up.
#pragma once

// Changes to "COHORTD_RUN_DIR" (a failure is traced and the daemon carries
// on where it is); stops the daemon when the variable is not set.
void Move_To_Rundir();

// Applies "COHORTD_FIXED_PRIORITY": a number above 0 gives round-robin
// real-time scheduling at that priority, clamped to what the system offers
// for that policy (traced); 0 or below gives normal time-sharing; text that
// is no number changes nothing (traced). Unset: nothing but a trace line.
void Establish_Resource_Limits();
