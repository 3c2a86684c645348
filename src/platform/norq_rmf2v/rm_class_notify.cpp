/*
 * Lets the daemon choose which persistent attributes it is told about, and answers every attempt
 * to set one with an error. Enabling and disabling change the inherited bit set through the shared
 * request steps; a report first filters its ids against that set with toReport, then sends the
 * values with deliver.
 */
#include "platform/norq_rmf2v/rm_class_notify.h"

#include "platform/norq_rmf/rm_error_ref.h"
#include "platform/norq_rmf2v/rm_attr_steps.h"

namespace norq_rmf2v {

void RMClassNotify::enable(RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids, unsigned count) {
  rm_steps::enable(
      rsp, ids, count, "enablePersClassAttrsNotification", refusal(),
      [this](rm_attribute_id_t id) { return notified(id); }, [this](rm_attribute_id_t id) { add(id); },
      [this](rm_attribute_id_t* list, unsigned n, RMAttributeValueResponse* r) {
        rccp_->reportPersAttributeValues(list, n, r);
      });
}

void RMClassNotify::disable(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count) {
  removeRequest(rsp, ids, count, "disablePersClassAttrsNotification");
}

void RMClassNotify::refuseSet(RMAttributeIdResponse* rsp, const rm_attribute_value* values, unsigned count,
                              ErrorMaker notSettable) const {
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    // Both makers return a new error that the caller must release, so e holds it across the
    // response call.
    norq_rmf::RMErrorRef e(valid(id) ? notSettable("setClassAttributeValues") : badId("setClassAttributeValues"));
    rsp->AttributeIdResponse(id, e.e);
  }
  rsp->ResponseComplete();
}

// An id out of range is left out without an error, because notified is false for it.
std::vector<int> RMClassNotify::toReport(const rm_attribute_id_t* ids, unsigned count) const {
  return rm_steps::to_report(ids, count, [this](rm_attribute_id_t id) { return notified(id); });
}

// An empty list is still passed on, with a count of 0, unlike in RMClassMonitor::reportEvents.
void RMClassNotify::deliver(RMAttributeValueResponse* rsp, const std::vector<rm_attribute_value>& values) const {
  auto n = static_cast<unsigned>(values.size());
  if (rsp) rsp->AttributeValueResponse(values.data(), n);
  else rccp_->notifyPersistentClassAttrsModified(values.data(), n);
}

}  // namespace norq_rmf2v
