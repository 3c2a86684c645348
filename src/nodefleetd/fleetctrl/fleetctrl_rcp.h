// The one resource of "ZEQ.FleetCtrl": its persistent attributes are the
// row of the class's resource table, checked on every set (ranges and texts
// of FleetCtrl.def.in's attributes); a set of AddUnrecognizedNodes, Frequency
// or Sensitivity takes effect at once through the class's caches and the
// heartbeat tuning. Its one dynamic attribute, ConfigChanged, carries 1 for
// the one report after every accepted set.
//
// get, set, enable, disable, start and stop hold the resource's lock.
#pragma once

#include <atomic>

#include "nodefleetd/attrs/resource_attrs.h"
#include "platform/norq_rmf2v/rm_rcp.h"

namespace nodefleet {

class FleetCtrlRccp;

class FleetCtrlRcp : public norq_rmf2v::RMRcp {
 public:
  FleetCtrlRcp(const kz_resource_handle_t* handle, FleetCtrlRccp* rccp, std::uint32_t variety);
  ~FleetCtrlRcp() override;

  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;

  // The attribute's own check of a set value: its error, or null.
  static cu_error_t* checkValue(const rm_attribute_value& v);

 private:
  FleetCtrlRccp* fleet_;
  ResourceAttrs attrs_;
  std::atomic<std::uint32_t> configChangedValue_{0};
};

}  // namespace nodefleet
