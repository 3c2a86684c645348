// Values read from one row of a registry table, named by positions in a
// class's attribute definitions. Values read are the caller's: pointer values
// are freed at the next read and at the end of the object's scope. Throws the
// table's exceptions.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "platform/norq_rmf/rm_defs.h"
#include "platform/norq_rmf/rm_table.h"

namespace rmcommon {

class RowValues {
 public:
  // The names and types of the attributes `ids` of a definitions table.
  struct Fields {
    std::vector<const char*> names;
    std::vector<kz_data_type_t> types;
  };
  template <class Def>
  static Fields fields(const Def* defs, const std::vector<int>& ids) {
    Fields f;
    for (int id : ids) {
      f.names.push_back(defs[id].pName);
      f.types.push_back(defs[id].dataType);
    }
    return f;
  }

  RowValues() = default;
  RowValues(const RowValues&) = delete;
  RowValues& operator=(const RowValues&) = delete;
  ~RowValues() { release(); }

  // The fields of the row keyed by `handle`; false when no row has it.
  bool readByKey(norq_rmf::RMTable* table, const kz_resource_handle_t* handle, const Fields& f);
  // The fields of row `row` (of a table or a selection).
  void readRow(norq_rmf::RMTable* table, unsigned row, const Fields& f);

  // The values read as attribute values of `ids`, the ids of the read in its
  // order. Attribute `handleId` gives `handle` in place of the row's copy.
  std::vector<rm_attribute_value> attributeValues(const std::vector<int>& ids, int handleId = -1,
                                                  const kz_resource_handle_t* handle = nullptr) const;

  const kz_value_t& at(std::size_t i) const { return values_[i]; }
  const char* text(std::size_t i) const { return values_[i].ptr_char ? values_[i].ptr_char : ""; }
  std::size_t size() const { return values_.size(); }

 private:
  void prepare(const Fields& f, std::vector<kz_value_t*>* slots);
  void own(const Fields& f);
  void release();

  std::vector<kz_value_t> values_;
  std::vector<kz_data_type_t> types_;
  std::vector<bool> owned_;
};

}  // namespace rmcommon
