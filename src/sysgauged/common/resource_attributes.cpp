#include "sysgauged/common/resource_attributes.h"

#include <cstdlib>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "sysgauged/common/attr_errors.h"

namespace sysgauge {

ResourceAttributes::ResourceAttributes(norq_rmf2v::RMRcp* rcp, const RMPersAttrDefs* pers, unsigned numPers,
                                       rm_attribute_id_t handleId, const char* reportName)
    : rcp_(rcp),
      pers_(pers),
      handleId_(handleId),
      reportName_(reportName),
      notify_(rcp, static_cast<int>(numPers), [](const char*) { return err_bad_id(); }) {}

void ResourceAttributes::report(const std::vector<rm_attribute_id_t>& ids, norq_rmf2v::RMAttributeValueResponse* rsp) {
  if (ids.empty()) return;
  std::vector<rm_attribute_value> out;
  std::vector<const char*> names;
  std::vector<std::size_t> slots;
  for (auto id : ids) {
    rm_attribute_value v{id, pers_[id].dataType, {}};
    if (id == handleId_) {
      v.rm_value.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(rcp_->getResourceHandle());
    } else {
      names.push_back(pers_[id].pName);
      slots.push_back(out.size());
    }
    out.push_back(v);
  }
  std::vector<kz_value_t> vals(names.size());
  std::vector<kz_value_t*> ptrs;
  for (auto& v : vals) ptrs.push_back(&v);
  if (!names.empty()) {
    kz_value_t key{};
    key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(rcp_->getResourceHandle());
    if (!rcp_->getRccp()->getResourceTable()->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), ptrs.data(),
                                                             static_cast<unsigned>(names.size())))
      throw norq_rmf::RMCommonError(reportName_, __LINE__, __FILE__, kErrNoHandle);
  }
  for (std::size_t i = 0; i < slots.size(); ++i) out[slots[i]].rm_value = vals[i];
  notify_.deliver(rsp, out);
  for (std::size_t i : slots)
    if (norq_rmf::rm_type_is_pointer(out[i].rm_data_type)) std::free(out[i].rm_value.ptr);
}

}  // namespace sysgauge
