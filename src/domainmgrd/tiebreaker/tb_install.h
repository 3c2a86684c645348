// Plugs the tie-breaker class into the domain manager: its class object in
// every domain's versioned update, the module tables' messages and debug
// output, the quorum evaluation's tie-breaker hooks, the class's making and
// deletion with the domain's classes, the predefined tie-breakers of a new
// domain, and the active tie-breaker following the node class's
// OpQuorumTieBreaker. Called once at start-up, before any request.
#pragma once

#include "platform/norq_rmf2v/rm_rccp.h"

namespace dmg {

void install_tie_breaker_class();
// The class as the framework makes it for a request while the node is in no
// domain (no tables); the online sequence replaces it.
norq_rmf2v::RMRccp* initTieBreakerClass(const char* name, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);

}  // namespace dmg
