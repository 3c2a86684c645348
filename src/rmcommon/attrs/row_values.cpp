/*
 * Reads chosen fields of one table row and holds them until the next read or the end of the
 * object. Both reads run prepare, which frees the old values and makes one slot per field, then
 * the table call, then own, which marks the pointer values for freeing. Position ties names,
 * types, values and ids together, so callers must keep the same order throughout.
 */
#include "rmcommon/attrs/row_values.h"

#include <cstdlib>

#include "platform/norq_rmf/rm_values.h"

namespace rmcommon {

void RowValues::release() {
  for (std::size_t i = 0; i < values_.size(); ++i)
    if (owned_[i]) std::free(values_[i].ptr);
  values_.clear();
  types_.clear();
  owned_.clear();
}

void RowValues::prepare(const Fields& f, std::vector<kz_value_t*>* slots) {
  release();
  values_.assign(f.names.size(), kz_value_t{});
  types_ = f.types;
  owned_.assign(f.names.size(), false);
  // The slots point into values_, which must not change size before the table has filled them.
  for (kz_value_t& v : values_) slots->push_back(&v);
}

// Only values the table filled in are the caller's to free.
void RowValues::own(const Fields& f) {
  for (std::size_t i = 0; i < f.types.size(); ++i) owned_[i] = norq_rmf::rm_type_is_pointer(f.types[i]);
}

bool RowValues::readByKey(norq_rmf::RMTable* table, const kz_resource_handle_t* handle, const Fields& f) {
  std::vector<kz_value_t*> slots;
  prepare(f, &slots);
  // With no fields asked for, the table is not consulted, so true does not prove that the row
  // exists.
  if (slots.empty()) return true;
  kz_value_t key{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(handle);
  if (!table->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, f.names.data(), slots.data(), static_cast<unsigned>(slots.size())))
    return false;
  own(f);
  return true;
}

void RowValues::readRow(norq_rmf::RMTable* table, unsigned row, const Fields& f) {
  std::vector<kz_value_t*> slots;
  prepare(f, &slots);
  if (slots.empty()) return;
  table->getFieldsByIndex(row, f.names.data(), slots.data(), static_cast<unsigned>(slots.size()));
  own(f);
}

std::vector<rm_attribute_value> RowValues::attributeValues(const std::vector<int>& ids, int handleId,
                                                           const kz_resource_handle_t* handle) const {
  std::vector<rm_attribute_value> out;
  for (std::size_t i = 0; i < ids.size() && i < values_.size(); ++i) {
    // Copies the pointer, not its target: the result is valid only until the next read or the end
    // of this object.
    rm_attribute_value v{ids[i], types_[i], values_[i]};
    if (ids[i] == handleId) v.rm_value.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(handle);
    out.push_back(v);
  }
  return out;
}

}  // namespace rmcommon
