// Reading sensor rows of the registry (see rmcommon::RowValues): attribute ids
// are positions in persResAttrs, or in persClassAttrs for the class's row.
#pragma once

#include <vector>

#include "platform/norq_rmf/rm_table.h"
#include "proberd/sensor/sensor_defs.h"
#include "rmcommon/attrs/row_values.h"

namespace prober {


class RowValues : public rmcommon::RowValues {
 public:
  // The persistent resource attributes `ids` of the row keyed by `handle`;
  // false when no row has it.
  bool readResource(norq_rmf::RMTable* table, const kz_resource_handle_t* handle, const std::vector<int>& ids) {
    return readByKey(table, handle, fields(persResAttrs, ids));
  }
  // The class attributes `ids` of row 0.
  void readClass(norq_rmf::RMTable* table, const std::vector<int>& ids) {
    readRow(table, 0, fields(persClassAttrs, ids));
  }
  // The resource attributes `ids` of row `row`.
  void readIndex(norq_rmf::RMTable* table, unsigned row, const std::vector<int>& ids) {
    readRow(table, row, fields(persResAttrs, ids));
  }
};

}  // namespace prober
