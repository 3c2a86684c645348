/*
 * Answers requests for a class whose resources are rows of a table and whose persistent class
 * attributes are read from a table and refused for setting. Each request sends its answers through
 * the response object, one per handle or attribute, and then completes it. Exceptions from the
 * table work are turned into error answers, so the request still ends. Error texts come from the
 * setup's hooks, mostly with a common error as fallback; without a resource table, the resource
 * requests go to the base class.
 */
#include "platform/norq_rmf2v/rm_table_class_rccp.h"

#include <exception>
#include <string>
#include <vector>

#include "platform/norq_rmf/rm_error_ref.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_selection.h"

namespace norq_rmf2v {

namespace {

bool listed(const std::vector<rm_attribute_id_t>& ids, rm_attribute_id_t id) {
  for (rm_attribute_id_t x : ids)
    if (x == id) return true;
  return false;
}

}  // namespace

RMTableClassRccp::RMTableClassRccp(const char* className, rm_object_type type, RMRmcp* rmcp,
                                   const RMTableClassSetup& setup)
    : RMEventClassRccp(className, type, rmcp, static_cast<int>(setup.nPersClass), static_cast<int>(setup.nDynClass),
                       setup.errors ? setup.errors->noAttribute : nullptr),
      setup_(setup),
      errors_(setup.errors ? *setup.errors : RMTableClassErrors{}) {
  setAttributeDefs(setup.persClass, setup.nPersClass, setup.persRsrc, setup.nPersRsrc, setup.dynClass,
                   setup.nDynClass, setup.dynRsrc, setup.nDynRsrc);
  // Start and stop let an exception out: the framework answers the request
  // with its error.
  RMAttrRules classRules = attrRules(false);
  classRules.lock = true;
  classRules.catchStart = classRules.catchStop = false;
  setClassAttrRules(classRules);
  // These rules start from the defaults, so both error hooks are filled in here; the class rules
  // start from attrRules(false), and only their lock and catch flags change.
  RMAttrRules resourceRules;
  resourceRules.badId = errors_.noAttribute;
  resourceRules.wrongVariety = errors_.wrongVariety;
  resourceRules.lock = true;
  resourceRules.catchStart = resourceRules.catchStop = false;
  setResourceAttrRules(resourceRules);
}

// Labels the report "owner::request"; a null owner leaves "::enumerateResources", for example.
// Without the hook nothing is reported.
void RMTableClassRccp::failed(const char* request, const cu_error_t* error) const {
  if (errors_.failed) errors_.failed((std::string(setup_.owner ? setup_.owner : "") + "::" + request).c_str(), error);
}

// A record number of 0 in the setup turns this trace off, even when the hook is set.
void RMTableClassRccp::trace(int record, rm_attribute_id_t id) const {
  if (record && errors_.traced) errors_.traced(record, id);
}

cu_error_t* RMTableClassRccp::noAttribute(const char* request) const {
  return errors_.noAttribute ? errors_.noAttribute(request) : norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, request);
}

// The caller must have checked that the repeated hook is set and that persAttrDef knows the id:
// neither is tested here, and there is no common error to fall back on.
cu_error_t* RMTableClassRccp::repeated(const char* request, rm_attribute_id_t id) const {
  return errors_.repeated(request, persAttrDef(id, false)->pName);
}

// ---- resources

void RMTableClassRccp::enumerateRows(RMEnumResourcesResponse* rsp, const char* select, const char* request) {
  lockRccp lock(this);
  try {
    std::string sel;
    if (select) sel = rm_rewrite_selection(select, getRmcp()->getNodeNumber());
    // getHandles is called once, before the first answer, so a selection that makes it throw sends
    // no handles, just the completing error. A null select skips the rewrite and is passed on as
    // null.
    for (const kz_resource_handle_t& h : getResourceTable()->getHandles(select ? sel.c_str() : nullptr))
      rsp->EnumerateResourcesResponse(&h);
    rsp->ResponseComplete();
  } catch (const std::exception& ex) {
    norq_rmf::RMErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    failed(request, e.e);
    rsp->ResponseCompleteError(e.e);
  }
}

