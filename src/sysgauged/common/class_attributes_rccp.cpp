/*
 * Forwards the four class-level attribute requests to classAttrs_ unchanged, including a null
 * response, which turns a report into a notification. Until the derived class has called setTable,
 * a get of valid ids is answered with errors and a persistent report that has ids to read throws.
 */
#include "sysgauged/common/class_attributes_rccp.h"

namespace sysgauge {

using norq_rmf2v::RMAttributeIdResponse;
using norq_rmf2v::RMAttributeValueResponse;

void ClassAttributesRccp::getClassAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                                                  unsigned count) {
  classAttrs_.get(rsp, ids, count);
}
void ClassAttributesRccp::setClassAttributeValues(RMAttributeIdResponse* rsp, rm_attribute_value* values,
                                                  unsigned count) {
  classAttrs_.set(rsp, values, count);
}
void ClassAttributesRccp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                                    RMAttributeValueResponse* rsp) {
  classAttrs_.reportPers(ids, count, rsp);
}
void ClassAttributesRccp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                                   RMAttributeValueResponse* rsp) {
  classAttrs_.reportDyn(ids, count, rsp);
}

}  // namespace sysgauge
