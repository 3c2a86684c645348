/*
 * Serves a resource's attributes from its table row and keeps only the change count in memory.
 * After a row is written, reportConfigChanged has to be called for monitors to hear of it.
 */
#include "reactiond/condition/rx_rcp.h"

#include <vector>

#include "platform/norq_rmf2v/rm_rccp.h"
#include "reactiond/condition/rx_glue.h"

namespace reaction {

void RxRcp::getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  answer_row_get(this, defs_, attrCount_, rsp, ids, count);
}

void RxRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                     norq_rmf2v::RMAttributeValueResponse* rsp) {
  report_config_changed(this, configChanged_, ids, count, rsp);
}

bool RxRcp::read(const int* ids, unsigned n, kz_value_t* out) { return read_resource_row(this, defs_, ids, n, out); }

bool RxRcp::readRow(const int* ids, unsigned n, kz_value_t* out) {
  return read_row(getRccp()->getResourceTable(), defs_, *getResourceHandle(), ids, n, out);
}

bool RxRcp::checkIsLocked() {
  int id = lockedAttr_;
  kz_value_t v{};
  if (!read(&id, 1, &v)) return true;
  return v.val_int32 == 1;
}

void RxRcp::reportConfigChanged(const rm_attribute_value* values, unsigned count) {
  std::vector<rm_attribute_value> notify;
  // Only attributes with their notification flag set are sent.
  for (unsigned i = 0; i < count; ++i)
    if (testNotificationFlag(values[i].rm_attribute_id)) notify.push_back(values[i]);
  if (!notify.empty()) notifyPersistentResourceAttrsModified(notify.data(), static_cast<unsigned>(notify.size()));
  if (testMonitoringFlag(0)) {
    // Set before the report, which sends this count and starts it again. Without monitoring the
    // count is left alone.
    configChanged_ = 1;
    rm_attribute_id_t id = 0;
    reportDynAttributeValues(&id, 1, nullptr);
  }
}

}  // namespace reaction
