#include "sysgauged/common/class_attributes.h"

#include <cstdlib>
#include <set>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_values.h"
#include "sysgauged/common/attr_errors.h"

namespace sysgauge {

using norq_rmf2v::RMAttributeIdResponse;
using norq_rmf2v::RMAttributeValueResponse;

void ClassAttributes::readRow(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  if (!count) return;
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
  for (auto& v : out)
    if (norq_rmf::rm_type_is_pointer(v.rm_data_type)) std::free(v.rm_value.ptr);
}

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
    for (auto id : ok) rsp->AttributeValueErrorResponse(id, h.e);
  }
  rsp->ResponseComplete();
}

void ClassAttributes::set(RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) {
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    ErrorHolder h(check_set_value(values[i], pers_, numPers_, &seen));
    // An attribute that passed every check is still not writable here.
    if (!h.e) h.reset(err_read_only(pers_[values[i].rm_attribute_id].pName));
    rsp->AttributeIdResponse(values[i].rm_attribute_id, h.e);
  }
  rsp->ResponseComplete();
}

void ClassAttributes::enableNotification(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  std::vector<rm_attribute_id_t> added;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    if (id < 0 || static_cast<unsigned>(id) >= numPers_) {
      ErrorHolder h(err_bad_id());
      rsp->AttributeValueErrorResponse(id, h.e);
    } else if (!rccp_->testNotificationFlag(id)) {
      rccp_->setNotificationFlag(id);
      added.push_back(id);
    }
  }
  try {
    reportPers(added.data(), static_cast<unsigned>(added.size()), rsp);
  } catch (const std::exception&) {
  }
  rsp->ResponseComplete();
}

void ClassAttributes::disableNotification(RMAttributeIdResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    if (id < 0 || static_cast<unsigned>(id) >= numPers_) {
      ErrorHolder h(err_bad_id());
      rsp->AttributeIdResponse(id, h.e);
    } else {
      rccp_->clearNotificationFlag(id);
      rsp->AttributeIdResponse(id, nullptr);
    }
  }
  rsp->ResponseComplete();
}

void ClassAttributes::reportPers(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_id_t> list;
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i)
    if (ids[i] >= 0 && static_cast<unsigned>(ids[i]) < numPers_ && rccp_->testNotificationFlag(ids[i]) &&
        seen.insert(ids[i]).second)
      list.push_back(ids[i]);
  readRow(list.data(), static_cast<unsigned>(list.size()), rsp);
}

void ClassAttributes::startMonitoring(RMAttributeValueResponse* rsp, rm_monitoring_data* entries, unsigned count) {
  std::vector<rm_attribute_id_t> list;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = entries[i].rm_attribute_id;
    if (id < 0 || static_cast<unsigned>(id) >= numDyn_) {
      ErrorHolder h(err_bad_id());
      rsp->AttributeValueErrorResponse(id, h.e);
      continue;
    }
    rccp_->setMonitoringFlag(id);
    list.push_back(id);
  }
  reportDyn(list.data(), static_cast<unsigned>(list.size()), rsp);
  rsp->ResponseComplete();
}

void ClassAttributes::stopMonitoring(RMAttributeIdResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    if (id < 0 || static_cast<unsigned>(id) >= numDyn_) {
      ErrorHolder h(err_bad_id());
      rsp->AttributeIdResponse(id, h.e);
      continue;
    }
    rccp_->clearMonitoringFlag(id);
    rsp->AttributeIdResponse(id, nullptr);
  }
  rsp->ResponseComplete();
}

void ClassAttributes::reportDyn(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  std::vector<rm_attribute_value> out;
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    if (id < 0 || static_cast<unsigned>(id) >= numDyn_ || !rccp_->testMonitoringFlag(id) || !seen.insert(id).second)
      continue;
    rm_attribute_value v{id, KZ_NONE, {}};
    v.rm_value.val_uint32 = 1;
    out.push_back(v);
  }
  if (out.empty()) return;
  if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
  else rccp_->notifyDynamicClassAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}

void ClassAttributes::notify(rm_attribute_id_t id) { reportDyn(&id, 1, nullptr); }

}  // namespace sysgauge
