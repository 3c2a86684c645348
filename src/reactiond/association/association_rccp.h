// The class control point of ZEQ.Association: pairs of a condition and an
// event response. An active pair keeps its condition monitored, and every
// event of the condition becomes one queued event per active pair.
//
// Locks: define, undefine, registerActiveRes, deleteRHfromTable, setActiveFlags
// and resource attribute changes hold this class's lock, then take the
// condition class's condMutex inside (never the other way round).
#pragma once

#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf2v/rm_responses.h"
#include "reactiond/condition/rx_rccp.h"
#include "reactiond/condition/cond_event_info.h"

namespace reaction {

class ConditionRccp;
class EventResponseRccp;

// Error 513 of a missing event response class: a text without a catalog
// number.
cu_error_t* no_response_class();

class AssociationRccp : public RxRccp {
 public:
  AssociationRccp(const char* className, rm_object_type type, norq_rmf2v::RMRmcp* rmcp);
  ~AssociationRccp() override;

  norq_rmf2v::RMRcp* createRCP(const kz_resource_handle_t* handle, rm_attribute_value* values,
                               unsigned count) override;
  // Both under the class lock, as define and undefine are.
  void enumerateResources(norq_rmf2v::RMEnumResourcesResponse* rsp) override;
  void enumerateSelectResources(norq_rmf2v::RMEnumResourcesResponse* rsp, char* select) override;
  void defineResource(norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
                      rm_attribute_value* values, unsigned count) override;
  void undefineResources(norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                         kz_resource_handle_t* handles, unsigned count) override;
  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  void invokeClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input) override;

  int StartUp();
  int registerActiveRes();
  void propagateEvent(const CondEventInfo& info);
  // 0 when no association has this pair; 514 with *err when one does.
  int validateAssoUnique(const kz_resource_handle_t& cond, const kz_resource_handle_t& resp, cu_error_t** err,
                         const kz_resource_handle_t* except = nullptr);
  int validateAssoRH(const kz_resource_handle_t& handle);
  // Null when the caller may tie condition `cond` to response `resp` in an
  // association of `owner`: the caller is root or the response's owner, and
  // the condition and the association are root's or that owner's. Else the
  // error (message 120 or 121) for the caller to release.
  cu_error_t* ownersError(const norq_rmf2v::RMResponse* rsp, std::uint32_t owner, const kz_resource_handle_t& cond,
                          const kz_resource_handle_t& resp);
  // Removes the associations of a condition (kind 1) or of an event response (2).
  void deleteRHfromTable(int kind, const kz_resource_handle_t& handle);

  ConditionRccp* conditions();
  EventResponseRccp* responses();

 private:
  void setActiveFlags(norq_rmf2v::RMActionResponse* rsp, int actionId, kz_structured_data_t* input);
};

}  // namespace reaction
