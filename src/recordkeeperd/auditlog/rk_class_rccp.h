// What both classes of the audit log manager do alike at class level: answer
// their one persistent class attribute, Variety (id 0, read-only), and their
// three dynamic class attributes (ids 0..2), other ids refused with 2639-000
// (0x18000) by the framework's requests (rk_attr_rules); answer handles
// without a resource in the manager's own words; add a new
// resource's row; and answer defines and report what was undefined.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/norq_rmf2v/rm_rccp.h"

namespace recordkeeper {

class RkClassRccp : public norq_rmf2v::RMRccp {
 public:
  RkClassRccp(const RMClassDef* def, norq_rmf2v::RMRmcp* rmcp, int flag);

  void getClassAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids,
                               unsigned count) override;
  void setClassAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values,
                               unsigned count) override;
  // A handle without a resource is answered 2639-003 (0x10008), traced.
  void validateResourceHandles(norq_rmf2v::RMValidateResourceHandlesResponse* rsp, kz_resource_handle_t* handles,
                               unsigned count) override;

 protected:
  // Adds the row of a new resource `h`: its handle, `column` = `value`, the
  // values given (named by `attrName`) and, unless `haveNodeIds`, NodeIDs of
  // this node alone. Throws when the table refuses the row.
  void addResourceRow(const kz_resource_handle_t& h, const char* column, std::uint32_t value,
                      const rm_attribute_value* values, unsigned count, const char* (*attrName)(int),
                      bool haveNodeIds, std::uint64_t nodeId);
  // A define refused: traced as `where`, answered with `handle` (an empty one
  // when null) and `err`, which is released.
  static void refuseDefine(norq_rmf2v::RMDefineResourceResponse* rsp, const char* where, cu_error_t* err,
                           const kz_resource_handle_t* handle = nullptr);
  // An undefine of `handle` refused: no such resource.
  static void refuseUnknown(norq_rmf2v::RMUndefineResourcesResponse* rsp, const kz_resource_handle_t& handle);
  // Answers a define with the new handle and reports ResourceDefined.
  void answerDefined(norq_rmf2v::RMDefineResourceResponse* rsp, const kz_resource_handle_t& h);
  // Reports ResourceUndefined and the resources undefined; nothing when none was.
  void reportUndefined(const std::vector<kz_resource_handle_t>& gone);

  static constexpr int kPersClassAttrs = 1;
  static constexpr int kDynClassAttrs = 3;
};

}  // namespace recordkeeper
