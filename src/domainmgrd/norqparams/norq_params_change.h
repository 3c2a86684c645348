// A change of the domain's tuning values (class "ZEQ.NORQParameters"), on
// the daemon group's leader: checked all or nothing, then recorded with the
// regenerated topology configuration and the tuning file (replicated file
// object 7, which every node's commit writes as "<var>/<id>/cfg/norq.params")
// in one versioned update that the daemon group commits on every node.
// Holds the change's lock pair (DomainChangeLocks: the control lock, then
// the versioned update's write lock) for the whole change, the proposal
// included.
#pragma once

#include "platform/norq_rmf2v/rm_responses.h"

namespace dmg {

class NORQParametersRccp;

// The class's set request; completes the response.
void setNORQParams(NORQParametersRccp* c, norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                   unsigned count);

}  // namespace dmg
