#include "proberd/sensor/sensor_rows.h"

namespace prober {

bool type_is_pointer(kz_data_type_t t) { return t >= KZ_CHAR_PTR; }

void RowValues::prepare(const std::vector<int>& ids, bool classAttrs, std::vector<const char*>* names,
                        std::vector<kz_value_t*>* slots) {
  values_.assign(ids.size(), kz_value_t{});
  pointer_.assign(ids.size(), false);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const RMPersAttrDef& d = classAttrs ? persClassAttrs[ids[i]] : persResAttrs[ids[i]];
    names->push_back(d.pName);
    slots->push_back(&values_[i]);
  }
}

bool RowValues::readResource(norq_rmf::RMTable* table, const kz_resource_handle_t* handle, const std::vector<int>& ids) {
  std::vector<const char*> names;
  std::vector<kz_value_t*> slots;
  prepare(ids, false, &names, &slots);
  if (ids.empty()) return true;
  kz_value_t key{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(handle);
  bool found = table->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), slots.data(),
                                     static_cast<unsigned>(names.size()));
  if (found)
    for (std::size_t i = 0; i < ids.size(); ++i) pointer_[i] = type_is_pointer(persResAttrs[ids[i]].dataType);
  return found;
}

void RowValues::readClass(norq_rmf::RMTable* table, const std::vector<int>& ids) {
  std::vector<const char*> names;
  std::vector<kz_value_t*> slots;
  prepare(ids, true, &names, &slots);
  if (ids.empty()) return;
  table->getFieldsByIndex(0, names.data(), slots.data(), static_cast<unsigned>(names.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) pointer_[i] = type_is_pointer(persClassAttrs[ids[i]].dataType);
}

void RowValues::readIndex(norq_rmf::RMTable* table, unsigned row, const std::vector<int>& ids) {
  std::vector<const char*> names;
  std::vector<kz_value_t*> slots;
  prepare(ids, false, &names, &slots);
  if (ids.empty()) return;
  table->getFieldsByIndex(row, names.data(), slots.data(), static_cast<unsigned>(names.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) pointer_[i] = type_is_pointer(persResAttrs[ids[i]].dataType);
}

}  // namespace prober
