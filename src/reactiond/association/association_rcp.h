// The resource control point of one association: its attributes, and whether
// it holds a count of its condition's monitoring (condRegistered).
#pragma once

#include <atomic>

#include "reactiond/condition/rx_rcp.h"

namespace reaction {

class AssociationRccp;

class AssociationRcp : public RxRcp {
 public:
  AssociationRcp(const kz_resource_handle_t* handle, AssociationRccp* rccp);
  AssociationRccp* associations() const;

  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;

  bool condRegistered() const { return registered_.load(); }
  void setCondRegistered(bool on) { registered_ = on; }
  // Set when the association is undefined, before its object goes: a change
  // that reaches it then is answered "no such resource".
  bool deleted() const { return deleted_.load(); }
  void markDeleted() { deleted_ = true; }

 private:
  std::atomic<bool> registered_{false}, deleted_{false};
};

}  // namespace reaction
