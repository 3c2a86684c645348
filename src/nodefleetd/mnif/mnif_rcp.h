// One resource of "ZEQ.MNNetworkInterface": one IP address of a managed node.
// Its persistent attributes are its row of the class's resource table; it
// keeps in memory only its Status (1 up, 0 down as the monitoring daemon
// reports the address, 127 unknown: at creation and after a status reset)
// and ConfigChanged (1 for the one report after a change).
//
// The requests hold the resource's lock; setHeartbeat is called by the class
// with the resource reserved, and reports a Status that changed.
#pragma once

#include <atomic>

#include "nodefleetd/attrs/resource_attrs.h"
#include "platform/norq_rmf2v/rm_rcp.h"

namespace nodefleet {

class MNNetworkInterfaceRccp;

class MNNetworkInterfaceRcp : public norq_rmf2v::RMRcp {
 public:
  MNNetworkInterfaceRcp(const kz_resource_handle_t* handle, MNNetworkInterfaceRccp* rccp, std::uint32_t variety);
  ~MNNetworkInterfaceRcp() override;

  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;

  void setHeartbeat(unsigned status);
  unsigned status() const { return status_.load(); }

 private:
  MNNetworkInterfaceRccp* if_;
  ResourceAttrs attrs_;
  std::atomic<std::uint32_t> configChangedValue_{0};
  std::atomic<std::uint32_t> status_{127};
};

}  // namespace nodefleet
