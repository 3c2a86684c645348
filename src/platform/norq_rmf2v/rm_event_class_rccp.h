// A class whose class attributes only the manager itself writes and whose
// dynamic class attributes are events: the class-level notification and
// monitoring requests are answered by its RMClassNotify and RMClassMonitor
// (ids and refusals as there), and an event's report is its value 1. The
// class itself still answers gets and sets, and reads the values of its
// notifications (reportPersAttributeValues, with class_notify_'s toReport
// and deliver).
#pragma once

#include "platform/norq_rmf2v/rm_class_monitor.h"
#include "platform/norq_rmf2v/rm_class_notify.h"
#include "platform/norq_rmf2v/rm_rccp.h"

namespace norq_rmf2v {

class RMEventClassRccp : public RMRccp {
 public:
  // `numPers` persistent and `numDyn` dynamic class attributes; `badId`
  // makes the class's error for an id out of range.
  RMEventClassRccp(const char* className, rm_object_type type, RMRmcp* rmcp, int numPers, int numDyn,
                   RMClassAttrBits::ErrorMaker badId)
      : RMRccp(className, type, rmcp), class_monitor_(this, numDyn, badId), class_notify_(this, numPers, badId) {}

  void enablePersClassAttrsNotification(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                        unsigned count) override;
  void disablePersClassAttrsNotification(RMAttributeIdResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void startMonitoringClassAttrs(RMAttributeValueResponse* rsp, rm_monitoring_data* entries, unsigned count) override;
  void stopMonitoringClassAttrs(RMAttributeIdResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) override;

 protected:
  RMClassMonitor class_monitor_;
  RMClassNotify class_notify_;
};

}  // namespace norq_rmf2v
