// The persistent-attribute notifications that the host manager's resources
// answer alike: ids out of range are refused with 2634-000 (0x18000), the
// state is the framework's per-resource flags, and a report reads the values
// from the resource's row of its class's resource table (the ResourceHandle
// from the resource itself).
#pragma once

#include <vector>

#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_resource_notify.h"

namespace sysgauge {

class ResourceAttributes {
 public:
  // `reportName` names a failed report's error; `handleId` is the class's
  // ResourceHandle attribute.
  ResourceAttributes(norq_rmf2v::RMRcp* rcp, const RMPersAttrDefs* pers, unsigned numPers,
                     rm_attribute_id_t handleId, const char* reportName);

  void enableNotification(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
    notify_.enable(rsp, ids, count);
  }
  void disableNotification(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
    notify_.disable(rsp, ids, count);
  }
  // The ids a report takes: valid, notified, each once.
  std::vector<rm_attribute_id_t> toReport(rm_attribute_id_t* ids, unsigned count) const {
    return notify_.toReport(ids, count);
  }
  // Reads and reports `ids` (as toReport gives them): into the response, or
  // as the resource's change notification. Throws (no such handle) when the
  // row is gone.
  void report(const std::vector<rm_attribute_id_t>& ids, norq_rmf2v::RMAttributeValueResponse* rsp);
  void reportPers(rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp) {
    report(toReport(ids, count), rsp);
  }

 private:
  norq_rmf2v::RMRcp* rcp_;
  const RMPersAttrDefs* pers_;
  rm_attribute_id_t handleId_;
  const char* reportName_;
  norq_rmf2v::RMResourceNotify notify_;
};

}  // namespace sysgauge
