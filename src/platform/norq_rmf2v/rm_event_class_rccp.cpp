#include "platform/norq_rmf2v/rm_event_class_rccp.h"

namespace norq_rmf2v {

void RMEventClassRccp::enablePersClassAttrsNotification(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                                        unsigned count) {
  class_notify_.enable(rsp, ids, count);
}

void RMEventClassRccp::disablePersClassAttrsNotification(RMAttributeIdResponse* rsp, rm_attribute_id_t* ids,
                                                         unsigned count) {
  class_notify_.disable(rsp, ids, count);
}

void RMEventClassRccp::startMonitoringClassAttrs(RMAttributeValueResponse* rsp, rm_monitoring_data* entries,
                                                 unsigned count) {
  class_monitor_.start(rsp, entries, count);
}

void RMEventClassRccp::stopMonitoringClassAttrs(RMAttributeIdResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  class_monitor_.stop(rsp, ids, count);
}

void RMEventClassRccp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                                RMAttributeValueResponse* rsp) {
  class_monitor_.reportEvents(ids, count, rsp);
}

}  // namespace norq_rmf2v
