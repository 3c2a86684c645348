// The enumeration of a class whose resources are the rows of its resource
// table: each row matching `select` (null: every row) is answered with its
// handle, then ResponseComplete; a failure of the table ends the response
// with its error.
#pragma once

#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace norq_rmf2v {

void RMEnumerateTableRows(norq_rmf::RMTable* table, RMEnumResourcesResponse* rsp, const char* select);

}  // namespace norq_rmf2v
