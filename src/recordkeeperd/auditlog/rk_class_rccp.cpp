#include "recordkeeperd/auditlog/rk_class_rccp.h"

#include <set>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_known_ids.h"
#include "recordkeeperd/auditlog/rk_glue.h"
#include "recordkeeperd/core/rk_messages.h"

namespace recordkeeper {

void RkClassRccp::getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                          unsigned count) {
  std::vector<rm_attribute_id_t> ok;
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    if (ids[i] != 0) {
      ErrorHolder e(rk_error(0x18000, kMsgBadAttrId));
      rsp->AttributeValueErrorResponse(ids[i], e.e);
    } else if (!seen.insert(ids[i]).second) {
      ErrorHolder e(rk_error(0x18004, kMsgTwice, "Variety"));
      rsp->AttributeValueErrorResponse(ids[i], e.e);
    } else {
      ok.push_back(ids[i]);
    }
  }
  try {
    if (!ok.empty()) reportPersFromTable(nullptr, ok.data(), static_cast<unsigned>(ok.size()), rsp);
  } catch (const std::exception& e) {
    ErrorHolder m(norq_rmf::RMMapExceptionToError(e));
    for (auto id : ok) rsp->AttributeValueErrorResponse(id, m.e);
  }
  rsp->ResponseComplete();
}

void RkClassRccp::setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                          unsigned count) {
  std::set<rm_attribute_id_t> seen;
  for (unsigned i = 0; i < count; ++i) {
    rm_attribute_id_t id = values[i].rm_attribute_id;
    cu_error_t* e;
    if (id != 0) e = rk_error(0x18000, kMsgBadAttrId);
    else if (!seen.insert(id).second) e = rk_error(0x18004, kMsgTwice, "Variety");
    else e = rk_error(0x10005, kMsgReadOnly, "Variety");  // the only class attribute is read-only
    rsp->AttributeIdResponse(id, e);
    cu_rel_error_1(e);
  }
  rsp->ResponseComplete();
}

void RkClassRccp::enablePersClassAttrsNotification(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                                   unsigned count) {
  std::vector<rm_attribute_id_t> ok = norq_rmf2v::RMKnownIds(rsp, ids, count, kPersClassAttrs, rk_bad_attr_id);
  RMRccp::enablePersClassAttrsNotification(rsp, ok.data(), static_cast<unsigned>(ok.size()));
}

void RkClassRccp::startMonitoringClassAttrs(norq_rmf2v::RMAttributeValueResponse* rsp, rm_monitoring_data* entries,
                                            unsigned count) {
  std::vector<rm_monitoring_data> ok = norq_rmf2v::RMKnownEntries(rsp, entries, count, kDynClassAttrs, rk_bad_attr_id);
  RMRccp::startMonitoringClassAttrs(rsp, ok.data(), static_cast<unsigned>(ok.size()));
}

}  // namespace recordkeeper
