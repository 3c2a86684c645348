// A class of the host manager whose class-level attribute requests are all
// answered by its ClassAttributes (class_attributes.h; the notification and
// monitoring requests by the framework under its rules): the class sets the
// table with classAttrs_.setTable once it has made it, and tells of
// ResourceDefined and the like with classAttrs_.notify.
#pragma once

#include "platform/norq_rmf2v/rm_rccp.h"
#include "sysgauged/common/class_attributes.h"

namespace sysgauge {

class ClassAttributesRccp : public norq_rmf2v::RMRccp {
 public:
  ClassAttributesRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp,
                      const RMPersAttrDefs* persClassAttrs, unsigned numPers, unsigned numDyn)
      : RMRccp(className, type, rmcp), classAttrs_(this, persClassAttrs, numPers, numDyn) {
    setClassAttrRules(classAttrs_.rules());
  }

  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;

 protected:
  ClassAttributes classAttrs_;
};

}  // namespace sysgauge
