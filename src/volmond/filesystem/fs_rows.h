// Reading rows of the file system resource table: values read are the
// caller's (pointer values freed by the object at the end of its scope).
// Throws the table's exceptions.
#pragma once

#include <cstdlib>
#include <vector>

#include "platform/norq_rmf/rm_table.h"
#include "volmond/filesystem/filesystem_defs.h"

namespace volmon {

class FsRow {
 public:
  FsRow() = default;
  FsRow(const FsRow&) = delete;
  FsRow& operator=(const FsRow&) = delete;
  ~FsRow() { release(); }
  // The attributes `ids` of the row keyed by `handle`; false when no row has it.
  bool read(norq_rmf::RMTable* table, const kz_resource_handle_t* handle, const std::vector<int>& ids);
  // The attributes `ids` of row `row` (of a table or a selection).
  void readIndex(norq_rmf::RMTable* table, unsigned row, const std::vector<int>& ids);
  // The class table's row 0.
  void readClass(norq_rmf::RMTable* table, const std::vector<int>& ids);
  const kz_value_t& at(std::size_t i) const { return values_[i]; }
  const char* text(std::size_t i) const { return values_[i].ptr_char ? values_[i].ptr_char : ""; }

 private:
  void release();
  std::vector<kz_value_t> values_;
  std::vector<bool> owned_;
};

}  // namespace volmon
