// The class attributes of a class that keeps them in row 0 of its class
// table, defined by `defs` (attribute ids are positions in it): the answer to
// a read, and the report of those the daemon asked to be told of.
#pragma once

#include <algorithm>
#include <exception>
#include <span>
#include <vector>

#include "platform/norq_rmf/rm_error_ref.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"
#include "platform/norq_rmf2v/rm_responses.h"
#include "rmcommon/attrs/row_values.h"

namespace rmcommon {

// A read: each id once, in the order asked. An id outside `defs` is answered
// with the error unknown(id) makes, one asked again with repeated(id)'s (the
// manager's own messages); then the values, or, when the table cannot be
// read, its error for every id taken. Then ResponseComplete.
template <class Def, class Unknown, class Repeated>
void answer_class_row_read(norq_rmf2v::RMAttributeValueResponse* rsp, norq_rmf::RMTable* classTable,
                           std::span<const Def> defs, const rm_attribute_id_t* ids, unsigned count, Unknown unknown,
                           Repeated repeated) {
  std::vector<int> read;
  for (unsigned i = 0; i < count; ++i) {
    int id = ids[i];
    if (id < 0 || id >= static_cast<int>(defs.size())) {
      norq_rmf::RMErrorRef e(unknown(id));
      rsp->AttributeValueErrorResponse(id, e.e);
    } else if (std::find(read.begin(), read.end(), id) != read.end()) {
      norq_rmf::RMErrorRef e(repeated(id));
      rsp->AttributeValueErrorResponse(id, e.e);
    } else {
      read.push_back(id);
    }
  }
  try {
    RowValues row;
    row.readRow(classTable, 0, RowValues::fields(defs.data(), read));
    for (const rm_attribute_value& v : row.attributeValues(read)) rsp->AttributeValueResponse(&v, 1);
  } catch (const std::exception& ex) {
    norq_rmf::RMErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    for (int id : read) rsp->AttributeValueErrorResponse(id, e.e);
  }
  rsp->ResponseComplete();
}

// A report of the ids among `ids` that `notify` has switched on (see
// RMAttrNotify::notifiedOf and deliverPers). Throws the table's exceptions.
template <class Def>
void report_class_row(const norq_rmf2v::RMAttrNotify& notify, norq_rmf::RMTable* classTable, const Def* defs,
                      const rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp) {
  std::vector<int> read = notify.notifiedOf(ids, count);
  if (read.empty()) return;
  RowValues row;
  row.readRow(classTable, 0, RowValues::fields(defs, read));
  notify.deliverPers(rsp, row.attributeValues(read));
}

}  // namespace rmcommon
