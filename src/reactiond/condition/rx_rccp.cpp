/*
 * Answers class requests from the class table and supplies the steps a define or an undefine is
 * put together from. missingRequired reads the `given` set that defineValueError fills, so it
 * belongs after the last value has been checked. addResource and deleteRow answer the request only
 * when they fail; on success the answer is still owed, for a define through answerDefined. Table
 * exceptions are caught here and turned into error objects, and each error is released once the
 * response call has returned.
 */
#include "reactiond/condition/rx_rccp.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <set>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_table.h"
#include "reactiond/condition/condition_defs.h"
#include "reactiond/condition/rx_glue.h"
#include "reactiond/condition/rx_owner.h"
#include "reactiond/core/reaction_messages.h"

namespace reaction {

namespace {

const char* class_attr_name(int id, const char* otherName) {
  return id >= 0 && id < 2 ? kRxClassAttrs[id].pName : otherName;
}

}  // namespace

RxRccp::RxRccp(const RMClassDef* def, norq_rmf2v::RMRmcp* rmcp, const char* otherName)
    : RMRccp(def, rmcp, 0), otherName_(otherName) {
  // Persistent class ids 0 and 1 and dynamic ids 0 to 2 are accepted.
  setClassAttrRules(rx_attr_rules(2, 3));
  add_owner_column(this);
}

// Errors found in the ids themselves are answered first, and the rest are read in one call. The
// repeat test precedes the range test: for ids 0, 5, 5, 0 the first 5 gets 0x18000, the second 5
// and the second 0 get 0x18004, and just one 0 goes to the table.
void RxRccp::getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                     unsigned count) {
  std::vector<int> ok;
  std::set<int> seen;
  for (unsigned i = 0; i < count; ++i) {
    if (!seen.insert(ids[i]).second) {
      ErrorHolder e(rx_error(0x18004, kMsgTwice, class_attr_name(ids[i], otherName_)));
      rsp->AttributeValueErrorResponse(ids[i], e.e);
    } else if (ids[i] < 0 || ids[i] > 1) {
      ErrorHolder e(rx_error(0x18000, kMsgBadAttrId));
      rsp->AttributeValueErrorResponse(ids[i], e.e);
    } else {
      ok.push_back(ids[i]);
    }
  }
  try {
    if (!ok.empty()) reportPersFromTable(nullptr, ok.data(), static_cast<unsigned>(ok.size()), rsp);
  } catch (const std::exception& e) {
    ErrorHolder m(norq_rmf::RMMapExceptionToError(e));
    // One failed read stands for the whole batch, so each id in it gets the same error.
    for (int id : ok) rsp->AttributeValueErrorResponse(id, m.e);
  }
  rsp->ResponseComplete();
}

void RxRccp::setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                     unsigned count) {
  std::set<int> seen;
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    // Every branch yields an error, since nothing here can be set; the value itself is never
    // looked at.
    cu_error_t* e;
    if (!seen.insert(id).second) e = rx_error(0x18004, kMsgTwice, class_attr_name(id, otherName_));
    else if (id < 0 || id > 1) e = rx_error(0x18000, kMsgBadAttrId);
    else e = rx_error(0x10005, kMsgReadOnly, kRxClassAttrs[id].pName);
    rsp->AttributeIdResponse(id, e);
    cu_rel_error_1(e);
  }
  rsp->ResponseComplete();
}

void RxRccp::validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp,
                                     kz_resource_handle_t* handles, unsigned count) {
  // One error object serves all unknown handles and is released when the function ends.
  ErrorHolder none(rx_error(0x10008, kMsgNoHandle));
  for (unsigned i = 0; i < count; ++i)
    rsp->ValidateResourceHandlesResponse(&handles[i], findRcpByHandle(&handles[i]) ? nullptr : none.e);
  rsp->ResponseComplete();
}

void RxRccp::answerClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, const char* className,
                               const std::function<void()>& run) {
  if (actionId == 0) {
    run();
  } else {
    ErrorHolder e(rx_error(0x1000e, kMsgBadActionId, actionId, className));
    rsp->ActionErrorResponse(actionId, e.e);
  }
  rsp->ResponseComplete();
}

cu_error_t* RxRccp::defineValueError(const DefineRules& rules, const rm_attribute_value& value, std::set<int>& given,
                                     std::uint64_t nodeId) {
  int id = value.rm_attribute_id;
  const kz_value_t& x = value.rm_value;
  // Must come before defs is indexed with the id.
  if (id < 0 || id >= rules.attrCount) return rx_error(0x18000, kMsgBadAttrId);
  const char* name = rules.defs[id].pName;
  // The id is recorded before the later checks, so a value refused for its type still counts as
  // given.
  if (!given.insert(id).second) return rx_error(rules.twiceId, kMsgTwice, name);
  // The checks below read the member of the value that belongs to the declared type, so a mismatch
  // has to be refused first.
  if (value.rm_data_type != rules.defs[id].dataType) return rx_error(0x18005, kMsgWrongType, name);
  if (rules.notAtDefine(id)) return rx_error(0x18000, kMsgNotAtDefine, name);
  // Only the first element is compared: on node 7 the list 7, 9 passes and 9, 7 is refused. A
  // negative nodeIdsAttr switches the check off, because id is not negative by now.
  if (id == rules.nodeIdsAttr && (!x.ptr_array || x.ptr_array->count < 1 || x.ptr_array->elements[0].val_uint64 != nodeId))
    return rx_error(0x1000f, kMsgNodeList);
  // A negative Locked is refused too, as message 112 says ("must be 0 or 1"):
  // stored, it would be a lock the answer called impossible, read as locked
  // by some checks and as unlocked by others.
  if (id == rules.lockedAttr && (x.val_int32 < 0 || x.val_int32 > 1)) return rx_error(0x1000f, kMsgLocked);
  return nullptr;
}

