/*
 * Keeps the attribute counts and error maker given at construction as the class's rules, passes
 * event values on to RMAttrNotify, and answers sets of class attributes with refusals.
 */
#include "platform/norq_rmf2v/rm_event_class_rccp.h"

#include "platform/norq_rmf/rm_error_ref.h"
#include "platform/norq_rmf/rm_errors.h"

namespace norq_rmf2v {

RMEventClassRccp::RMEventClassRccp(const char* className, rm_object_type type, RMRmcp* rmcp, int numPers, int numDyn,
                                   ErrorMaker badId)
    : RMRccp(className, type, rmcp) {
  RMAttrRules rules;
  rules.badId = badId;
  rules.persCount = numPers;
  rules.dynCount = numDyn;
  setClassAttrRules(rules);
}

void RMEventClassRccp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                                RMAttributeValueResponse* rsp) {
  RMAttrNotify(this).reportEvents(ids, count, rsp);
}

// Refuses every value with one answer each, then completes the response; a count of 0 only
// completes it. With persCount 4, id 2 gets notSettable, while 4 and -1 get badId, or the common
// error if badId is null.
void RMEventClassRccp::refuseClassSet(RMAttributeIdResponse* rsp, const rm_attribute_value* values, unsigned count,
                                      ErrorMaker notSettable) const {
  const RMAttrRules& rules = attrRules(false);
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    bool known = id >= 0 && id < rules.persCount;
    const char* request = "setClassAttributeValues";
    norq_rmf::RMErrorRef e(known          ? notSettable(request)
                           : rules.badId ? rules.badId(request)
                                         : norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, request));
    rsp->AttributeIdResponse(id, e.e);
  }
  rsp->ResponseComplete();
}

}  // namespace norq_rmf2v
