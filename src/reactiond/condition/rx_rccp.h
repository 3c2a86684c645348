// What the three event response classes answer alike over the framework:
// their class attributes (Variety and ResourceType, read-only), the
// monitoring of their class dynamic attributes, a class with one class
// action, and the steps of defining and undefining a resource.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace reaction {

class RxRccp : public norq_rmf2v::RMRccp {
 public:
  // `otherName` names an id out of range given twice in a get or set of the
  // class attributes. The resource table gains the owner column when it
  // lacks it (rx_owner.h).
  // Class ids out of range in the notification and monitoring requests are
  // answered with the bad-id error.
  RxRccp(const RMClassDef* def, norq_rmf2v::RMRmcp* rmcp, const char* otherName = "");

  // A get of the class attributes: an id given again is answered with the
  // twice error, an id out of range with the bad-id error, the others from the
  // class table. A set: every class attribute is read-only; ids given again
  // as in a get.
  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  // Each handle without an error when the class has its resource, else with
  // the class's own unknown-handle error (0x10008, 2636-003).
  void validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                               unsigned count) override;

 protected:
  // Class action 0 is `run`; any other id is answered with the bad-action
  // error naming `className`. Then ResponseComplete.
  static void answerClassAction(norq_rmf2v::RMActionResponse* rsp, int actionId, const char* className,
                                const std::function<void()>& run);

  // What a define checks of the values of every class: `attrCount`
  // attributes in `defs`, the sets `required` and `notAtDefine`, the NodeIDs
  // and Locked attributes, and the error id of an attribute given twice.
  struct DefineRules {
    const RMPersAttrDefs* defs;
    int attrCount;
    bool (*required)(int);
    bool (*notAtDefine)(int);
    int nodeIdsAttr;
    int lockedAttr;
    int twiceId;
  };
  // The error of a value that fails those checks (an attribute of the class,
  // given once, of its type, allowed at define; NodeIDs this node first;
  // Locked 0 or 1), else null; the id goes into `given`.
  static cu_error_t* defineValueError(const DefineRules& rules, const rm_attribute_value& value, std::set<int>& given,
                                      std::uint64_t nodeId);
  // The error of the first required attribute not in `given`, else null.
  static cu_error_t* missingRequired(const DefineRules& rules, const std::set<int>& given);
  // A define refused: traced as `where`, answered and released.
  static void refuseDefine(norq_rmf2v::RMDefineResourceResponse* rsp, const char* where, cu_error_t* err);
  // Adds the row of a new resource: `values`, `extra`, the caller as its owner
  // (rx_owner.h) and, when `nodeIdsAttr` is not negative (the define did not
  // give it), NodeIDs of this node alone; then makes its control point with
  // `make`. False, after answering `rsp`
  // with the error, when either fails.
  bool addResource(norq_rmf2v::RMDefineResourceResponse* rsp, const char* where, const RMPersAttrDefs* defs,
                   const rm_attribute_value* values, unsigned count, std::vector<rm_attribute_value> extra,
                   int nodeIdsAttr, std::uint64_t nodeId,
                   const std::function<norq_rmf2v::RMRcp*(const kz_resource_handle_t*)>& make,
                   kz_resource_handle_t* handle, norq_rmf2v::RMRcp** rcp);
  // Answers a define with the new handle and reports ResourceDefined.
  void answerDefined(norq_rmf2v::RMDefineResourceResponse* rsp, const kz_resource_handle_t& handle);
  // An undefine of `handle` refused with the error `errorId` and message `index`.
  static void refuseUndefine(norq_rmf2v::RMUndefineResourcesResponse* rsp, const kz_resource_handle_t& handle,
                             int errorId, int index);
  // Deletes the row of `handle`; false after answering its undefine with the
  // table's error.
  bool deleteRow(norq_rmf2v::RMUndefineResourcesResponse* rsp, const kz_resource_handle_t& handle);
  // Reports ResourceUndefined when `anyGone`, and the resources undefined
  // that the daemon had bound (`bound`), `chunk` handles a notification (0:
  // all in one).
  void reportUndefined(bool anyGone, const std::vector<kz_resource_handle_t>& bound, std::size_t chunk = 0);

 private:
  const char* otherName_;
};

}  // namespace reaction