void RMTableClassRccp::enumerateResources(RMEnumResourcesResponse* rsp) {
  if (!getResourceTable()) return RMRccp::enumerateResources(rsp);
  enumerateRows(rsp, nullptr, "enumerateResources");
}

void RMTableClassRccp::enumerateSelectResources(RMEnumResourcesResponse* rsp, char* select) {
  if (!getResourceTable()) return RMRccp::enumerateSelectResources(rsp, select);
  enumerateRows(rsp, select ? select : "", "enumerateSelectResources");
}

void RMTableClassRccp::validateResourceHandles(RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                                               unsigned count) {
  if (!getResourceTable()) return RMRccp::validateResourceHandles(rsp, handles, count);
  const char* request = "validateResourceHandles";
  for (unsigned i = 0; i < count; ++i) {
    // An unknown handle does not stop the loop: it gets its own error, a known one gets a null
    // error, and the response completes normally after the last.
    if (findRcpByHandle(&handles[i])) {
      rsp->ValidateResourceHandlesResponse(&handles[i], nullptr);
    } else {
      norq_rmf::RMErrorRef e(errors_.noResource ? errors_.noResource(request)
                                                : norq_rmf::RMPkgCommonError(RM_CERR_NO_RESOURCE, request));
      rsp->ValidateResourceHandlesResponse(&handles[i], e.e);
    }
  }
  rsp->ResponseComplete();
}

// ---- class attributes

void RMTableClassRccp::getClassAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                               unsigned count) {
  lockRccp lock(this);
  for (unsigned i = 0; i < count; ++i) trace(setup_.getRecord, ids[i]);
  const char* request = "getClassAttributeValues";
  // Collects each known id once, so the table is read in one call. For ids 1, 1, 99 with 99
  // unknown, read holds just 1, and 99 is refused. The second 1 gets the repeated error if that
  // hook is set; otherwise it is dropped and adds no answer.
  std::vector<rm_attribute_id_t> read;
  for (unsigned i = 0; i < count; ++i) {
    if (!persAttrDef(ids[i], false)) {
      norq_rmf::RMErrorRef e(noAttribute(request));
      rsp->AttributeValueErrorResponse(ids[i], e.e);
    } else if (!listed(read, ids[i])) {
      read.push_back(ids[i]);
    } else if (errors_.repeated) {
      norq_rmf::RMErrorRef e(repeated(request, ids[i]));
      rsp->AttributeValueErrorResponse(ids[i], e.e);
    }
  }
  // With no known id the table is not touched, and the response completes with the refusals alone.
  if (!read.empty()) {
    try {
      reportPersFromTable(nullptr, read.data(), static_cast<unsigned>(read.size()), rsp);
    } catch (const std::exception& ex) {
      norq_rmf::RMErrorRef e(norq_rmf::RMMapExceptionToError(ex));
      failed(request, e.e);
      // The read covers all collected ids at once, so its failure is answered for each of them
      // with the same error.
      for (rm_attribute_id_t id : read) rsp->AttributeValueErrorResponse(id, e.e);
    }
  }
  rsp->ResponseComplete();
}

void RMTableClassRccp::setClassAttributeValues(RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                               unsigned count) {
  lockRccp lock(this);
  for (unsigned i = 0; i < count; ++i) trace(setup_.setRecord, values[i].rm_attribute_id);
  const char* request = "setClassAttributeValues";
  // An id counts as given twice only once a value of it was taken, and none
  // is: a repeat is refused as the first one was.
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = values[i].rm_attribute_id;
    norq_rmf::RMErrorRef e;
    // No value is stored in either case; the test picks the reason. An unknown id is reported as
    // no attribute, a known one as not settable, and the loop goes on so that each value given
    // gets an answer.
    if (!persAttrDef(id, false))
      e = noAttribute(request);
    else
      e = errors_.notSettable ? errors_.notSettable(request) : norq_rmf::RMPkgCommonError(RM_CERR_NOT_SETTABLE, request);
    rsp->AttributeIdResponse(id, e.e);
  }
  rsp->ResponseComplete();
}

}  // namespace norq_rmf2v
