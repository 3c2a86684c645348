#include "platform/norq_rmf2v/rm_class_notify.h"

#include <algorithm>

#include "platform/norq_rmf/rm_error_ref.h"

namespace norq_rmf2v {

void RMClassNotify::enable(RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids, unsigned count) {
  std::vector<rm_attribute_id_t> added;
  for (unsigned i = 0; i < count; ++i) {
    if (!valid(ids[i])) {
      norq_rmf::RMErrorRef e(badId("enablePersClassAttrsNotification"));
      rsp->AttributeValueErrorResponse(ids[i], e.e);
    } else if (!notified(ids[i])) {
      add(ids[i]);
      added.push_back(ids[i]);
    }
  }
  try {
    if (!added.empty()) rccp_->reportPersAttributeValues(added.data(), static_cast<unsigned>(added.size()), rsp);
  } catch (...) {
  }
  rsp->ResponseComplete();
}

void RMClassNotify::disable(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count) {
  removeRequest(rsp, ids, count, "disablePersClassAttrsNotification");
}

void RMClassNotify::refuseSet(RMAttributeIdResponse* rsp, const rm_attribute_value* values, unsigned count,
                              ErrorMaker notSettable) const {
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    norq_rmf::RMErrorRef e(valid(id) ? notSettable("setClassAttributeValues") : badId("setClassAttributeValues"));
    rsp->AttributeIdResponse(id, e.e);
  }
  rsp->ResponseComplete();
}

std::vector<int> RMClassNotify::toReport(const rm_attribute_id_t* ids, unsigned count) const {
  std::vector<int> out;
  for (unsigned i = 0; i < count; ++i)
    if (notified(ids[i]) && std::find(out.begin(), out.end(), ids[i]) == out.end()) out.push_back(ids[i]);
  return out;
}

void RMClassNotify::deliver(RMAttributeValueResponse* rsp, const std::vector<rm_attribute_value>& values) const {
  auto n = static_cast<unsigned>(values.size());
  if (rsp) rsp->AttributeValueResponse(values.data(), n);
  else rccp_->notifyPersistentClassAttrsModified(values.data(), n);
}

}  // namespace norq_rmf2v
