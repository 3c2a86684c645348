// What both classes of the audit log manager do alike at class level: answer
// their one persistent class attribute, Variety (id 0, read-only), and their
// three dynamic class attributes (ids 0..2), other ids refused with 2639-000
// (0x18000) before the framework's defaults serve the rest; and add a new
// resource's row.
#pragma once

#include <cstdint>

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
  // Adds the row of a new resource `h`: its handle, `column` = `value`, the
  // values given (named by `attrName`) and, unless `haveNodeIds`, NodeIDs of
  // this node alone. Throws when the table refuses the row.
  void addResourceRow(const kz_resource_handle_t& h, const char* column, std::uint32_t value,
                      const rm_attribute_value* values, unsigned count, const char* (*attrName)(int),
                      bool haveNodeIds, std::uint64_t nodeId);

  static constexpr int kPersClassAttrs = 1;
  static constexpr int kDynClassAttrs = 3;
};

}  // namespace recordkeeper
