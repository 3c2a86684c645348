// What both classes of the audit log manager answer alike at class level:
// their one persistent class attribute, Variety (id 0, read-only), and their
// three dynamic class attributes (ids 0..2). Other ids are refused with
// 2639-000 (0x18000) before the framework's defaults serve the rest.
#pragma once

#include "platform/norq_rmf2v/rm_rccp.h"

namespace recordkeeper {

class RkClassRccp : public norq_rmf2v::RMRccp {
 public:
  using RMRccp::RMRccp;

  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  void enablePersClassAttrsNotification(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                        unsigned count) override;
  void startMonitoringClassAttrs(norq_rmf2v::RMAttributeValueResponse* rsp, rm_monitoring_data* entries,
                                 unsigned count) override;

 protected:
  static constexpr int kPersClassAttrs = 1;
  static constexpr int kDynClassAttrs = 3;
};

}  // namespace recordkeeper
