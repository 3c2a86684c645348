// The tie-breaker class as the domain's quorum and life use it: whether a
// tie-breaker of a name exists, its reservation (0 granted, 1 denied, 2
// undetermined) and release, the delay of a re-evaluation after an
// undetermined reservation, its activation while the node is online in the
// domain (the online sequence activates the node class's
// OpQuorumTieBreaker, the offline sequence deactivates it), and the class
// made with the domain's other classes over its versioned update and
// deleted with them. Every call holds the class's guard shared, the class's
// making and deletion hold it exclusively, so no call runs on a deleted
// resource; calls never nest. Without the class a tie-breaker does not
// exist and a reservation is denied.
//
// install_tie_breaker_class, once at start-up before any request: the class
// object in every domain's versioned update, the module tables' messages and
// debug output, and the node class's calls up to this class (the active
// tie-breaker follows the committed OpQuorumTieBreaker).
#pragma once

#include <string>

#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

void install_tie_breaker_class();
// The class as the framework makes it for a request while the node is in no
// domain (no tables); the online sequence replaces it.
norq_rmf2v::RMRccp* initTieBreakerClass(const char* name, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);

bool tieBreakerExists(const std::string& name);
// The tie-breaker the node class's OpQuorumTieBreaker names, when one of
// that name exists; "" otherwise (or without the node class).
std::string domainTieBreaker();
int reserveTieBreaker(const std::string& name);
void releaseTieBreaker(const std::string& name);
int tieBreakerReEvalSeconds(const std::string& name);
// Raise the module's failure.
void activateTieBreaker(const std::string& name);
void deactivateTieBreaker(const std::string& name);

void createTieBreakerClass(norq_rmf2v::RMVerUpd* vu);
void deleteTieBreakerClass();

}  // namespace dmg
