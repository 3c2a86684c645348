#include "recordkeeperd/auditlog/rk_resource_get.h"

#include <cstdlib>
#include <set>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "recordkeeperd/auditlog/rk_glue.h"
#include "recordkeeperd/core/rk_messages.h"

namespace recordkeeper {

void answer_resource_get(norq_rmf2v::RMRcp* rcp, const char* where, const RMPersAttrDefs* defs, int limit,
                         norq_rmf2v::RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids, unsigned count,
                         const std::function<void(rm_attribute_value&)>& adjust) {
  std::vector<int> read;
  std::set<int> seen;
  for (unsigned i = 0; i < count; ++i) {
    if (ids[i] < 0 || ids[i] >= limit) {
      ErrorHolder e(rk_error(0x18000, kMsgBadAttrId));
      rsp->AttributeValueErrorResponse(ids[i], e.e);
    } else if (seen.insert(ids[i]).second) {
      read.push_back(ids[i]);
    }
  }
  std::vector<const char*> names;
  std::vector<kz_value_t> vals(read.size());
  std::vector<kz_value_t*> ptrs;
  for (std::size_t i = 0; i < read.size(); ++i) {
    names.push_back(defs[read[i]].pName);
    ptrs.push_back(&vals[i]);
  }
  auto release = [&] {
    for (std::size_t i = 0; i < read.size(); ++i)
      if (defs[read[i]].dataType >= KZ_CHAR_PTR) std::free(vals[i].ptr);
  };
  try {
    kz_value_t key{};
    key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(rcp->getResourceHandle());
    if (!names.empty() &&
        !rcp->getRccp()->getResourceTable()->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), ptrs.data(),
                                                            static_cast<unsigned>(names.size())))
      throw norq_rmf::RMCommonError(where, __LINE__, __FILE__, RM_CERR_NO_RESOURCE);
  } catch (const std::exception& e) {
    ErrorHolder m(norq_rmf::RMMapExceptionToError(e));
    for (int id : read) rsp->AttributeValueErrorResponse(id, m.e);
    release();
    rsp->ResponseComplete();
    return;
  }
  for (unsigned i = 0; i < count; ++i) {
    int id = ids[i];
    if (id < 0 || id >= limit) continue;
    std::size_t at = 0;
    while (read[at] != id) ++at;
    rm_attribute_value v{id, defs[id].dataType, vals[at]};
    adjust(v);
    rsp->AttributeValueResponse(&v, 1);
  }
  release();
  rsp->ResponseComplete();
}

}  // namespace recordkeeper
