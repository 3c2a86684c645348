/*
 * Answers reads, change checks and reports for one resource from its definition tables, its table
 * row and its control point's flags. A read validates the ids, fetches the distinct ones in one
 * call and passes the values on before freeing them. A report first asks the notification helper
 * which ids are switched on and fetches only those. Names, types and values travel in parallel
 * vectors, so their order has to agree at every step.
 */
#include "nodefleetd/attrs/resource_attrs.h"

#include <cstdlib>
#include <vector>

#include "nodefleetd/common/fleet_messages.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"

namespace nodefleet {

// Clearing the pointer makes a second release of the same value harmless, since free does nothing
// on null.
void free_value(kz_data_type_t type, kz_value_t* value) {
  if (norq_rmf::rm_type_is_pointer(type)) {
    std::free(value->ptr_char);
    value->ptr_char = nullptr;
  }
}

// Stops at the shorter vector, so values that were never sized by a read need no special case.
void free_values(const std::vector<kz_data_type_t>& types, std::vector<kz_value_t>* values) {
  for (std::size_t i = 0; i < values->size() && i < types.size(); ++i) free_value(types[i], &(*values)[i]);
}

bool read_row(norq_rmf::RMTable* table, const kz_resource_handle_t* handle, const std::vector<const char*>& names,
              std::vector<kz_value_t>* values) {
  // Zeroed slots let free_values run after a failed read, as a pointer field that was never filled
  // is still null.
  values->assign(names.size(), kz_value_t{});
  if (names.empty()) return true;
  std::vector<kz_value_t*> slots;
  // These addresses hold only while values keeps its size, so nothing may be added to it before
  // the table call.
  for (kz_value_t& v : *values) slots.push_back(&v);
  kz_value_t key{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(handle);
  return table->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), slots.data(),
                               static_cast<unsigned>(names.size()));
}

bool write_row(norq_rmf::RMTable* table, const kz_resource_handle_t* handle, const std::vector<const char*>& names,
               const std::vector<const kz_value_t*>& values) {
  kz_value_t key{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(handle);
  return table->setFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), values.data(),
                               static_cast<unsigned>(names.size()));
}

int ResourceAttrs::checkPers(int id) const {
  // The range has to be settled before pers_ is indexed: with nPers_ at 5, ids 0 to 4 go on, while
  // 5 and -1 end here.
  if (id < 0 || static_cast<unsigned>(id) >= nPers_) return kErrNoAttribute;
  if (!rm_variety_has(pers_[id].varieties, rcp_->getResourceVariety())) return kErrWrongVariety;
  return 0;
}

int ResourceAttrs::checkDyn(int id) const {
  if (id < 0 || static_cast<unsigned>(id) >= nDyn_) return kErrNoAttribute;
  if (!rm_variety_has(dyn_[id].varieties, rcp_->getResourceVariety())) return kErrWrongVariety;
  return 0;
}

// The range test comes first because the later ones index pers_, the repeat message included. The
// method only reads taken, so the caller adds each accepted id to it.
cu_error_t* ResourceAttrs::checkChange(const rm_attribute_value& v, const std::set<int>& taken,
                                       const char* request) const {
  int id = v.rm_attribute_id;
  if (id < 0 || static_cast<unsigned>(id) >= nPers_) return pkg_common_error(kErrNoAttribute, request);
  if (taken.count(id)) return pkg_error(kErrRepeated, kMsgRepeated, request, nullptr, pers_[id].pName);
  if (!rm_variety_has(pers_[id].varieties, rcp_->getResourceVariety()))
    return pkg_common_error(kErrWrongVariety, request);
  if (pers_[id].properties & 0x20) return pkg_common_error(kErrReadOnly, request);
  if (v.rm_data_type != pers_[id].dataType) return pkg_common_error(kErrWrongDataType, request);
  return nullptr;
}

void ResourceAttrs::get(norq_rmf2v::RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids, unsigned count,
                        norq_rmf::RMTable* table) {
  std::vector<int> read;
  std::vector<const char*> names;
  for (unsigned i = 0; i < count; ++i) {
    int id = ids[i];
    if (int bad = checkPers(id)) {
      ErrorRef e(pkg_common_error(bad, "getAttributeValues"));
      rsp->AttributeValueErrorResponse(id, e.e);
      continue;
    }
    // Ids {3, 5, 3} are read as {3, 5}; the answering loop below walks the request again and finds
    // both values for the three answers.
    bool seen = false;
    for (int r : read) seen |= r == id;
    if (!seen) {
      read.push_back(id);
      names.push_back(pers_[id].pName);
    }
  }
  if (!read.empty()) {
    std::vector<kz_value_t> values;
    std::vector<kz_data_type_t> types;
    for (int id : read) types.push_back(pers_[id].dataType);
    try {
      if (!read_row(table, rcp_->getResourceHandle(), names, &values))
        throw norq_rmf::RMCommonError("ResourceAttrs::get", __LINE__, __FILE__, kErrNoResource);
      for (unsigned i = 0; i < count; ++i)
        for (std::size_t k = 0; k < read.size(); ++k)
          if (read[k] == ids[i]) {
            rm_attribute_value v{read[k], types[k], values[k]};
            rsp->AttributeValueResponse(&v, 1);
          }
    } catch (const std::exception& ex) {
      ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
      if (logReadErrors_) nodefleetlog_error(logName("getAttributeValues").c_str(), e.e);
      for (int id : read) rsp->AttributeValueErrorResponse(id, e.e);
    }
    free_values(types, &values);
  }
  rsp->ResponseComplete();
}

void ResourceAttrs::reportPers(const rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp,
                               norq_rmf::RMTable* table) {
  norq_rmf2v::RMAttrNotify notify(rcp_);
  std::vector<rm_attribute_id_t> take = notify.notifiedOf(ids, count);
  if (take.empty()) return;
  std::vector<const char*> names;
  std::vector<kz_data_type_t> types;
  // Id 0 is left out of the read because its value is the resource handle, which the control point
  // supplies.
  for (int id : take)
    if (id != 0) {
      names.push_back(pers_[id].pName);
      types.push_back(pers_[id].dataType);
    }
  std::vector<kz_value_t> values;
  if (!names.empty() && !read_row(table, rcp_->getResourceHandle(), names, &values)) return;
  std::vector<rm_attribute_value> out;
  std::size_t k = 0;
  // k counts only the values that were read: for take {0, 2, 4}, id 2 gets values[0] and id 4 gets
  // values[1].
  for (int id : take) {
    rm_attribute_value v{id, pers_[id].dataType, {}};
    if (id == 0)
      v.rm_value.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(rcp_->getResourceHandle());
    else
      v.rm_value = values[k++];
    out.push_back(v);
  }
  notify.deliverPers(rsp, out);
  // Freed only after delivery, because out shares these pointers. The handle given for id 0 is not
  // in values, so it is not freed here.
  free_values(types, &values);
}

void ResourceAttrs::reportDyn(const rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp) {
  norq_rmf2v::RMAttrNotify notify(rcp_);
  std::vector<rm_attribute_value> out;
  for (rm_attribute_id_t id : notify.monitoredOf(ids, count)) {
    rm_attribute_value v{id, dyn_[id].dataType, {}};
    // Without a DynValue function nothing is collected, and an id whose function returns false is
    // left out of the report.
    if (dynValue_ && dynValue_(id, &v)) out.push_back(v);
  }
  notify.deliverDyn(rsp, out);
}

}  // namespace nodefleet
