// The resource control point of one association: its attributes, and whether
// it holds a count of its condition's monitoring (condRegistered).
#pragma once

#include <atomic>

#include "platform/norq_rmf2v/rm_rcp.h"

namespace reaction {

class AssociationRccp;

class AssociationRcp : public norq_rmf2v::RMRcp {
 public:
  AssociationRcp(const kz_resource_handle_t* handle, AssociationRccp* rccp);
  AssociationRccp* associations() const;

  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  void enablePersResourceAttrsNotification(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                           unsigned count) override;
  void startMonitoringResourceAttrs(norq_rmf2v::RMAttributeValueResponse* rsp, rm_monitoring_data* entries,
                                    unsigned count) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;

  bool condRegistered() const { return registered_.load(); }
  void setCondRegistered(bool on) { registered_ = on; }
  bool checkIsLocked();
  // Reads attributes of the row (values freed with free_read); false when it cannot.
  bool read(const int* ids, unsigned n, kz_value_t* out);
  // A change was written: notify and report ConfigChanged.
  void reportConfigChanged(const rm_attribute_value* values, unsigned count);

 private:
  std::atomic<bool> registered_{false};
  std::atomic<std::uint32_t> configChanged_{0};
};

}  // namespace reaction
