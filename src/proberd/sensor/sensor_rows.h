// Reading and writing sensor rows of the registry: values read are the
// caller's (pointer values freed by RowValues), values written stay the
// caller's. Throws the table's exceptions.
#pragma once

#include <cstdlib>
#include <vector>

#include "platform/norq_rmf/rm_table.h"
#include "proberd/sensor/sensor_defs.h"

namespace prober {

// Values read from one row, released at the end of the scope.
class RowValues {
 public:
  RowValues() = default;
  RowValues(const RowValues&) = delete;
  RowValues& operator=(const RowValues&) = delete;
  ~RowValues() {
    for (std::size_t i = 0; i < values_.size(); ++i)
      if (pointer_[i]) std::free(values_[i].ptr);
  }
  // Reads the persistent resource attributes `ids` of the row keyed by `handle`;
  // false when no row has it.
  bool readResource(norq_rmf::RMTable* table, const kz_resource_handle_t* handle, const std::vector<int>& ids);
  // Reads the class attributes `ids` of row 0.
  void readClass(norq_rmf::RMTable* table, const std::vector<int>& ids);
  // Reads attributes of row `row` by index.
  void readIndex(norq_rmf::RMTable* table, unsigned row, const std::vector<int>& ids);
  const kz_value_t& at(std::size_t i) const { return values_[i]; }
  std::size_t size() const { return values_.size(); }

 private:
  void prepare(const std::vector<int>& ids, bool classAttrs, std::vector<const char*>* names,
               std::vector<kz_value_t*>* slots);
  std::vector<kz_value_t> values_;
  std::vector<bool> pointer_;
};

bool type_is_pointer(kz_data_type_t t);

}  // namespace prober
