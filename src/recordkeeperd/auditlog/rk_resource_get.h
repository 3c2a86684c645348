// A get of a resource's persistent attributes, answered from its row in the
// class table: the part both audit classes share, with a hook for the values
// they put into the client's language.
#pragma once

#include <functional>

#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace recordkeeper {

// Ids out of range [0, limit) are answered with 2639-000 (0x18000); the others
// in the order asked (an id asked again, again), each passed to `adjust`
// before it goes out; or all with the table's error when the row cannot be
// read (raised as `where`). Then ResponseComplete.
void answer_resource_get(norq_rmf2v::RMRcp* rcp, const char* where, const RMPersAttrDefs* defs, int limit,
                         norq_rmf2v::RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids, unsigned count,
                         const std::function<void(rm_attribute_value&)>& adjust);

}  // namespace recordkeeper
