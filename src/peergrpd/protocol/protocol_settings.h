// Settings of the protocol engine, read once from the environment.
#pragma once

// The highest phase an n-phase protocol may reach without a decision: a phase
// decided neither way past it rejects the protocol. Environment variable
// "COHORTD_MAX_PROTOCOL_PHASES" (2 .. 100000, default 1000).
int ProtocolPhaseBound();
// For tests: forget the value read, so the next call reads the environment again.
void ResetProtocolSettings();
