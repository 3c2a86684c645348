/*
 * Reads a resource's persistent attributes from its row in the class's resource table, found by
 * resource handle, and answers gets or reports changes with them. A get filters the ids and passes
 * them to answerGet, which turns a failure into an error for each id. A report takes ids already
 * filtered by toReport and throws on failure instead. Both free the pointer values they read once
 * these have been delivered.
 */
#include "sysgauged/common/resource_attributes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "sysgauged/common/attr_errors.h"
#include "sysgauged/daemon/sg_trace.h"

namespace sysgauge {

// Only the pointers are stored, so the definitions, both names and the control point must outlive
// this object.
ResourceAttributes::ResourceAttributes(norq_rmf2v::RMRcp* rcp, const RMPersAttrDefs* pers, unsigned numPers,
                                       rm_attribute_id_t handleId, const char* getName, const char* reportName)
    : rcp_(rcp),
      pers_(pers),
      numPers_(numPers),
      handleId_(handleId),
      getName_(getName),
      reportName_(reportName) {}

norq_rmf2v::RMAttrRules ResourceAttributes::rules(unsigned numPers, unsigned numDyn, bool dynVariety) {
  norq_rmf2v::RMAttrRules r;
  // An unknown id in a stop of monitoring is also traced.
  r.badId = [](const char* request) {
    cu_error_t* e = err_bad_id();
    if (request && std::strncmp(request, "stopMonitoring", 14) == 0) trace_error_object(51, request, e);
    return e;
  };
  r.wrongVariety = [](const char*) { return err_variety(); };
  // Variety is not checked for persistent attributes under these rules; `dynVariety` decides it
  // for the dynamic ones.
  r.checkPersVariety = false;
  r.checkDynVariety = dynVariety;
  r.persCount = static_cast<int>(numPers);
  r.dynCount = static_cast<int>(numDyn);
  return r;
}

bool ResourceAttributes::readRow(const char* const* names, kz_value_t* const* values, unsigned n) const {
  kz_value_t key{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(rcp_->getResourceHandle());
  return rcp_->getRccp()->getResourceTable()->getFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names, values, n);
}

void ResourceAttributes::get(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  std::vector<rm_attribute_id_t> ok;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    if (id < 0 || static_cast<unsigned>(id) >= numPers_) {
      ErrorHolder h(err_bad_id());
      rsp->AttributeValueErrorResponse(id, h.e);
    } else if (std::find(ok.begin(), ok.end(), id) == ok.end()) {
      // Unlike the class-level get, a repeated valid id is dropped without an error. With 5
      // attributes, ids 1, 9, 1, 9 refuse 9 twice and read 1 once.
      ok.push_back(id);
    }
  }
  // Called even when no id is left, because answerGet sends the ResponseComplete that ends the
  // request.
  answerGet(rsp, ok);
}

void ResourceAttributes::answerGet(norq_rmf2v::RMAttributeValueResponse* rsp, const std::vector<rm_attribute_id_t>& ids) {
  std::vector<const char*> names;
  // The values start zeroed and live outside the try block, so the cleanup below can also run
  // after a failed read: a pointer never filled in is null, and freeing null does nothing.
  std::vector<kz_value_t> vals(ids.size());
  std::vector<kz_value_t*> ptrs;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    names.push_back(pers_[ids[i]].pName);
    ptrs.push_back(&vals[i]);
  }
  try {
    if (!ids.empty()) {
      // A missing row is thrown inside the try block so that it takes the same path as a failed
      // read: one mapped error for each id.
      if (!readRow(names.data(), ptrs.data(), static_cast<unsigned>(ids.size())))
        throw norq_rmf::RMCommonError(getName_, __LINE__, __FILE__, kErrNoHandle);
      std::vector<rm_attribute_value> out;
      for (std::size_t i = 0; i < ids.size(); ++i) out.push_back({ids[i], pers_[ids[i]].dataType, vals[i]});
      rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
    }
  } catch (const std::exception& e) {
    ErrorHolder h(norq_rmf::RMMapExceptionToError(e));
    for (auto id : ids) rsp->AttributeValueErrorResponse(id, h.e);
  }
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (norq_rmf::rm_type_is_pointer(pers_[ids[i]].dataType)) std::free(vals[i].ptr);
  rsp->ResponseComplete();
}

void ResourceAttributes::report(const std::vector<rm_attribute_id_t>& ids, norq_rmf2v::RMAttributeValueResponse* rsp) {
  if (ids.empty()) return;
  std::vector<rm_attribute_value> out;
  std::vector<const char*> names;
  // Records where each column read from the table belongs in `out`, since the handle takes a place
  // there but is not read. For ids handle, A, B the slots are 1 and 2.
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
  // When the handle is the only id, no read is made, so that report does not need the row to
  // exist.
  if (!names.empty() && !readRow(names.data(), ptrs.data(), static_cast<unsigned>(names.size())))
    throw norq_rmf::RMCommonError(reportName_, __LINE__, __FILE__, kErrNoHandle);
  for (std::size_t i = 0; i < slots.size(); ++i) out[slots[i]].rm_value = vals[i];
  norq_rmf2v::RMAttrNotify(rcp_).deliverPers(rsp, out);
  // Only the slots filled from the table are freed; the handle's pointer came from the control
  // point and must not be.
  for (std::size_t i : slots)
    if (norq_rmf::rm_type_is_pointer(out[i].rm_data_type)) std::free(out[i].rm_value.ptr);
}

}  // namespace sysgauge
