// A class whose class attributes only the manager itself writes and whose
// dynamic class attributes are events (the value of one is the fact that it
// happened, reported as 1): its class-level notification and monitoring
// requests are the framework's (rm_attr_notify.h) over `numPers` persistent
// and `numDyn` dynamic class attributes, an id out of range refused with
// `badId`; the class itself answers gets, sets (refuseClassSet) and the
// reports of its persistent values.
#pragma once

#include "platform/norq_rmf2v/rm_rccp.h"

namespace norq_rmf2v {

class RMEventClassRccp : public RMRccp {
 public:
  using ErrorMaker = cu_error_t* (*)(const char* request);

  RMEventClassRccp(const char* className, rm_object_type type, RMRmcp* rmcp, int numPers, int numDyn,
                   ErrorMaker badId);

  // Each monitored id asked for, once, with the value 1: into `rsp` when
  // given, else as the class's change notification. Nothing when none is.
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) override;

 protected:
  // Refuses each value of a set of class attributes: `badId` for an id out of
  // range, `notSettable` for the others. Then ResponseComplete.
  void refuseClassSet(RMAttributeIdResponse* rsp, const rm_attribute_value* values, unsigned count,
                      ErrorMaker notSettable) const;
};

}  // namespace norq_rmf2v
