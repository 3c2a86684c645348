/*
 * Answers gets from row 0 of the class table, refuses every set, and sends persistent and dynamic
 * changes as a response or a class notification. Gets and persistent reports share readRow, where
 * a null response selects the notification. A get turns a read failure into an error for each id,
 * while a report lets the exception reach its caller. The table must be set before any read that
 * has ids to fetch.
 */
#include "sysgauged/common/class_attributes.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_values.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"
#include "sysgauged/common/attr_errors.h"
#include "sysgauged/daemon/sg_trace.h"

namespace sysgauge {

using norq_rmf2v::RMAttributeIdResponse;
using norq_rmf2v::RMAttributeValueResponse;

void ClassAttributes::readRow(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  if (!count) return;
  // Comes after the empty check, so a request that leaves no id to read succeeds even before
  // setTable.
  if (!table_) throw norq_rmf::RMOperError("ClassAttributes", __LINE__, __FILE__, "class table", 0);
  std::vector<const char*> names;
  std::vector<kz_value_t> vals(count);
  std::vector<kz_value_t*> ptrs;
  for (unsigned i = 0; i < count; ++i) {
    names.push_back(pers_[ids[i]].pName);
    ptrs.push_back(&vals[i]);
  }
  table_->getFieldsByIndex(0, names.data(), ptrs.data(), count);
  std::vector<rm_attribute_value> out;
  for (unsigned i = 0; i < count; ++i) out.push_back({ids[i], pers_[ids[i]].dataType, vals[i]});
  if (rsp) rsp->AttributeValueResponse(out.data(), count);
  else rccp_->notifyPersistentClassAttrsModified(out.data(), count);
  // Pointer values are freed here, after the call that delivers them, because `out` holds the same
  // pointers as `vals`.
  for (auto& v : out)
    if (norq_rmf::rm_type_is_pointer(v.rm_data_type)) std::free(v.rm_value.ptr);
}

// Ids that pass are collected and read together, while refused ones are answered at once. For ids
// 2, 2, 99 with 10 attributes, the second 2 is refused as repeated, 99 as unknown, and the first 2
// is still read.
void ClassAttributes::get(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  std::vector<rm_attribute_id_t> ok;
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    bool valid = id >= 0 && static_cast<unsigned>(id) < numPers_;
    if (!seen.insert(id).second) {
      ErrorHolder h(err_repeated(valid ? pers_[id].pName : ""));
      rsp->AttributeValueErrorResponse(id, h.e);
    } else if (!valid) {
      ErrorHolder h(err_bad_id());
      rsp->AttributeValueErrorResponse(id, h.e);
    } else {
      ok.push_back(id);
    }
  }
  try {
    readRow(ok.data(), static_cast<unsigned>(ok.size()), rsp);
  } catch (const std::exception& e) {
    ErrorHolder h(norq_rmf::RMMapExceptionToError(e));
    // One error object serves all the ids of the failed read; the holder releases it after the
    // loop.
    for (auto id : ok) rsp->AttributeValueErrorResponse(id, h.e);
  }
  rsp->ResponseComplete();
}

void ClassAttributes::set(RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) {
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    // The shared checks run first so that a repeated, unknown or wrongly typed value gets its own
    // error rather than the general read-only one.
    ErrorHolder h(check_set_value(values[i], pers_, numPers_, &seen));
    // An attribute that passed every check is still not writable here.
    if (!h.e) h.reset(err_read_only(pers_[values[i].rm_attribute_id].pName));
    rsp->AttributeIdResponse(values[i].rm_attribute_id, h.e);
  }
  rsp->ResponseComplete();
}

void ClassAttributes::reportPers(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_id_t> list = norq_rmf2v::RMAttrNotify(rccp_).notifiedOf(ids, count);
  readRow(list.data(), static_cast<unsigned>(list.size()), rsp);
}

void ClassAttributes::reportDyn(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  norq_rmf2v::RMAttrNotify(rccp_).reportEvents(ids, count, rsp);
}

void ClassAttributes::notify(rm_attribute_id_t id) { reportDyn(&id, 1, nullptr); }

norq_rmf2v::RMAttrRules ClassAttributes::rules() const {
  norq_rmf2v::RMAttrRules r;
  // An unknown id in a stop of monitoring is also traced.
  r.badId = [](const char* request) {
    // The lambda captures nothing, so the returned rules do not depend on this object's lifetime.
    // The 14 is the length of "stopMonitoring", which makes this a prefix match.
    cu_error_t* e = err_bad_id();
    if (request && std::strncmp(request, "stopMonitoring", 14) == 0) trace_error_object(50, request, e);
    return e;
  };
  r.persCount = static_cast<int>(numPers_);
  r.dynCount = static_cast<int>(numDyn_);
  return r;
}

}  // namespace sysgauge
