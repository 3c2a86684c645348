// The class level every class of the node fleet manager shares: its one
// persistent class attribute "Variety" (id 0, read-only, in row 0 of the class
// table) and its dynamic class attributes "ResourceDefined",
// "ResourceUndefined" and "ConfigChanged" (events, reported as 1), answered by
// the framework's table class (rm_table_class_rccp.h) with the manager's own
// errors: each is traced and logged under the request's name, a table's
// failure logged under "<owner>::<request>".
#pragma once

#include "platform/norq_rmf2v/rm_table_class_rccp.h"

namespace nodefleet {

// Ids of the dynamic class attributes.
enum ClassEvent : rm_attribute_id_t { kResourceDefined = 0, kResourceUndefined = 1, kConfigChanged = 2 };

extern const norq_rmf2v::RMTableClassErrors kFleetClassErrors;

}  // namespace nodefleet
