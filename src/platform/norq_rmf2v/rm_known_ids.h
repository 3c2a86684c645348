// The first check of a manager's attribute requests when the manager answers
// unknown ids with an error of its own: the ids 0..limit-1 go on (to the
// framework's default, say); each other id is answered at once with the
// error `refuse` makes (released here), in the order asked.
#pragma once

#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace norq_rmf2v {

// A new error for an id that names no attribute (it may also trace it).
using RMRefusal = cu_error_t* (*)();

std::vector<rm_attribute_id_t> RMKnownIds(RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids,
                                          unsigned count, int limit, RMRefusal refuse);
std::vector<rm_attribute_id_t> RMKnownIds(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count,
                                          int limit, RMRefusal refuse);
std::vector<rm_monitoring_data> RMKnownEntries(RMAttributeValueResponse* rsp, const rm_monitoring_data* entries,
                                               unsigned count, int limit, RMRefusal refuse);

}  // namespace norq_rmf2v
