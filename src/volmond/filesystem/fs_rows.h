// Reading rows of the file system tables (see rmcommon::RowValues): attribute
// ids are positions in persResAttrs, or in persClassAttrs for the class's row.
#pragma once

#include <vector>

#include "platform/norq_rmf/rm_table.h"
#include "rmcommon/attrs/row_values.h"
#include "volmond/filesystem/filesystem_defs.h"

namespace volmon {

class FsRow : public rmcommon::RowValues {
 public:
  // The attributes `ids` of the row keyed by `handle`; false when no row has it.
  bool read(norq_rmf::RMTable* table, const kz_resource_handle_t* handle, const std::vector<int>& ids) {
    return readByKey(table, handle, fields(persResAttrs, ids));
  }
  // The attributes `ids` of row `row` (of a table or a selection).
  void readIndex(norq_rmf::RMTable* table, unsigned row, const std::vector<int>& ids) {
    readRow(table, row, fields(persResAttrs, ids));
  }
  // The class table's row 0.
  void readClass(norq_rmf::RMTable* table, const std::vector<int>& ids) {
    readRow(table, 0, fields(persClassAttrs, ids));
  }
};

}  // namespace volmon
