#include "platform/norq_rmf2v/rm_resource_notify.h"

#include "platform/norq_rmf2v/rm_attr_steps.h"

namespace norq_rmf2v {

void RMResourceNotify::enable(RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids, unsigned count) {
  rm_steps::enable(
      rsp, ids, count, "enablePersResourceAttrsNotification", refusal(),
      [this](rm_attribute_id_t id) { return rcp_->testNotificationFlag(id); },
      [this](rm_attribute_id_t id) { rcp_->setNotificationFlag(id); },
      [this](rm_attribute_id_t* list, unsigned n, RMAttributeValueResponse* r) {
        rcp_->reportPersAttributeValues(list, n, r);
      });
}

void RMResourceNotify::disable(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count) {
  rm_steps::disable(rsp, ids, count, "disablePersResourceAttrsNotification", refusal(),
                    [this](rm_attribute_id_t id) { rcp_->clearNotificationFlag(id); });
}

std::vector<rm_attribute_id_t> RMResourceNotify::toReport(const rm_attribute_id_t* ids, unsigned count) const {
  return rm_steps::to_report(ids, count, [this](rm_attribute_id_t id) { return notified(id); });
}

void RMResourceNotify::deliver(RMAttributeValueResponse* rsp, const std::vector<rm_attribute_value>& values) const {
  auto n = static_cast<unsigned>(values.size());
  if (rsp) rsp->AttributeValueResponse(values.data(), n);
  else rcp_->notifyPersistentResourceAttrsModified(values.data(), n);
}

}  // namespace norq_rmf2v
