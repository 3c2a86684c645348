// The persistent-attribute reads and reports that the host manager's
// resources answer alike: ids out of range are refused with 2634-000
// (0x18000), the notification requests are the framework's under rules(),
// and the values come from the resource's row of its class's resource table
// (a report takes the ResourceHandle from the resource itself).
#pragma once

#include <vector>

#include "platform/norq_rmf2v/rm_rcp.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"

namespace sysgauge {

class ResourceAttributes {
 public:
  // `getName` and `reportName` name the error of a failed get and report;
  // `handleId` is the class's ResourceHandle attribute.
  ResourceAttributes(norq_rmf2v::RMRcp* rcp, const RMPersAttrDefs* pers, unsigned numPers,
                     rm_attribute_id_t handleId, const char* getName, const char* reportName);

  // A get: unknown ids refused, repeats dropped, the others read.
  void get(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count);
  // Reads `ids` (valid, each once) into the response; when the row is gone
  // (no such handle) or the read fails, each is answered with the error.
  // Then ResponseComplete.
  void answerGet(norq_rmf2v::RMAttributeValueResponse* rsp, const std::vector<rm_attribute_id_t>& ids);

  // The ids a report takes: valid, notified, each once.
  std::vector<rm_attribute_id_t> toReport(rm_attribute_id_t* ids, unsigned count) const {
    return norq_rmf2v::RMAttrNotify(rcp_).notifiedOf(ids, count);
  }
  // Reads and reports `ids` (as toReport gives them): into the response, or
  // as the resource's change notification. Throws (no such handle) when the
  // row is gone.
  void report(const std::vector<rm_attribute_id_t>& ids, norq_rmf2v::RMAttributeValueResponse* rsp);
  void reportPers(rm_attribute_id_t* ids, unsigned count, norq_rmf2v::RMAttributeValueResponse* rsp) {
    report(toReport(ids, count), rsp);
  }

  // The resources' rules: ids refused with 2634-000 (0x18000), an attribute
  // of another variety with 0x10015 (dynamic ones only when `dynVariety`),
  // `numPers` persistent and `numDyn` dynamic attributes.
  static norq_rmf2v::RMAttrRules rules(unsigned numPers, unsigned numDyn, bool dynVariety);

 private:
  // The named columns of the resource's row (pointer values newly allocated).
  bool readRow(const char* const* names, kz_value_t* const* values, unsigned n) const;

  norq_rmf2v::RMRcp* rcp_;
  const RMPersAttrDefs* pers_;
  unsigned numPers_;
  rm_attribute_id_t handleId_;
  const char* getName_;
  const char* reportName_;
};

}  // namespace sysgauge
