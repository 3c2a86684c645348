/*
 * Supplies the parts of a class control point that do not depend on its kind of resource: class
 * attribute requests, handle validation, the row of a new resource and the common answers to
 * define and undefine. A define ends in refuseDefine or answerDefined, while an undefine gathers
 * the removed handles and passes them to reportUndefined in one go.
 */
#include "recordkeeperd/auditlog/rk_class_rccp.h"

#include <cstdlib>
#include <new>
#include <set>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"
#include "recordkeeperd/auditlog/rk_glue.h"
#include "recordkeeperd/core/rk_messages.h"

namespace recordkeeper {

RkClassRccp::RkClassRccp(const RMClassDef* def, norq_rmf2v::RMRmcp* rmcp, int flag) : RMRccp(def, rmcp, flag) {
  setClassAttrRules(rk_attr_rules(kPersClassAttrs, kDynClassAttrs));
}

void RkClassRccp::getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                          unsigned count) {
  std::vector<rm_attribute_id_t> ok;
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    // Id 0, Variety, is the one class attribute. Other ids and repeats are refused, so `ok` ends
    // up with at most one id.
    if (ids[i] != 0) {
      ErrorHolder e(rk_error(0x18000, kMsgBadAttrId));
      rsp->AttributeValueErrorResponse(ids[i], e.e);
    } else if (!seen.insert(ids[i]).second) {
      ErrorHolder e(rk_error(0x18004, kMsgTwice, "Variety"));
      rsp->AttributeValueErrorResponse(ids[i], e.e);
    } else {
      ok.push_back(ids[i]);
    }
  }
  try {
    if (!ok.empty()) reportPersFromTable(nullptr, ok.data(), static_cast<unsigned>(ok.size()), rsp);
  } catch (const std::exception& e) {
    ErrorHolder m(norq_rmf::RMMapExceptionToError(e));
    for (auto id : ok) rsp->AttributeValueErrorResponse(id, m.e);
  }
  rsp->ResponseComplete();
}

void RkClassRccp::setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                          unsigned count) {
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = values[i].rm_attribute_id;
    // Each branch sets an error, so it can be answered and released without a null test.
    cu_error_t* e;
    if (id != 0) e = rk_error(0x18000, kMsgBadAttrId);
    else if (!seen.insert(id).second) e = rk_error(0x18004, kMsgTwice, "Variety");
    else e = rk_error(0x10005, kMsgReadOnly, "Variety");  // the only class attribute is read-only
    rsp->AttributeIdResponse(id, e);
    cu_rel_error_1(e);
  }
  rsp->ResponseComplete();
}

void RkClassRccp::validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp,
                                          kz_resource_handle_t* handles, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    if (findRcpByHandle(&handles[i])) {
      rsp->ValidateResourceHandlesResponse(&handles[i], nullptr);
      continue;
    }
    ErrorHolder e(rk_error(0x10008, kMsgNoHandle));
    rk_trace_error("validateResourceHandles", e.e);
    rsp->ValidateResourceHandlesResponse(&handles[i], e.e);
  }
  rsp->ResponseComplete();
}

void RkClassRccp::addResourceRow(const kz_resource_handle_t& h, const char* column, std::uint32_t value,
                                 const rm_attribute_value* values, unsigned count, const char* (*attrName)(int),
                                 bool haveNodeIds, std::uint64_t nodeId) {
  // The three vectors run in parallel, one position per column, and vals holds pointers: hv, iv,
  // nv and the caller's values must stay in place until addRow returns.
  std::vector<const char*> names = {"ResourceHandle", column};
  kz_value_t hv{}, iv{}, nv{};
  hv.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&h);
  iv.val_uint32 = value;
  std::vector<const kz_value_t*> vals = {&hv, &iv};
  std::vector<kz_data_type_t> types = {KZ_RSRC_HANDLE_PTR, KZ_UINT32};
  for (unsigned i = 0; i < count; ++i) {
    names.push_back(attrName(values[i].rm_attribute_id));
    vals.push_back(&values[i].rm_value);
    types.push_back(values[i].rm_data_type);
  }
  // Stays null when the request brought NodeIDs itself, as the column is then already among the
  // values. std::free accepts the null.
  kz_array_t* ids = nullptr;
  if (!haveNodeIds) {
    ids = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(1)));
    // Answered to the define as "no memory"; nothing was added.
    if (!ids) throw std::bad_alloc();
    ids->count = 1;
    ids->elements[0].val_uint64 = nodeId;
    nv.ptr_array = ids;
    names.push_back("NodeIDs");
    vals.push_back(&nv);
    types.push_back(KZ_UINT64_ARRAY);
  }
  // The array is freed on both ways out, and the exception goes on to the define, which then gives
  // back the index and the resource.
  try {
    getResourceTable()->addRow(names.data(), vals.data(), types.data(), static_cast<unsigned>(names.size()));
  } catch (...) {
    std::free(ids);
    throw;
  }
  std::free(ids);
}

// Takes over err and releases it, so the caller must not use it afterwards. A define refused
// before its handle was made passes none, and the answer then carries a zeroed one.
void RkClassRccp::refuseDefine(norq_rmf2v::RMDefineResourceResponse* rsp, const char* where, cu_error_t* err,
                               const kz_resource_handle_t* handle) {
  rk_trace_error(where, err);
  kz_resource_handle_t none{};
  rsp->DefineResourceResponse(handle ? handle : &none, err);
  cu_rel_error_1(err);
}

void RkClassRccp::refuseUnknown(norq_rmf2v::RMUndefineResourcesResponse* rsp, const kz_resource_handle_t& handle) {
  ErrorHolder e(rk_error(0x10008, kMsgNoHandle));
  rsp->UndefineResourcesResponse(&handle, e.e);
}

void RkClassRccp::answerDefined(norq_rmf2v::RMDefineResourceResponse* rsp, const kz_resource_handle_t& h) {
  rsp->DefineResourceResponse(&h, nullptr);
  // Class dynamic ids are positions: 0 is ResourceDefined, and the 1 in reportUndefined is
  // ResourceUndefined. The value answers no request, hence the null response.
  rm_attribute_id_t defined = 0;
  reportDynAttributeValues(&defined, 1, nullptr);
}

void RkClassRccp::reportUndefined(const std::vector<kz_resource_handle_t>& gone) {
  // If no handle was removed there is nothing to announce, so neither the attribute nor the handle
  // notice goes out.
  if (gone.empty()) return;
  rm_attribute_id_t undefined = 1;
  reportDynAttributeValues(&undefined, 1, nullptr);
  notifyResourcesUndefined(gone.data(), static_cast<unsigned>(gone.size()));
}

}  // namespace recordkeeper