cu_error_t* RxRccp::missingRequired(const DefineRules& rules, const std::set<int>& given) {
  for (int id = 0; id < rules.attrCount; ++id)
    if (rules.required(id) && !given.count(id)) return rx_error(0x18006, kMsgRequired, rules.defs[id].pName);
  return nullptr;
}

// Takes over `err`: the caller must not use or release it afterwards.
void RxRccp::refuseDefine(norq_rmf2v::RMDefineResourceResponse* rsp, const char* where, cu_error_t* err) {
  rx_trace_error(where, err);
  rsp->DefineResourceResponse(nullptr, err);
  cu_rel_error_1(err);
}

bool RxRccp::addResource(norq_rmf2v::RMDefineResourceResponse* rsp, const char* where, const RMPersAttrDefs* defs,
                         const rm_attribute_value* values, unsigned count, std::vector<rm_attribute_value> extra,
                         int nodeIdsAttr, std::uint64_t nodeId,
                         const std::function<norq_rmf2v::RMRcp*(const kz_resource_handle_t*)>& make,
                         kz_resource_handle_t* handle, norq_rmf2v::RMRcp** rcp) {
  // Declared outside the try because both ways out free it. The entry pushed into `extra` points
  // at this block, so it has to stay allocated until add_row has returned.
  kz_array_t* ids = nullptr;
  *handle = kz_resource_handle_t{};
  norq_rmf2v::RMRcp* r = nullptr;
  // Tells the handler whether there is a row to take back: a failure in making the handle or
  // adding the row leaves it false.
  bool added = false;
  try {
    if (nodeIdsAttr >= 0) {
      ids = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(1)));
      if (!ids) throw std::bad_alloc();
      ids->count = 1;
      ids->elements[0].val_uint64 = nodeId;
      kz_value_t v{};
      v.ptr_array = ids;
      // `extra` was passed by value, so the caller's vector doesn't gain this entry.
      extra.push_back({nodeIdsAttr, KZ_UINT64_ARRAY, v});
    }
    if (makeResourceHandles(0, 1, 1, handle) != 0)
      throw norq_rmf::RMOperError(where, __LINE__, __FILE__, "makeResourceHandles", 0);
    add_row(getResourceTable(), defs, *handle, values, count, extra, owner_of_caller(rsp));
    added = true;
    // Runs last, so a control point is made only for a row already in the table; if it throws, the
    // handler deletes that row.
    r = make(handle);
  } catch (const std::exception& e) {
    // A define that fails leaves no row: the next start would make a
    // resource of it that nobody was told of.
    if (added) {
      // A failure of the delete is swallowed, so that the client is told the error that stopped
      // the define.
      try {
        getResourceTable()->deleteRowByHandle(*handle);
      } catch (const std::exception&) {
      }
    }
    std::free(ids);
    ErrorHolder m(norq_rmf::RMMapExceptionToError(e));
    rsp->DefineResourceResponse(nullptr, m.e);
    return false;
  }
  std::free(ids);
  if (rcp) *rcp = r;
  return true;
}

// The client learns the handle before the class attribute is reported. The null response marks the
// report as a notification, not the answer to a get.
void RxRccp::answerDefined(norq_rmf2v::RMDefineResourceResponse* rsp, const kz_resource_handle_t& handle) {
  rsp->DefineResourceResponse(&handle, nullptr);
  rm_attribute_id_t defined = 0;
  reportDynAttributeValues(&defined, 1, nullptr);
}

void RxRccp::refuseUndefine(norq_rmf2v::RMUndefineResourcesResponse* rsp, const kz_resource_handle_t& handle,
                            int errorId, int index) {
  // No arguments follow the index, so it must name a message that takes none.
  ErrorHolder e(rx_error(errorId, index));
  rsp->UndefineResourcesResponse(&handle, e.e);
}

bool RxRccp::deleteRow(norq_rmf2v::RMUndefineResourcesResponse* rsp, const kz_resource_handle_t& handle) {
  try {
    getResourceTable()->deleteRowByHandle(handle);
  } catch (const std::exception& e) {
    ErrorHolder m(norq_rmf::RMMapExceptionToError(e));
    rsp->UndefineResourcesResponse(&handle, m.e);
    return false;
  }
  return true;
}

// anyGone is separate from `bound` because a resource can be undefined without the daemon having
// bound it.
void RxRccp::reportUndefined(bool anyGone, const std::vector<kz_resource_handle_t>& bound, std::size_t chunk) {
  if (anyGone) {
    rm_attribute_id_t undefined = 1;
    reportDynAttributeValues(&undefined, 1, nullptr);
  }
  // With 250 handles and a chunk of 100 the calls carry 100, 100 and 50. An empty `bound` with
  // chunk 0 gives a step of 0, harmless because the loop is then not entered.
  std::size_t step = chunk ? chunk : bound.size();
  for (std::size_t at = 0; at < bound.size(); at += step)
    notifyResourcesUndefined(bound.data() + at, static_cast<unsigned>(std::min(step, bound.size() - at)));
}

}  // namespace reaction
