// The resource control point of one record template: its attributes (all
// fixed after definition; FieldDefinitions answered in the requester's
// language) and the template as the log uses it.
#pragma once

#include <memory>

#include "platform/norq_rmf2v/rm_rcp.h"
#include "recordkeeperd/core/subsystem.h"
#include "recordkeeperd/core/template_def.h"

namespace recordkeeper {

class AuditLogTemplateRcp : public norq_rmf2v::RMRcp {
 public:
  AuditLogTemplateRcp(const kz_resource_handle_t* handle, norq_rmf2v::RMRccp* rccp, std::shared_ptr<Subsystem> s,
                      std::shared_ptr<const TemplateDef> t);

  Subsystem& subsystem() { return *s_; }
  const TemplateDef& templateDef() const { return *t_; }

  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void setAttributeValues(norq_rmf2v::RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;

 private:
  std::shared_ptr<Subsystem> s_;
  std::shared_ptr<const TemplateDef> t_;
};

}  // namespace recordkeeper
