/*
 * Fills an object with chosen columns of one registry row, found by handle, by position, or as row
 * 0 of the class table. Each read first releases the values of the previous one, then passes the
 * table parallel lists of column names and slots, so value i belongs to ids[i]. Ownership flags
 * are set only after the fetch, and release() frees exactly the flagged slots.
 */
#include "volmond/filesystem/fs_rows.h"

namespace volmon {

namespace {
// Relies on the order of the type codes: KZ_CHAR_PTR and those after it are taken as pointer
// types, whose values must be freed.
bool pointer(kz_data_type_t t) { return t >= KZ_CHAR_PTR; }
}  // namespace

void FsRow::release() {
  for (std::size_t i = 0; i < values_.size(); ++i)
    if (owned_[i]) std::free(values_[i].ptr);
  values_.clear();
  owned_.clear();
}

bool FsRow::read(norq_rmf::RMTable* table, const kz_resource_handle_t* handle, const std::vector<int>& ids) {
  release();
  values_.assign(ids.size(), kz_value_t{});
  owned_.assign(ids.size(), false);
  if (ids.empty()) return true;
  std::vector<const char*> names;
  std::vector<kz_value_t*> slots;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    names.push_back(persResAttrs[ids[i]].pName);
    slots.push_back(&values_[i]);
  }
  kz_value_t key{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(handle);
  // On a failed lookup the flags stay false, so a later release() frees nothing.
  if (!table->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), slots.data(), static_cast<unsigned>(ids.size())))
    return false;
  for (std::size_t i = 0; i < ids.size(); ++i) owned_[i] = pointer(persResAttrs[ids[i]].dataType);
  return true;
}

void FsRow::readIndex(norq_rmf::RMTable* table, unsigned row, const std::vector<int>& ids) {
  release();
  values_.assign(ids.size(), kz_value_t{});
  owned_.assign(ids.size(), false);
  if (ids.empty()) return;
  std::vector<const char*> names;
  std::vector<kz_value_t*> slots;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    names.push_back(persResAttrs[ids[i]].pName);
    slots.push_back(&values_[i]);
  }
  // The slots point into values_, which was given its full size above and must not grow before
  // this call returns.
  table->getFieldsByIndex(row, names.data(), slots.data(), static_cast<unsigned>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) owned_[i] = pointer(persResAttrs[ids[i]].dataType);
}

void FsRow::readClass(norq_rmf::RMTable* table, const std::vector<int>& ids) {
  release();
  values_.assign(ids.size(), kz_value_t{});
  owned_.assign(ids.size(), false);
  if (ids.empty()) return;
  std::vector<const char*> names;
  std::vector<kz_value_t*> slots;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    names.push_back(persClassAttrs[ids[i]].pName);
    slots.push_back(&values_[i]);
  }
  table->getFieldsByIndex(0, names.data(), slots.data(), static_cast<unsigned>(ids.size()));
  for (std::size_t i = 0; i < ids.size(); ++i) owned_[i] = pointer(persClassAttrs[ids[i]].dataType);
}

}  // namespace volmon
