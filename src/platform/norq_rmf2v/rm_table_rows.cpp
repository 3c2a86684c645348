/*
 * Fetches the handles matching the selection before sending the first one, so a failed lookup ends
 * the response with an error and no handles, while success ends it once.
 */
#include "platform/norq_rmf2v/rm_table_rows.h"

#include <exception>

#include "platform/norq_rmf/rm_error_ref.h"
#include "platform/norq_rmf/rm_errors.h"

namespace norq_rmf2v {

void RMEnumerateTableRows(norq_rmf::RMTable* table, RMEnumResourcesResponse* rsp, const char* select) {
  try {
    for (const kz_resource_handle_t& h : table->getHandles(select)) rsp->EnumerateResourcesResponse(&h);
    rsp->ResponseComplete();
  } catch (const std::exception& ex) {
    norq_rmf::RMErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    rsp->ResponseCompleteError(e.e);
  }
}

}  // namespace norq_rmf2v
