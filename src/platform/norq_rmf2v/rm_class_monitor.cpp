/*
 * Turns monitoring requests into changes of the inherited bit set and turns events into attribute
 * values. Starting and stopping hand their callbacks to the shared request steps, while an event
 * report reads the set directly and picks its receiver by whether a response was given.
 */
#include "platform/norq_rmf2v/rm_class_monitor.h"

#include <cstdint>
#include <vector>

#include "platform/norq_rmf2v/rm_attr_steps.h"

namespace norq_rmf2v {

void RMClassMonitor::start(RMAttributeValueResponse* rsp, const rm_monitoring_data* entries, unsigned count) {
  rm_steps::start(
      rsp, entries, count, "startMonitoringClassAttrs", refusal(),
      [this](const rm_monitoring_data& entry) { add(entry.rm_attribute_id); },
      [this](rm_attribute_id_t* list, unsigned n, RMAttributeValueResponse* r) {
        rccp_->reportDynAttributeValues(list, n, r);
      });
}

void RMClassMonitor::stop(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count) {
  removeRequest(rsp, ids, count, "stopMonitoringClassAttrs");
}

void RMClassMonitor::reportEvents(const rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) const {
  std::vector<rm_attribute_value> out;
  std::uint32_t taken = 0;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = ids[i];
    // The monitored test must come first: it limits id to 0..31, so the shift is defined. With
    // only 3 monitored, ids {3, 3, 40} give one value: the second 3 is found in taken, and 40
    // fails the range check.
    if (!monitored(id) || (taken & (1u << id))) continue;
    taken |= 1u << id;
    rm_attribute_value v{id, KZ_NONE, {}};
    v.rm_value.val_uint32 = 1;
    out.push_back(v);
  }
  if (out.empty()) return;
  // ResponseComplete is not called here, so a caller that passes rsp still has to end the request.
  if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
  else rccp_->notifyDynamicClassAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}

}  // namespace norq_rmf2v
