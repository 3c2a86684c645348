// This node's identity from the environment: "COHORTD_NODE_NUMBER" (0 to
// kMaxNodeNumber) and "COHORTD_INCARNATION_NUMBER" (a decimal number of which
// the low 16 bits are kept; the one value that would read as "no
// incarnation", 0xFFFF, becomes 0, the number that follows 0xFFFE).
//
// A missing or unusable value stops the daemon after an error line: a daemon
// with a wrong identity would disturb the whole domain. Dispatch thread, at
// start-up only.
#pragma once

constexpr long kMaxNodeNumber = 4095;

// Sets gMyNodeId.
void SetNodeIdentityFromEnvironment();
